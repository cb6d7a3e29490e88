// Search, the count before a replacement and the replacement read a pattern as line tools do.
// The expected values were taken once from ripgrep 13 (`rg --count-matches`, with -w for a whole
// word, -F for a literal, -P where its default engine cannot run the pattern or miscounts \B) and
// from GNU sed 4.9 (`sed -E 's/…/…/g'`, \<…\> for a whole word) or, for look-arounds, perl 5.36.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fs/fs_test_support.hpp"
#include "search_module/replace.hpp"
#include "search_module/search.hpp"
#include "test_support.hpp"

namespace velto {
namespace {
using testing::read_text;
using testing::TempDir;

struct Case {
  std::string content, query;
  bool regex = false, case_sensitive = true, whole_word = false;
  std::uint64_t matches;              // rg
  std::string replacement, replaced;  // and sed (or perl) with it
};

SearchFilesArgs search_args(const std::string& path, const Case& c) {
  SearchFilesArgs a;
  a.path = path;
  a.query = c.query;
  a.regex = c.regex;
  a.case_sensitive = c.case_sensitive;
  a.whole_word = c.whole_word;
  a.max_results = UINT64_MAX;
  return a;
}

ReplaceInFilesArgs replace_args(const std::string& path, const Case& c) {
  ReplaceInFilesArgs a;
  a.path = path;
  a.query = c.query;
  a.replacement = c.replacement;
  a.regex = c.regex;
  a.case_sensitive = c.case_sensitive;
  a.whole_word = c.whole_word;
  return a;
}

void expect_like_line_tools(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    TempDir dir;
    const std::string file = dir.write("f.txt", c.content).string();
    auto found = search_files(search_args(dir.path().string(), c));
    ASSERT_TRUE(found) << c.query;
    EXPECT_EQ(found->total_count, c.matches) << c.query << " in " << ::testing::PrintToString(c.content);
    auto in_file = search_in_file({file, c.query, c.regex, c.case_sensitive, c.whole_word});
    ASSERT_TRUE(in_file) << c.query;
    EXPECT_EQ(in_file->matches.size(), c.matches) << c.query;

    auto counted = count_replacements(replace_args(dir.path().string(), c));
    ASSERT_TRUE(counted) << c.query;
    auto replaced = replace_in_files(replace_args(dir.path().string(), c));
    ASSERT_TRUE(replaced) << c.query;
    EXPECT_EQ(replaced->replaced_count, counted->replaced_count) << c.query;
    EXPECT_EQ(read_text(file), c.replaced) << c.query << " in " << ::testing::PrintToString(c.content);
  }
}

// Each next match is looked for from where the last one ended, within the whole line.
TEST(PatternMeaning, AnchorsAndLookAroundsSeeTheWholeLine) {
  expect_like_line_tools({
      {"        deep\n", "^    ", true, true, false, 1, "", "    deep\n"},
      {"aaa\n", "^a", true, true, false, 1, "X", "Xaa\n"},
      {"foofoo\n", "\\bfoo", true, true, false, 1, "X", "Xfoo\n"},
      {"foofoo\n", "\\Bo", true, true, false, 4, "X", "fXXfXX\n"},  // rg -P
      {"baa\n", "(?<!a)a", true, true, false, 1, "X", "bXa\n"},     // rg -P, perl
      {"aab\n", "a*", true, true, false, 2, "X",
       "Xb\n"},  // no empty match where "aa" ended; empty ones are never replaced
  });
}

// $ stands before the line's end, and the line feed is never part of a match the pattern does
// not name.
TEST(PatternMeaning, DollarBeforeTheLineEnd) {
  expect_like_line_tools({
      {"int a;\nint b;\n", ";$", true, true, false, 2, "", "int a\nint b\n"},
      {"a  \nb\t\nc\n", "[ \\t]+$", true, true, false, 2, "", "a\nb\nc\n"},
      {"a \nb\n", "\\s+$", true, true, false, 1, "", "a\nb\n"},
      {"a\r\nb\n", "\\r$", true, true, false, 1, "", "a\nb\n"},
      // Empty matches are counted and never replaced (sed would write X on both lines).
      {"a\n\nb\n\n", "^$", true, true, false, 2, "X", "a\n\nb\n\n"},
  });
}

// A carriage return before the line feed ends the line too: rg and sed read it as the line's
// last character, so they find no `;$` here and strip nothing; a file with Windows line ends is
// searched as one with Unix ones.
TEST(PatternMeaning, DollarBeforeAWindowsLineEnd) {
  expect_like_line_tools({
      {"int a;\r\nint b;\r\n", ";$", true, true, false, 2, "", "int a\r\nint b\r\n"},
      {"a \t\r\nb\r\n", "[ \\t]+$", true, true, false, 1, "", "a\r\nb\r\n"},
      {"a;\r\n", "\\s+$", true, true, false, 0, "", "a;\r\n"},
      {"a\r\nb\r\n", "\\r\\n", true, true, false, 2, " ", "a b "},  // named, the line end is matched
  });
}

// A whole word is the query, grouped, with no word character just before or after it.
TEST(PatternMeaning, WholeWordIsTheGroupedQueryBetweenNonWordCharacters) {
  expect_like_line_tools({
      {"TODOs and FIXMEs\nTODO: x\nXXX\n", "TODO|FIXME|XXX", true, true, true, 2, "X", "TODOs and FIXMEs\nX: x\nX\n"},
      {"#include <a>\n x#include\n", "#include", false, true, true, 1, "X", "X <a>\n x#include\n"},  // perl
      {"f(void);\n(void) x;\n", "(void)", false, true, true, 1, "X", "f(void);\nX x;\n"},            // perl
      {"a && b\nc&&d\n", "&&", false, true, true, 1, "X", "a X b\nc&&d\n"},                          // perl
      {"Error errors error_x ERROR\n", "error", false, false, true, 2, "X", "X errors error_x X\n"},
      {"x\u00fcber \u00fcber\n", "\u00fcber", false, true, true, 1, "X", "x\u00fcber X\n"},
      {"a.b a-b\n", "a.b", false, true, true, 1, "X", "X a-b\n"},
  });
}

}  // namespace
}  // namespace velto
