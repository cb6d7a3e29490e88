#include "terminal_module/output_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/debug_text.hpp"

namespace velto::terminal {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8ChunkDecoder, CarriesCharactersAcrossChunksAndReplacesInvalidBytes) {
  const std::string x4095(4095, 'x');
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> expected;  // the text of each chunk, then what finish() gives
  };
  const std::vector<Case> cases = {
      {"ascii", {"ls\r\n"}, {"ls\r\n", ""}},
      {"two-byte char across the 4096 boundary", {x4095 + "\xC3", "\xA9!"}, {x4095, "\xC3\xA9!", ""}},
      {"three-byte char after its first byte", {x4095 + "\xE2", "\x82\xAC"}, {x4095, "\xE2\x82\xAC", ""}},
      {"three-byte char after its second byte",
       {"a\xE2\x82",
        "\xAC"
        "b"},
       {"a",
        "\xE2\x82\xAC"
        "b",
        ""}},
      {"four-byte char split three times", {"\xF0", "\x9F", "\x98", "\x80"}, {"", "", "", "\xF0\x9F\x98\x80", ""}},
      {"lone continuation byte",
       {"a\x80"
        "b"},
       {"a" + kFffd + "b", ""}},
      {"overlong form", {"\xC0\xAF"}, {kFffd + kFffd, ""}},
      {"surrogate", {"\xED\xA0\x80"}, {kFffd + kFffd + kFffd, ""}},
      {"above U+10FFFF", {"\xF4\x90\x80\x80"}, {kFffd + kFffd + kFffd + kFffd, ""}},
      {"broken sequence, then a good one",
       {"\xE2\x82"
        "A\xC3\xA9"},
       {kFffd + "A\xC3\xA9", ""}},
      {"held back start that turns out invalid", {"ab\xE2", "\x41"}, {"ab", kFffd + "A", ""}},
      {"output ends inside a character", {"ok\xE2\x82"}, {"ok", kFffd}},
  };
  for (const auto& c : cases) {
    Utf8ChunkDecoder decoder;
    std::vector<std::string> got;
    for (const auto& chunk : c.chunks) got.push_back(decoder.decode(chunk));
    got.push_back(decoder.finish());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(QuoteForLog, EscapesControlCharactersAndCutsAfterScalarValues) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"say \"hi\"\\", 80, R"("say \"hi\"\\")"},
      {"\r\n\t\x1b[0m\x7f", 80, R"("\r\n\t\u{1b}[0m\u{7f}")"},
      {std::string("a\0b", 3), 80, R"("a\0b")"},
      {"\xC2\x9B"
       "x",
       80, R"("\u{9b}x")"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 3, "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {std::string(100, 'y'), 80, "\"" + std::string(80, 'y') + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text, c.max), c.expected) << c.text;
}

}  // namespace
}  // namespace velto::terminal
