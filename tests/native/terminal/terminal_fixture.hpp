#pragma once
// A test app with helpers to start sessions and follow their output through the emitted events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace velto::testing {

class TerminalTest : public ::testing::Test {
 protected:
  void TearDown() override;  // closes every session still open

  // Creates a session (the test fails when the answer is not ok) and returns its `data`.
  Json create(Json args);
  Json write(const std::string& id, const std::string& data);
  // Pumps events until the session's output holds `needle`; false after the timeout (a bound for
  // a machine whose cores are all busy).
  bool wait_for_output(const std::string& id, const std::string& needle, int timeout_ms = 30000);
  bool wait_for_exit(const std::string& id, int timeout_ms = 30000);
  // Everything the session printed so far, the data events joined.
  std::string output(const std::string& id);
  std::vector<std::string> log_lines();
  std::vector<Json> payloads(const std::string& event);

  IsolatedHome home_;
  TempDir dir_;
  TestApp app_;
};

// Children of this process (zombies included), from /proc.
struct ChildCount {
  int all = 0;
  int zombies = 0;
};
ChildCount count_children();

// Writes an executable script.
std::filesystem::path write_script(const TempDir& dir, const std::string& rel, const std::string& body);

}  // namespace velto::testing
