// The strict JSON reader that every outside text goes through: bridge lines, test-host bodies,
// the update manifest and the settings files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "ipc/args.hpp"
#include "ipc/payload.hpp"

namespace velto::testing {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kTooDeep = "[json.exception.parse_error.101] parse error at ";

TEST(JsonReader, NestingIsBoundedAndTheErrorSaysWhere) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: the text is read
  };
  const std::vector<Case> cases = {
      {"256 arrays", repeat("[", 256) + repeat("]", 256), ""},
      {"257 arrays", repeat("[", 257) + repeat("]", 257),
       kTooDeep + "line 1, column 257: nesting deeper than 256 levels"},
      {"objects", repeat(R"({"a":)", 257) + "1" + repeat("}", 257),
       kTooDeep + "line 1, column 1281: nesting deeper than 256 levels"},
      {"over lines", repeat("[\n", 300), kTooDeep + "line 257, column 1: nesting deeper than 256 levels"},
      {"brackets inside strings",
       R"({"s":")" + repeat("[{", 500) + R"(","t":"\"[","u":)" + repeat("[", 255) + repeat("]", 255) + "}", ""},
      {"brackets inside strings before the limit", R"({"s":")" + repeat("[", 300) + R"(\"","u":)" + repeat("[", 256),
       kTooDeep + "line 1, column 570: nesting deeper than 256 levels"},
      // A fault before the limit is reported as the fault it is.
      {"syntax error first", "[x" + repeat("[", 300), kTooDeep + "line 1, column 2: syntax error while parsing value"},
      {"a bridge line of 117 KB", repeat("[", 117 * 1024), kTooDeep + "line 1, column 257"},
      {"a test-host body of 195 KB", repeat("[", 195 * 1024), kTooDeep + "line 1, column 257"},
      {"a manifest of 200 KB", repeat("[", 200 * 1024), kTooDeep + "line 1, column 257"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = Payload::parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << parsed.error();
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().rfind(c.error, 0), 0u) << parsed.error();
    }
  }
}

TEST(JsonReader, KeysGivenTwiceAreNamedByTheirPointerAtAnyDepth) {
  struct Case {
    std::string text;
    std::set<std::string> duplicates;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"a":2})", {"/a"}},
      {R"({"a":[{"b":1},{"c":[0,{"d":1,"d":2}],"c":3}]})", {"/a/1/c/1/d", "/a/1/c"}},
      {R"({"x~/y":{"k":1,"k":1}})", {"/x~0~1y/k"}},
      {repeat(R"({"a":)", 255) + R"({"z":1,"z":2})" + repeat("}", 255), {repeat("/a", 255) + "/z"}},
      {R"([{"a":1},{"a":1}])", {}},
  };
  for (const auto& c : cases) {
    auto parsed = Payload::parse(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->duplicate_members.pointers(), c.duplicates) << c.text.substr(0, 80);
  }
}

// The reader builds the value the library's own reader builds: members in order, a key given
// twice keeping its last value where it first stood; small objects, large ones (looked up by
// hash) and everything nested.
TEST(JsonReader, BuildsTheSameValueAsTheLibrarysReader) {
  std::vector<std::string> texts = {"null",
                                    "true",
                                    "-12",
                                    "18446744073709551615",
                                    "1.5e300",
                                    R"("s\u00e9\n")",
                                    "[]",
                                    "{}",
                                    "[[],{},[{}]]",
                                    R"({"b":1,"a":2,"b":3})",
                                    R"({"a":{"x":1},"a":[2],"c":{"a":{"a":5,"a":6}}})",
                                    R"([{"k":1,"k":{"k":[1,{"k":2,"k":3}]}},"k",{"k":null}])",
                                    R"({"\u0000":1,"\u0000":2,"":3,"":4})"};
  // Objects past the size where members are found by hash, with keys given twice before and after.
  std::string big = "{";
  for (int i = 0; i < 200; ++i) big += (i ? "," : "") + ("\"k" + std::to_string(i % 70) + "\":" + std::to_string(i));
  texts.push_back(big + "}");
  texts.push_back("[" + big + R"(,"k3":{"deep":[)" + big + "}]}}," + big + "}]");
  // Generated ones: a fixed seed, a small key alphabet so that keys repeat.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    switch (depth > 3 ? next() % 3 : next() % 6) {
      case 0:
        return std::to_string(static_cast<int>(next()) - 16000);
      case 1:
        return "\"v" + std::to_string(next() % 10) + "\"";
      case 2:
        return next() % 2 ? "true" : "null";
      case 3: {
        std::string out = "[";
        for (unsigned n = next() % 5, i = 0; i < n; ++i) out += (i ? "," : "") + value(depth + 1);
        return out + "]";
      }
      default: {
        std::string out = "{";
        for (unsigned n = next() % (depth ? 8 : 40), i = 0; i < n; ++i)
          out += (i ? ",\"" : "\"") + std::string(1, static_cast<char>('a' + next() % 20)) + "\":" + value(depth + 1);
        return out + "}";
      }
    }
  };
  for (int i = 0; i < 300; ++i) texts.push_back(value(0));
  for (const auto& text : texts) {
    auto parsed = Payload::parse(text);
    ASSERT_TRUE(parsed) << parsed.error() << " " << text.substr(0, 80);
    Json expected = Json::parse(text);
    EXPECT_EQ(parsed->value, expected) << text.substr(0, 80);
    EXPECT_EQ(parsed->value.dump(), expected.dump()) << "the members' order: " << text.substr(0, 80);
  }
}

