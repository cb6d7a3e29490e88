#include "search_module/answer_text.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "ipc/envelope.hpp"

namespace velto {
namespace {

// Matches of one file share its buffer, as the search stores them.
SearchResult result_of(const std::vector<std::pair<std::string, std::string>>& path_and_line, bool truncated) {
  SearchResult r;
  for (const auto& [path, line] : path_and_line) {
    auto buffer = std::make_shared<std::string>(path + line);
    std::uint64_t n = r.matches.size();
    r.matches.push_back({SharedText(buffer, 0, path.size()), n + 1, n + 3, SharedText(buffer, path.size(), line.size()),
                         n + 2, n + 2 + line.size() / 2});
  }
  r.total_count = r.matches.size();
  r.file_count = path_and_line.empty() ? 0 : 1;
  r.truncated = truncated;
  return r;
}

struct AnswerCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> matches;
  bool truncated;
};

class SearchAnswerText : public ::testing::TestWithParam<AnswerCase> {};

// The text must be the envelope of the value form, byte for byte: the page parses either.
TEST_P(SearchAnswerText, IsTheEnvelopeOfTheValueForm) {
  SearchResult r = result_of(GetParam().matches, GetParam().truncated);
  EXPECT_EQ(search_files_answer(r), success_response(to_json(r)));
}

INSTANTIATE_TEST_SUITE_P(
    Results, SearchAnswerText,
    ::testing::Values(
        AnswerCase{"none", {}, false}, AnswerCase{"cut_by_the_limit", {{"/w/a.c", "int x;"}}, true},
        AnswerCase{"escapes", {{"/w/q\"b\\s.c", "say \"hi\"\t\\n \x01\x1f end"}, {"/w/a.c", "</script>\x7f"}}, false},
        AnswerCase{"not_utf8_and_wide",
                   {{"/w/\xff\xfe.c", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 bad \xc3 \xed\xa0\x80"}},
                   false},
        AnswerCase{"long_path_and_line", {{std::string(300, 'p'), std::string(5000, 'x')}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchAnswerText, NamesTheFilesThatStoppedAtALimit) {
  SearchResult r = result_of({{"/w/a.c", "x"}}, false);
  r.incomplete = {{"/w/q\"b.c", "match limit exceeded"},
                  {"/w/\xef\xbf\xbd.log", "File size 9 bytes exceeds limit 8 bytes"}};
  EXPECT_EQ(search_files_answer(r), success_response(to_json(r)));
}

TEST(SearchAnswerText, WritesNumbersOfEveryWidth) {
  SearchResult r = result_of({{"/w/a.c", "x"}, {"/w/a.c", "y"}}, false);
  r.matches[0].line = 0;
  r.matches[1].line = UINT64_MAX;
  r.matches[1].match_end = 10'000'000'000ULL;
  // Windows of a long line: at its start, and further on.
  r.matches[0].text_clipped = true;
  r.matches[1].text_start = 9'999'999'950ULL;
  r.total_count = 1234567;
  EXPECT_EQ(search_files_answer(r), success_response(to_json(r)));
}

}  // namespace
}  // namespace velto
