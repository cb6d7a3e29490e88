// get_system_info from /proc, and the processor share measured between consecutive calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "call_helpers.hpp"

namespace velto::testing {
namespace {

TEST(SystemInfo, MembersTypesAndBounds) {
  IsolatedHome home;
  TestApp app;
  Json info = data_of(call_text(app, "get_system_info", "{}"));
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cpuUsage", "memoryUsed", "memoryTotal", "processMemory", "virtualMemory",
                                            "cpuCores"}));
  EXPECT_TRUE(info["cpuUsage"].is_number());
  for (const char* key : {"memoryUsed", "memoryTotal", "processMemory", "virtualMemory", "cpuCores"})
    EXPECT_TRUE(info[key].is_number_unsigned()) << key;
  EXPECT_GT(info["memoryTotal"].get<std::uint64_t>(), 0u);
  EXPECT_LE(info["memoryUsed"].get<std::uint64_t>(), info["memoryTotal"].get<std::uint64_t>());
  EXPECT_GT(info["processMemory"].get<std::uint64_t>(), 0u);
  EXPECT_GT(info["virtualMemory"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(info["cpuCores"].get<unsigned>(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(SystemInfo, ProcessorShareIsMeasuredSinceThePreviousCall) {
  IsolatedHome home;
  TestApp app;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  data_of(call_text(app, "get_system_info", "{}"));

  // One thread kept fully busy is about 100 / cores percent of the machine.
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    volatile unsigned long spin = 0;
    while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  double loaded = data_of(call_text(app, "get_system_info", "{}"))["cpuUsage"];
  stop = true;
  busy.join();

  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  double idle = data_of(call_text(app, "get_system_info", "{}"))["cpuUsage"];

  const double one_core = 100.0 / cores;
  EXPECT_GT(loaded, one_core * 0.4) << "cores " << cores;  // the machine may be shared
  EXPECT_LE(loaded, 100.0);
  EXPECT_GE(idle, 0.0);
  EXPECT_LT(idle, loaded);
}

TEST(SystemInfo, ProcessorShareIsWrittenAsItsShortestForm) {
  IsolatedHome home;
  TestApp app;
  Reply reply = call_text(app, "get_system_info", "{}");
  ASSERT_TRUE(reply.resolved);
  // A 32-bit value widened to 64 bits would show up to 17 significant digits.
  auto start = reply.body.find("\"cpuUsage\":") + 11;
  auto end = reply.body.find(',', start);
  std::string number = reply.body.substr(start, end - start);
  EXPECT_LE(number.size(), 14u) << number;
}

}  // namespace
}  // namespace velto::testing