TEST(JsonReader, KeysGivenTwiceInLargeObjectsAreNamedToo) {
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":0");
  auto parsed = Payload::parse(R"({"a":[0,)" + big + R"(,"k3":1,"k39":{"x":1,"x":2},"k0":2}],"k3":0})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->duplicate_members.pointers(),
            (std::set<std::string>{"/a/1/k3", "/a/1/k39", "/a/1/k39/x", "/a/1/k0"}));
  EXPECT_EQ(parsed->duplicate_members.top_level(), std::set<std::string>{});
  EXPECT_EQ(parsed->value["a"][1].size(), 40u);
  EXPECT_EQ(parsed->value["a"][1]["k39"], (Json{{"x", 2}}));
}

// Peak memory and CPU time of one parse, in a child process so that the peak is the parse's own.
struct ParseCost {
  bool ok = false;
  double cpu_ms = 0;
  long grown_kb = 0;  // the child's peak resident size above what it started with
};
ParseCost cost_of_parse(const std::string& text) {
  long page_kb = sysconf(_SC_PAGESIZE) / 1024, resident_pages = 0, size_pages = 0;
  std::ifstream("/proc/self/statm") >> size_pages >> resident_pages;
  pid_t child = fork();
  if (child == 0) {
    auto parsed = Payload::parse(text);
    _exit(parsed ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  ParseCost cost;
  cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  cost.cpu_ms = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
                usage.ru_stime.tv_usec / 1e3;
  cost.grown_kb = usage.ru_maxrss - resident_pages * page_kb;
  return cost;
}

// Each key given twice once made the reader spell out its whole path again, and an object's key
// was found by walking its members: an 800 KB body held the loop 2.5 s, a 134 KB one raised the
// peak by 198 MB; a megabyte of the shapes below took from 0.1 s to 81 s and up to 12 GB. Now
// time and memory grow with the text; `make bench` has the figures, the bounds here only say
// "not quadratic".
TEST(JsonReader, AMegabyteOfRepeatedKeysIsReadInLinearTimeAndMemory) {
  constexpr std::size_t kSize = 1 << 20;
  struct Case {
    const char* what;
    std::string text;
  };
  std::vector<Case> cases;
  {
    std::string t = "{";
    while (t.size() < kSize) t += R"("a":0,)";
    cases.push_back({"one key over and over", t + R"("a":0})"});
  }
  {
    std::string t = "{";
    for (int i = 0; t.size() < kSize; ++i)
      t += R"("k)" + std::to_string(i) + R"(":0,"k)" + std::to_string(i) + R"(":0,)";
    cases.push_back({"every key twice", t + R"("e":0})"});
  }
  {
    std::string t = "{";
    for (int i = 0; t.size() < kSize; ++i) t += R"("k)" + std::to_string(i) + R"(":{},)";
    cases.push_back({"an object of many objects", t + R"("e":0})"});
  }
  {
    // 255 levels of 2 KB keys, then keys given twice at the bottom: each one's path is 510 KB.
    const std::string key(2000, 'p');
    std::string t = repeat(R"({")" + key + R"(":)", 255) + "{";
    for (int i = 0; t.size() < kSize; ++i)
      t += R"("z)" + std::to_string(i) + R"(":0,"z)" + std::to_string(i) + R"(":0,)";
    cases.push_back({"keys twice below 255 levels of long keys", t + R"("e":0})" + repeat("}", 255)});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ParseCost cost = cost_of_parse(c.text);
    EXPECT_TRUE(cost.ok);
    EXPECT_LT(cost.cpu_ms, 2000);
    EXPECT_LT(cost.grown_kb, 64 * 1024) << "a 1 MB text";
  }
  {
    // Many objects side by side, each with a key twice: each is found again by its place.
    std::string t = "{";
    for (int i = 0; t.size() < kSize; ++i) t += R"("k)" + std::to_string(i) + R"(":{"a":0,"a":1},)";
    t += R"("e":0})";
    auto parsed = Payload::parse(t);
    ASSERT_TRUE(parsed);
    auto start = std::chrono::steady_clock::now();
    DuplicateScope scope(parsed.value());
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 2000) << "finding the objects that hold keys given twice";
    const Json& last = std::prev(parsed->value.end(), 2).value();  // the last "k…", before "e"
    ASSERT_NE(DuplicateScope::duplicates_in(&last), nullptr);
    EXPECT_EQ(*DuplicateScope::duplicates_in(&last), std::set<std::string>{"a"});
    EXPECT_EQ(DuplicateScope::duplicates_in(&parsed->value), nullptr);
  }
  // And what the reader found in the deepest one: one node per level, not a path per key.
  auto parsed = Payload::parse(cases.back().text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->duplicate_members.nodes().size(), 256u);
  EXPECT_GT(parsed->duplicate_members.nodes().back().keys.size(), 25000u);
}

}  // namespace
}  // namespace velto::testing
