// get_system_info from /proc, and the processor share measured between consecutive calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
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

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The share is this process's processor time since the previous call over the wall time, per
// processor. The test measures the same span itself, so a busy machine does not fool it.
TEST(SystemInfo, ProcessorShareIsMeasuredSinceThePreviousCall) {
  IsolatedHome home;
  TestApp app;
  const double cores = std::max(1u, std::thread::hardware_concurrency());
  auto measure = [&](bool busy_meanwhile) {
    data_of(call_text(app, "get_system_info", "{}"));
    double cpu0 = process_cpu_seconds(), wall0 = wall_seconds();
    std::atomic<bool> stop{false};
    std::thread busy([&] {
      volatile unsigned long spin = 0;
      while (busy_meanwhile && !stop.load(std::memory_order_relaxed)) spin = spin + 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    stop = true;
    busy.join();
    double expected = (process_cpu_seconds() - cpu0) / (wall_seconds() - wall0) * 100.0 / cores;
    double reported = data_of(call_text(app, "get_system_info", "{}"))["cpuUsage"];
    return std::make_pair(reported, expected);
  };
  for (bool busy : {true, false}) {
    SCOPED_TRACE(busy ? "one thread busy" : "idle");
    auto [reported, expected] = measure(busy);
    EXPECT_GE(reported, 0.0);
    EXPECT_LE(reported, 100.0);
    // Clock ticks of 10 ms over 0.8 s, divided among the processors.
    EXPECT_NEAR(reported, expected, 0.15 * expected + 3.0 / cores) << "cores " << cores;
  }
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
