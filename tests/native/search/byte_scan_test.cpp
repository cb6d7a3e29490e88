#include "search_module/byte_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "search_module/text_encoding.hpp"

namespace velto {
namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// The vector loops must agree with a plain search at every length and alignment, including
// hits in the last bytes of the buffer.
TEST(LiteralFinder, AgreesWithPlainSearch) {
  std::mt19937 rng(7);
  const std::string alphabet = "abAB\n\0xyz\xc3\xa9";
  for (int round = 0; round < 3000; ++round) {
    std::size_t size = rng() % 200;
    std::string hay;
    for (std::size_t i = 0; i < size; ++i) hay += alphabet[rng() % alphabet.size()];
    std::string needle;
    std::size_t len = 1 + rng() % 5;
    if (!hay.empty() && rng() % 2) {
      std::size_t at = rng() % hay.size();
      needle = hay.substr(at, len);
    } else {
      for (std::size_t i = 0; i < len; ++i) needle += alphabet[rng() % alphabet.size()];
    }
    bool caseless = rng() % 2;
    LiteralFinder finder(needle, caseless);
    std::size_t from = hay.empty() ? 0 : rng() % (hay.size() + 1);
    std::size_t expected = caseless ? lower(hay).find(lower(needle), from) : hay.find(needle, from);
    ASSERT_EQ(finder.find(hay, from), expected) << "round " << round;
  }
}

TEST(CountNewlines, AgreesWithPlainCount) {
  std::mt19937 rng(11);
  for (std::size_t size : {0u, 1u, 15u, 16u, 31u, 33u, 1000u, 40000u}) {
    std::string data(size, 'x');
    for (auto& c : data)
      if (rng() % 3 == 0) c = '\n';
    EXPECT_EQ(count_newlines(data.data(), data.size()),
              static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n')));
  }
}

TEST(TextEncoding, Utf8ChecksAndConversions) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::vector<Case> cases = {
      {"plain ascii text that is longer than sixteen bytes", true,
       "plain ascii text that is longer than sixteen bytes"},
      {"h\xc3\xa9llo", true, "h\xc3\xa9llo"},
      {"a\xff"
       "b",
       false,
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", false, "\xef\xbf\xbd"},                              // one maximal subpart
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\xf4\x90\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.bytes;
  }
  EXPECT_EQ(trim_end_white_space("x \t\r\n\xe3\x80\x80\xc2\xa0"), "x");  // ideographic and no-break space too
  EXPECT_EQ(trim_white_space("\xe2\x80\x83 a b \x0b"), "a b");

  std::string out;
  decode_utf16(std::string("a\0\x3d\xd8\x00\xde\x00\xd8z", 9), false, out);  // a, U+1F600, lone surrogate, odd byte
  EXPECT_EQ(out, "a\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace velto
