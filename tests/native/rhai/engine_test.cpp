#include <gtest/gtest.h>
#include "rhai/engine.hpp"
TEST(Rhai, Smoke) { velto::rhai::Engine e; auto r = e.eval("1 + 1"); ASSERT_TRUE(r.ok()); EXPECT_EQ(r.value().to_display(), "2"); }
