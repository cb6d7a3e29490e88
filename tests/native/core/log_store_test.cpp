// The log store: a ring of 1000 numbered entries, its filters and the three log commands.
#include "core/log_store.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include "call_helpers.hpp"

namespace velto::testing {
namespace {

std::vector<std::uint64_t> ids(const std::vector<LogEntry>& entries) {
  std::vector<std::uint64_t> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

TEST(LogStore, RingDropsTheOldestAndNeverReusesIds) {
  LogManager store(1000);
  for (int i = 0; i < 1001; ++i) store.add_log_entry("INFO", "hook", "m" + std::to_string(i));
  EXPECT_EQ(store.size(), 1000u);
  auto all = store.filter_log_entries(std::nullopt, std::nullopt, 1000);
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all.front().id, 1000u);
  EXPECT_EQ(all.back().id, 1u);  // id 0 was dropped by the 1001st add
  EXPECT_EQ(all.back().message, "m1");

  store.clear();
  EXPECT_EQ(store.size(), 0u);
  LogEntry next = store.add_log_entry("INFO", "hook", "after clear");
  EXPECT_EQ(next.id, 1001u);
  EXPECT_GT(next.timestamp, 1'600'000'000'000);
}

TEST(LogStore, CutsHugeMessagesWithAMarkerAtACharacterBoundary) {
  const std::string kEuro = "\xE2\x82\xAC";
  const std::size_t kMax = kMaxLogMessageBytes;
  struct Case {
    std::string message;
    std::string expected;
  };
  const std::string one_short = "<" + std::string(kMax - 2, 'a');
  const std::string straddling = std::string(kMax - 1, 'b') + kEuro + "tail";  // the cut falls inside the €
  const std::vector<Case> cases = {
      {one_short, one_short},
      {one_short + "z", one_short + "z"},  // exactly the bound: kept whole
      {one_short + "zy", one_short + "z… [cut: " + std::to_string(kMax + 1) + " bytes in all]"},
      {straddling, std::string(kMax - 1, 'b') + "… [cut: " + std::to_string(kMax + 6) + " bytes in all]"},
      {std::string(1 << 20, 'm'), std::string(kMax, 'm') + "… [cut: 1048576 bytes in all]"},
  };
  LogManager store;
  for (const auto& c : cases) {
    LogEntry added = store.add_log_entry("INFO", "frontend", c.message);
    EXPECT_TRUE(added.message == c.expected)
        << added.message.size() << " bytes, ends with " << added.message.substr(added.message.size() - 40);
    EXPECT_TRUE(store.filter_log_entries(std::nullopt, std::nullopt, 1).front().message == c.expected);
  }
}

// Bytes the allocator has handed out, heap and mapped blocks together.
std::size_t allocated_bytes() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(LogStore, HugeMessagesCostTheirCutSizeAndClearingFreesThem) {
  LogManager store;
  const std::size_t before = allocated_bytes();
  for (int i = 0; i < 300; ++i) store.add_log_entry("INFO", "frontend", std::string(1 << 20, 'a' + i % 26));
  const std::size_t grown = allocated_bytes() - before;
  EXPECT_LT(grown, 300 * kMaxLogMessageBytes * 5 / 4) << "300 messages of 1 MB kept " << grown << " bytes";
  store.clear();
  release_free_memory();
  const std::size_t left = allocated_bytes() > before ? allocated_bytes() - before : 0;
  EXPECT_LT(left, std::size_t{1} << 20) << "after clearing " << left << " bytes are still held";
}

TEST(LogStore, FiltersByLevelAndSourceNewestFirst) {
  LogManager store;
  store.add_log_entry("ERROR", "hook", "0");
  store.add_log_entry("INFO", "frontend", "1");
  store.add_log_entry("error", "HookRunner", "2");
  store.add_log_entry("", "hook", "3");
  store.add_log_entry("ÉCHEC", "hook", "4");
  struct Case {
    std::optional<std::string> level, source;
    std::size_t limit;
    std::vector<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 200, {4, 3, 2, 1, 0}},
      {"error", std::nullopt, 200, {2, 0}},
      {"ERROR", std::nullopt, 1, {2}},
      {std::nullopt, "HOOK", 200, {4, 3, 2, 0}},
      {std::nullopt, "ook", 200, {4, 3, 2, 0}},
      {std::nullopt, "front", 200, {1}},
      {"", std::nullopt, 200, {3}},              // an empty level matches only empty levels
      {std::nullopt, "", 200, {4, 3, 2, 1, 0}},  // an empty source matches every entry
      {"échec", std::nullopt, 200, {4}},         // lower-casing beyond A to Z
      {std::nullopt, std::nullopt, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level.value_or("(none)") + " / " + c.source.value_or("(none)"));
    EXPECT_EQ(ids(store.filter_log_entries(c.level, c.source, c.limit)), c.expected);
  }
}

TEST(LogStore, JsonFormsKeepTheirMemberOrders) {
  LogEntry e{7, 1700000000123, "WARN", "hook", "careful"};
  EXPECT_EQ(to_compact_json(serialize_log_entry(e)),
            R"({"id":7,"timestamp":1700000000123,"level":"WARN","source":"hook","message":"careful"})");
  EXPECT_EQ(to_compact_json(log_entries_to_value({e})),
            R"([{"id":7,"level":"WARN","message":"careful","source":"hook","timestamp":1700000000123}])");
}

TEST(LogCommands, FrontendEntriesAreStoredAsGivenWithoutEvent) {
  IsolatedHome home;
  TestApp app;
  for (int i = 0; i < 250; ++i)
    EXPECT_EQ(data_of(call_text(app, "log_frontend",
                                R"({"args":{"level":"debug","message":"m)" + std::to_string(i) + "\"}}")),
              true);
  Json latest = data_of(call_text(app, "get_logs", R"({"args":{}})"));
  ASSERT_EQ(latest.size(), 200u);  // the default limit
  EXPECT_EQ(latest[0]["id"], 249);
  EXPECT_EQ(latest[0]["level"], "debug");
  EXPECT_EQ(latest[0]["source"], "frontend");
  EXPECT_EQ(latest[0]["message"], "m249");
  EXPECT_EQ(data_of(call_text(app, "get_logs", R"({"args":{"limit":0}})")), Json::array());
  EXPECT_EQ(data_of(call_text(app, "get_logs", R"({"args":{"level":"DEBUG","source":"FRONT","limit":2}})")).size(), 2u);

  app.pump(20);
  for (const auto& [name, payload] : app.events()) EXPECT_NE(name, "log-added");

  EXPECT_EQ(data_of(call_text(app, "clear_logs", "{}")), true);
  EXPECT_EQ(data_of(call_text(app, "get_logs", R"({"args":{}})")), Json::array());
  call_text(app, "log_frontend", R"({"args":{"level":"INFO","message":"again"}})");
  EXPECT_EQ(data_of(call_text(app, "get_logs", R"({"args":{}})"))[0]["id"], 250);
}

TEST(LogCommands, NativeProducersEmitTheEntryTheyAdded) {
  IsolatedHome home;
  TestApp app;
  add_log_and_emit(app.handle(), "WARN", "hook", "script said so");
  auto events = app.wait_for_event("log-added");
  ASSERT_FALSE(events.empty());
  const Json& payload = events.back().second;
  EXPECT_EQ(payload["id"], 0);
  EXPECT_EQ(payload["message"], "script said so");
  EXPECT_EQ(data_of(call_text(app, "get_logs", R"({"args":{"source":"hook"}})"))[0], payload);
}

}  // namespace
}  // namespace velto::testing
