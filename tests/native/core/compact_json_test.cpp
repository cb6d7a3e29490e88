// The command channel's own JSON writer and UTF-8 check against the JSON library as the oracle:
// fixed cases for every escape and shape, then seeded random texts built from the bytes that matter
// (escapes, multi-byte starts, stray continuation bytes) at every offset of a 16-byte block.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ipc/json.hpp"
#include "ipc/utf8.hpp"

namespace velto {
namespace {

std::string library_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool library_accepts(const std::string& bytes) {
  try {
    (void)Json(bytes).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

TEST(CompactJson, WritesWhatTheLibraryWrites) {
  const std::string padding(15, 'p');  // puts the next byte at the end of a 16-byte block
  std::vector<Json> cases = {
      nullptr,
      true,
      false,
      0,
      -7,
      18446744073709551615ull,
      -9223372036854775807ll - 1,
      0.1,
      -0.0,
      1e300,
      2.5e-8,
      "",
      "plain",
      "q\"uote\\back/slash",
      std::string("\x01\x1f\t\n\r\b\f\x7f", 8) + std::string(1, '\0') + "end",
      padding + "\"" + padding + "\n" + padding + "\\",
      padding + "\xe6\x95\xb0\xe6\x8d\xae \xe2\x9c\x93 \xf0\x9f\x98\x80",
      "bad\xff\xc3(name",
      padding + "\xed\xa0\x80",
      "\xc0\xaf tail",
      "cut \xe2\x82",
      Json::array(),
      Json::object(),
      Json::array({1, "two", nullptr, Json::array({Json::object()})}),
      Json{{"z", 1}, {"a", Json{{"nested", "x\ny"}}}, {"list", {1.5, "s"}}},
      Json{{"key \"quoted\"\n", "v"}, {"bad\xff key", "\xfe"}, {"数据", "✓"}},
      Json::binary({1, 2, 3}),
  };
  for (const auto& value : cases) EXPECT_EQ(to_compact_json(value), library_text(value)) << library_text(value);
}

TEST(CompactJson, RandomTextsMatchTheLibraryAndItsUtf8Check) {
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           " ",
                                           "\"",
                                           "\\",
                                           "\n",
                                           "\t",
                                           std::string(1, '\0'),
                                           "\x1f",
                                           "\x7f",
                                           "\xc3\xa9",
                                           "\xe2\x82\xac",
                                           "\xf0\x9f\x98\x80",
                                           "\x80",
                                           "\xbf",
                                           "\xc3",
                                           "\xe2\x82",
                                           "\xed\xa0\x80",
                                           "\xf4\x90\x80\x80",
                                           "\xc0\xaf",
                                           "\xff",
                                           "0123456789abcdef"};
  std::mt19937 random(20261216);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    ASSERT_EQ(is_valid_utf8(text), library_accepts(text)) << testing::PrintToString(text);
    const Json value = (round % 2) ? Json{{text, text}} : Json(text);
    ASSERT_EQ(to_compact_json(value), library_text(value)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace velto
