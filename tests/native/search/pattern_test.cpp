#include "search_module/pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search_module/line_scan.hpp"

namespace velto {
namespace {

TEST(BuildSearchPattern, QueryAndOptions) {
  struct Case {
    std::string query;
    bool regex, case_sensitive, whole_word;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"(x)", false, true, false, "\\(x\\)"},
      {"(x)", false, false, false, "(?i)\\(x\\)"},
      {"a|b", true, true, true, "(?<!\\w)(?:a|b)(?!\\w)"},
      {"a.b", false, false, true, "(?i)(?<!\\w)(?:a\\.b)(?!\\w)"},
      {"a.b", false, true, false, "a\\.b"},
      {"", false, true, false, ""},
      {"", false, false, false, "(?i)"},
      {"\\.+*?()|[]{}^$#&-~ é_%", false, true, false, "\\\\\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$\\#\\&\\-\\~ é_%"},
      {"a.b", true, true, false, "a.b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_search_pattern(c.query, c.regex, c.case_sensitive, c.whole_word), c.expected) << c.query;
}

TEST(CompileSearchMatcher, LoneBracketIsLiteralOrInvalid) {
  auto literal = compile_search_matcher(build_search_pattern("[", false, true, false));
  ASSERT_TRUE(literal);
  EXPECT_EQ((*literal)->find("a[b").start, 1u);

  auto regex = compile_search_matcher(build_search_pattern("[", true, true, false));
  ASSERT_FALSE(regex);
  EXPECT_NE(regex.error().find("missing terminating ]"), std::string::npos) << regex.error();
}

TEST(CompileSearchMatcher, EngineSettings) {
  struct Case {
    std::string pattern, text;
    bool found;
    std::size_t start = 0, end = 0;
  };
  const std::vector<Case> cases = {
      {"(?i)WÖRLD", "hello wörld", true, 6, 12},  // Unicode case folding
      {"\\bwörld\\b", "xwörld wörld", true, 8, 14},
      {"\\w+", "été!", true, 0, 5},  // Unicode classes
      {"a$", "a\n", true, 0, 1},     // $ at the end or before a final line feed
      {"a$", "a\nb", false},
      {"a$", "ba", true, 1, 2},
      {"a.b", "a\nb", false},                 // . stops at a line feed
      {"a\\sb", "a\nb", true, 0, 3},          // but a line feed can be matched explicitly
      {"^b", "a\nb", false},                  // no multi-line anchors
      {"b", "\xff\xfe b", true, 3, 4},        // invalid UTF-8 in the text is allowed
      {"(?i)k", "\xe2\x84\xaa", true, 0, 3},  // KELVIN SIGN folds to k
  };
  for (const auto& c : cases) {
    auto m = compile_search_matcher(c.pattern);
    ASSERT_TRUE(m) << c.pattern;
    MatchOutcome out = (*m)->find(c.text);
    EXPECT_EQ(out.kind == MatchOutcome::Kind::Found, c.found) << c.pattern;
    if (c.found) {
      EXPECT_EQ(out.start, c.start) << c.pattern;
      EXPECT_EQ(out.end, c.end) << c.pattern;
    }
  }
}

// Lines are matched with their terminator only when the pattern itself writes one.
TEST(PatternShape, NamesTheLineEnd) {
  struct Case {
    std::string pattern;
    bool names;
  };
  const std::vector<Case> cases = {
      {";$", false},     {"\\s+$", false}, {"[^x]+", false},      {"\\\\n", false}, {"\\x0b", false}, {"\\r$", true},
      {"a\\nb", true},   {"\\R", true},    {"[\\v]", true},       {"\\x0a", true},  {"\\x{D}", true}, {"\\012", true},
      {"\\o{15}", true}, {"\\cJ", true},   {"\\N{U+000A}", true}, {"a\nb", true},
  };
  for (const auto& c : cases) EXPECT_EQ(analyse_pattern(c.pattern).names_line_end, c.names) << c.pattern;
}

TEST(CompileSearchMatcher, CatastrophicPatternFailsInsteadOfHanging) {
  auto m = compile_search_matcher("(a+)+$");
  ASSERT_TRUE(m);
  MatchOutcome out = (*m)->find(std::string(40, 'a') + "b");
  EXPECT_EQ(out.kind, MatchOutcome::Kind::Failed);
  EXPECT_FALSE(engine_error_text(out.error).empty());
}

TEST(PatternShape, LiteralsEveryMatchContains) {
  struct Case {
    std::string pattern;
    std::string literal;
    bool exact, buffer_safe;
  };
  const std::vector<Case> cases = {
      {"foo", "foo", true, true},
      {"(?i)a\\.b", "a.b", true, true},
      {"\\bfoo\\b", "foo", false, true},
      {"\\w+Error\\b", "Error", false, true},
      {"fo+bar", "bar", false, true},
      {"a?bcd", "bcd", false, true},
      {"ab{0,2}cd", "cd", false, true},
      {"ab{2}c", "ab", false, true},
      {"x|foo", "", false, true},
      {"(foo|bar)baz", "baz", false, true},
      {"[abc]xyz\\d", "xyz", false, true},
      {"^foo", "foo", false, false},
      {"foo$", "foo", false, false},
      {"(?<=x)foo", "foo", false, false},
      {"(?i)kiss", "i", false, true},  // k and s have non-ASCII case partners
      {"(?i)éab", "ab", false, true},
      {"ab\\ncd", "ab\n", false, true},  // a run ends at a line feed
      {"a\\x41bc", "bc", false, true},
      {"\\Qa.b\\E", "", false, false},
      {"(?x)a b", "", false, false},
      {"", "", false, true},
      // A whole word as built: the query's literal, and the word tests see the same neighbours
      // in a line as in the buffer.
      {"(?<!\\w)(?:foo)(?!\\w)", "foo", false, true},
      {"(?i)(?<!\\w)(?:a\\.b)(?!\\w)", "a.b", false, true},
      {"(?<!\\w)(?:TODO|FIXME)(?!\\w)", "", false, true},
      {"(?:foo)", "foo", true, true},
      {"x(?:foo)?bar", "bar", false, true},
      {"(?:ab)+cd", "ab", false, true},
      {"(?:ab){0,3}cd", "cd", false, true},
      {"(?:a|b)cd", "cd", false, true},
      {"(?<!x)foo", "foo", false, false},
  };
  for (const auto& c : cases) {
    PatternShape s = analyse_pattern(c.pattern);
    EXPECT_EQ(s.literal, c.literal) << c.pattern;
    EXPECT_EQ(s.exact, c.exact) << c.pattern;
    EXPECT_EQ(s.buffer_safe, c.buffer_safe) << c.pattern;
  }
}

struct Hit {
  std::size_t line, start, end;
  bool operator==(const Hit&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Hit& h) {
    return os << h.line << ":" << h.start << "-" << h.end;
  }
};

// The matches of one line by the rules, with no shortcut: from where the last one ended within
// the whole line, the terminator left out unless the pattern names it.
void line_hits(const SearchMatcher& m, std::string_view line, std::size_t number, std::vector<Hit>& hits) {
  std::string_view subject = m.names_line_end() ? line : without_line_end(line);
  std::size_t from = 0;
  bool not_empty = false;
  for (;;) {
    MatchOutcome r = m.find(subject, from, not_empty);
    if (r.kind != MatchOutcome::Kind::Found) break;
    hits.push_back({number, r.start, r.end});
    if (r.end > r.start) {
      from = r.end;
      not_empty = true;
    } else {
      if (r.start >= subject.size()) break;
      from = r.start + 1;
      not_empty = false;
    }
  }
}

std::vector<Hit> reference_hits(const SearchMatcher& m, std::string_view text) {
  std::vector<Hit> hits;
  std::size_t start = 0, number = 1;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    line_hits(m, text.substr(start, end - start), number, hits);
    start = end;
    ++number;
  }
  return hits;
}

std::vector<Hit> scanned_hits(const SearchMatcher& m, std::string_view text) {
  std::vector<Hit> hits;
  for_each_match(
      m, text, 1, [](const Line&, std::string_view) { return true; },
      [&](const Line& line, std::size_t s, std::size_t e) {
        hits.push_back({static_cast<std::size_t>(line.number), s, e});
        return true;
      });
  return hits;
}

// The whole-buffer scan and the literal shortcuts must find exactly the lines that matching
// each line on its own finds.
TEST(CandidateLines, AgreeWithMatchingEveryLine) {
  const std::string text =
      "foo bar\nxfoo\r\n\nFOO foo$\n  trailing foo\t\nbaz\nfoofoo\nkelvin \xe2\x84\xaa"
      "elvin\n"
      "\xc3\xa9t\xc3\xa9 Error: fooError x\nfoo\n\nend foo";
  const std::vector<std::string> patterns = {
      "foo",
      "(?i)foo",
      "\\bfoo\\b",
      "(?i)\\bfoo\\b",
      "^foo",
      "foo$",
      "o\\r?\\n",
      "\\n",
      "(?<=x)foo",
      "(?<!x)foo",
      "fo+",
      "f(o)o",
      "a|foo",
      "[a-z]+o\\b",
      "",
      "(?i)",
      "\\w+Error\\b",
      "(?i)kelvin",
      "(?m)^foo",
      "x*",
      "\\s+$",
      "é",
      "(?i)ÉT",
      "\\n\\B",
      "foo\\n(?!b)",
      "\\Bfoo",
      "(?i)FOO\\s*$",
      "\\s",
      "(?s).",
      "\\Kfoo",
      "o\\b",
      "foo(?=\\n)",
      "[^x]*Error",
      "(?<!\\w)(?:foo)(?!\\w)",
      "(?i)(?<!\\w)(?:foo|Error)(?!\\w)",
      "(?:fo)+o",
      "\\r$",
      "o$",
  };
  for (const auto& p : patterns) {
    auto fast = compile_search_matcher(p);
    // A verb the pattern reader does not follow: no literal, no buffer scan.
    auto plain = compile_search_matcher("(*NO_START_OPT)" + p);
    ASSERT_TRUE(fast && plain) << p;
    EXPECT_EQ(scanned_hits(**fast, text), reference_hits(**plain, text)) << p;
  }
}

}  // namespace
}  // namespace velto
