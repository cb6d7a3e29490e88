#include "search_module/search.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "../fs/fs_test_support.hpp"
#include "search_module/answer_text.hpp"
#include "search_module/collect.hpp"
#include "search_module/replace.hpp"
#include "search_module/searched_file.hpp"
#include "test_support.hpp"

namespace velto {
namespace {
using testing::TempDir;

std::string utf16(std::string_view ascii_or_latin1_utf8, bool big_endian) {
  // The fixtures only hold characters below U+0800: decode two-byte sequences by hand.
  std::string out = big_endian ? std::string("\xfe\xff") : std::string("\xff\xfe");
  for (std::size_t i = 0; i < ascii_or_latin1_utf8.size(); ++i) {
    unsigned cp = static_cast<unsigned char>(ascii_or_latin1_utf8[i]);
    if (cp >= 0xC0) cp = ((cp & 0x1F) << 6) | (static_cast<unsigned char>(ascii_or_latin1_utf8[++i]) & 0x3F);
    char hi = static_cast<char>(cp >> 8), lo = static_cast<char>(cp & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

using Row = std::tuple<std::string, std::uint64_t, std::uint64_t, std::string, std::uint64_t, std::uint64_t>;

std::vector<Row> rows(const std::vector<SearchMatch>& matches, const std::string& base) {
  std::vector<Row> out;
  for (const auto& m : matches)
    out.emplace_back(std::string(m.file_path.view().substr(base.size() + 1)), m.line, m.column,
                     std::string(m.text.view()), m.match_start, m.match_end);
  return out;
}

class SearchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::string_literals;
    dir.write("multibyte.txt", "h\u00e9llo w\u00f6rld\n");
    dir.write("crlf.txt", "one\r\ntwo w\u00f6rld\r\n");
    dir.write("utf16le.txt", utf16("x\nw\u00f6rld!\n", false));
    dir.write("utf16be.txt", utf16("w\u00f6rld\n", true));
    dir.write("bom8.txt", "\xef\xbb\xbfw\u00f6rld\n");
    dir.write("invalid.txt", "\xff skipped line\nw\u00f6rld 1\nbad \xff w\u00f6rld\nw\u00f6rld 4\n");
    dir.write("nul.txt", "a\0b w\u00f6rld\0\n"s);
    dir.write("trail.txt", "tab here\t \n");
    dir.write("twice.txt", "w\u00f6rld w\u00f6rld\n");
    dir.write("nolf.txt", "w\u00f6rld\nw\u00f6rld");
  }

  SearchResult search(const std::string& query, bool regex, bool case_sensitive, std::uint64_t max = 1000) {
    SearchFilesArgs args;
    args.path = dir.path().string();
    args.query = query;
    args.regex = regex;
    args.case_sensitive = case_sensitive;
    args.max_results = max;
    auto r = search_files(args);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r ? r.value() : SearchResult{};
  }

  TempDir dir;
};

TEST_F(SearchFiles, ByteOffsetsAcrossEncodings) {
  const std::vector<Row> world = {
      {"multibyte.txt", 1, 8, "h\u00e9llo w\u00f6rld", 7, 13},
      {"crlf.txt", 2, 5, "two w\u00f6rld", 4, 10},
      {"utf16le.txt", 2, 1, "w\u00f6rld!", 0, 6},
      {"utf16be.txt", 1, 1, "w\u00f6rld", 0, 6},
      {"bom8.txt", 1, 1, "w\u00f6rld", 0, 6},
      {"invalid.txt", 2, 1, "w\u00f6rld 1", 0, 6},
      {"invalid.txt", 3, 7, "bad \ufffd w\u00f6rld", 6, 12},  // not UTF-8: shown with a replacement character
      {"invalid.txt", 4, 1, "w\u00f6rld 4", 0, 6},
      {"nul.txt", 1, 5, std::string("a\0b w\u00f6rld\0", 11), 4, 10},
      {"twice.txt", 1, 1, "w\u00f6rld w\u00f6rld", 0, 6},
      {"twice.txt", 1, 8, "w\u00f6rld w\u00f6rld", 7, 13},
      {"nolf.txt", 1, 1, "w\u00f6rld", 0, 6},
      {"nolf.txt", 2, 1, "w\u00f6rld", 0, 6},
  };
  struct Case {
    std::string query;
    bool regex, case_sensitive;
    std::vector<Row> expected;
  };
  const std::vector<Case> cases = {
      {"w\u00f6rld", false, true, world},
      {"W\\wRLD", true, false, world},
      {"\t", false, true, {{"trail.txt", 1, 9, "tab here", 8, 9}}},  // offsets past the trimmed text
      // $ before every line's end, a Windows one included, and at the end of a last line.
      {"d$",
       true,
       true,
       {{"multibyte.txt", 1, 13, "h\u00e9llo w\u00f6rld", 12, 13},
        {"crlf.txt", 2, 10, "two w\u00f6rld", 9, 10},
        {"utf16be.txt", 1, 6, "w\u00f6rld", 5, 6},
        {"bom8.txt", 1, 6, "w\u00f6rld", 5, 6},
        {"invalid.txt", 3, 12, "bad \ufffd w\u00f6rld", 11, 12},
        {"twice.txt", 1, 13, "w\u00f6rld w\u00f6rld", 12, 13},
        {"nolf.txt", 1, 6, "w\u00f6rld", 5, 6},
        {"nolf.txt", 2, 6, "w\u00f6rld", 5, 6}}},
  };
  for (const auto& c : cases) {
    SearchResult r = search(c.query, c.regex, c.case_sensitive);
    auto got = rows(r.matches, dir.path().string());
    // Results come in file-list order; compare the contents whatever that order is.
    auto sorted_got = got, sorted_want = c.expected;
    std::sort(sorted_got.begin(), sorted_got.end());
    std::sort(sorted_want.begin(), sorted_want.end());
    EXPECT_EQ(sorted_got, sorted_want) << c.query;
    EXPECT_EQ(r.total_count, c.expected.size()) << c.query;
    EXPECT_FALSE(r.truncated) << c.query;

    std::vector<std::string> order, listed = collect_files(dir.path().string(), "", {}, "");
    for (const auto& m : r.matches)
      if (order.empty() || order.back() != m.file_path.view()) order.emplace_back(m.file_path.view());
    std::erase_if(listed,
                  [&](const std::string& f) { return std::find(order.begin(), order.end(), f) == order.end(); });
    EXPECT_EQ(order, listed) << c.query;
    EXPECT_EQ(r.file_count, order.size()) << c.query;
  }
}

// A byte-order mark is believed only when the rest reads in that form: files in a single-byte
// encoding that begin with the bytes of a UTF-16 mark are searched as bytes, as other such files
// are; real UTF-16 (a character holding a line-feed byte, a surrogate pair) still decodes.
TEST(SearchEncodings, AMarkIsBelievedOnlyWhenTheRestReadsInThatForm) {
  TempDir dir;
  const std::string latin1_le = "\xff\xfe needle caf\xe9\nsecond needle\n";  // "ÿþ needle café" in Latin-1
  const std::string latin1_be = "\xfe\xff needle\n";                         // "þÿ needle"
  // A character whose low byte is a line feed, a surrogate pair, then a line without an end.
  std::string real_le = "\xff\xfe";
  for (char16_t u : std::u16string_view(u"\u4e0a needle \U0001F600\nneedle")) {
    real_le += static_cast<char>(u & 0xFF);
    real_le += static_cast<char>(u >> 8);
  }
  dir.write("latin1_le.txt", latin1_le);
  dir.write("latin1_be.txt", latin1_be);
  dir.write("real_le.txt", real_le);
  const std::vector<Row> expected = {
      {"latin1_be.txt", 1, 4, "\ufffd\ufffd needle", 3, 9},
      {"latin1_le.txt", 1, 4, "\ufffd\ufffd needle caf\ufffd", 3, 9},
      {"latin1_le.txt", 2, 8, "second needle", 7, 13},
      {"real_le.txt", 1, 5, "\u4e0a needle \U0001F600", 4, 10},
      {"real_le.txt", 2, 1, "needle", 0, 6},
  };
  SearchFilesArgs args;
  args.path = dir.path().string();
  args.query = "needle";
  auto r = search_files(args);
  ASSERT_TRUE(r);
  auto got = rows(r->matches, dir.path().string());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);

  auto one = search_in_file({(dir / "latin1_le.txt").string(), "needle", false, false, false});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->matches.size(), 2u);

  // The count sees the same matches; a file that is not text in its form is left as it is.
  ReplaceInFilesArgs replace;
  replace.path = dir.path().string();
  replace.query = "needle";
  replace.replacement = "pin";
  auto replaced = replace_in_files(replace);
  ASSERT_TRUE(replaced);
  std::map<std::string, std::uint64_t> skipped;
  for (const auto& f : replaced->skipped) skipped[f.path.substr(dir.path().string().size() + 1)] = f.count;
  EXPECT_EQ(skipped, (std::map<std::string, std::uint64_t>{{"latin1_be.txt", 1}, {"latin1_le.txt", 2}}));
  EXPECT_EQ(replaced->replaced_count, 2u);
  EXPECT_EQ(testing::read_text(dir / "latin1_le.txt"), latin1_le);
  EXPECT_EQ(testing::read_text(dir / "latin1_be.txt"), latin1_be);
}

// Lines end where the editor ends them: at a line feed, a carriage return and a line feed, or a
// carriage return alone, for line numbers, columns, ^ and $; a replacement keeps every line's end.
TEST(SearchLineEnds, ALoneCarriageReturnEndsALine) {
  TempDir dir;
  const std::string cr = "alpha\rbeta foo\rgamma\rend foo\r";
  const std::string mixed = "one foo\r\ntwo\rthree foo\nend four\r\rfoo";
  dir.write("cr.txt", cr);
  dir.write("mixed.txt", mixed);
  struct Case {
    std::string query;
    std::vector<Row> expected;
  };
  const std::vector<Case> cases = {
      {"foo",
       {{"cr.txt", 2, 6, "beta foo", 5, 8},
        {"cr.txt", 4, 5, "end foo", 4, 7},
        {"mixed.txt", 1, 5, "one foo", 4, 7},
        {"mixed.txt", 3, 7, "three foo", 6, 9},
        {"mixed.txt", 6, 1, "foo", 0, 3}}},
      {"foo$",
       {{"cr.txt", 2, 6, "beta foo", 5, 8},
        {"cr.txt", 4, 5, "end foo", 4, 7},
        {"mixed.txt", 1, 5, "one foo", 4, 7},
        {"mixed.txt", 3, 7, "three foo", 6, 9},
        {"mixed.txt", 6, 1, "foo", 0, 3}}},
      {"^end", {{"cr.txt", 4, 1, "end foo", 0, 3}, {"mixed.txt", 4, 1, "end four", 0, 3}}},
      {"^$", {{"mixed.txt", 5, 1, "", 0, 0}}},
      {"^t.*o$", {{"mixed.txt", 2, 1, "two", 0, 3}, {"mixed.txt", 3, 1, "three foo", 0, 9}}},
  };
  for (const auto& c : cases) {
    SearchFilesArgs args;
    args.path = dir.path().string();
    args.query = c.query;
    args.regex = true;
    args.case_sensitive = true;
    auto r = search_files(args);
    ASSERT_TRUE(r) << c.query;
    auto got = rows(r->matches, dir.path().string());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected) << c.query;
  }

  // The one-file search shows each line with its own end.
  auto one = search_in_file({(dir / "mixed.txt").string(), "^(two|end)", true, true, false});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->matches.size(), 2u);
  EXPECT_EQ(one->matches[0].text.view(), "two\r");
  EXPECT_EQ(one->matches[1].text.view(), "end four\r");
  EXPECT_EQ(one->matches[1].line, 4u);

  struct Replacement {
    std::string query, replacement, cr, mixed;
  };
  const std::vector<Replacement> replacements = {
      {"foo$", "X", "alpha\rbeta X\rgamma\rend X\r", "one X\r\ntwo\rthree X\nend four\r\rX"},
      {"^e", "E", "alpha\rbeta foo\rgamma\rEnd foo\r", "one foo\r\ntwo\rthree foo\nEnd four\r\rfoo"},
  };
  for (const auto& rep : replacements) {
    ReplaceInFilesArgs args;
    args.path = dir.path().string();
    args.query = rep.query;
    args.replacement = rep.replacement;
    args.regex = true;
    args.case_sensitive = true;
    auto counted = count_replacements(args);
    auto replaced = replace_in_files(args);
    ASSERT_TRUE(counted && replaced) << rep.query;
    EXPECT_EQ(replaced->replaced_count, counted->replaced_count) << rep.query;
    EXPECT_EQ(testing::read_text(dir / "cr.txt"), rep.cr) << rep.query;
    EXPECT_EQ(testing::read_text(dir / "mixed.txt"), rep.mixed) << rep.query;
    dir.write("cr.txt", cr);
    dir.write("mixed.txt", mixed);
  }
}

// A file read in pieces: a piece never ends between a carriage return and its line feed, and
// line numbers go on counting lone carriage returns across pieces.
TEST(SearchLineEnds, CountedAcrossPieces) {
  TempDir dir;
  // 5 bytes, then lines of 9: the first 1 MiB piece ends just after a carriage return.
  std::string crlf = "wxyz\n", cr;
  for (int i = 0; i < 200000; ++i) crlf += "abc foo\r\n";
  for (int i = 0; i < 200000; ++i) cr += "abc foo\r";
  dir.write("crlf/f.txt", crlf);
  dir.write("cr/f.txt", cr);
  for (const auto& [folder, lines] : {std::pair<std::string, std::uint64_t>{"crlf", 200001}, {"cr", 200000}}) {
    SearchFilesArgs args;
    args.path = (dir / folder).string();
    args.query = "^abc foo$";
    args.regex = true;
    args.case_sensitive = true;
    args.max_results = UINT64_MAX;
    auto r = search_files(args);
    ASSERT_TRUE(r) << folder;
    ASSERT_EQ(r->total_count, 200000u) << folder;
    for (std::size_t i = 0; i < r->matches.size(); ++i)
      if (r->matches[i].line != lines - 199999 + i) {
        ADD_FAILURE() << folder << ": match " << i << " on line " << r->matches[i].line;
        break;
      }
  }
}

// However large the tree, only a bounded number of listed files wait for their answer (the walk
// is not collected first), and once the answer is full the walk stops at the next file.
TEST(SearchMemory, ListedFilesInFlightAreBoundedAndTheWalkStopsWithTheAnswer) {
  TempDir dir;
  constexpr int kFolders = 40, kPerFolder = 150;  // well above what may be in flight
  for (int d = 0; d < kFolders; ++d)
    for (int f = 0; f < kPerFolder; ++f)
      dir.write("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", f % 50 == 0 ? "needle\n" : "hay\n");
  constexpr std::size_t kBound = kSearchBatchSize * kSearchLiveBatches;
  static_assert(kBound < kFolders * kPerFolder);

  std::atomic<std::size_t> listed{0}, answered{0}, most{0};
  FileHooks hooks;
  hooks.listed = [&](const std::string&) {
    std::size_t now = ++listed - answered.load();
    std::size_t seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  };
  hooks.answered = [&](const std::string&) { ++answered; };
  SearchFilesArgs args;
  args.path = dir.path().string();
  args.query = "needle";
  args.max_results = UINT64_MAX;
  auto all = search_files(args, hooks);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->total_count, std::uint64_t{kFolders * kPerFolder / 50});
  EXPECT_FALSE(all->truncated);
  EXPECT_EQ(listed.load(), std::size_t{kFolders * kPerFolder});
  EXPECT_EQ(answered.load(), listed.load());
  EXPECT_LE(most.load(), kBound);

  listed = 0;
  answered = 0;
  args.max_results = 5;
  auto cut = search_files(args, hooks);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->total_count, 5u);
  EXPECT_TRUE(cut->truncated);
  // Each folder holds three matches: the answer is full within the first two folders walked, and
  // at most what was already in flight follows them.
  EXPECT_LE(listed.load(), 2 * kPerFolder + kBound);
}

// Lines longer than a reader's usual buffer in many files at once: the readers take turns with
// their large buffers, and every file is still searched and replaced whole.
TEST(SearchMemory, ManyLongLinesAtOnceAreAllSearchedAndReplaced) {
  TempDir dir;
  constexpr int kFiles = 6;
  const std::string line = std::string(6 << 20, 'z') + " needle\n";
  for (int i = 0; i < kFiles; ++i) dir.write("f" + std::to_string(i) + ".txt", "needle\n" + line + "needle\n");
  SearchFilesArgs args;
  args.path = dir.path().string();
  args.query = "needle";
  args.max_results = UINT64_MAX;
  auto r = search_files(args);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->total_count, std::uint64_t{3 * kFiles});
  EXPECT_EQ(r->file_count, std::uint64_t{kFiles});
  std::multiset<std::uint64_t> lines;
  for (const auto& m : r->matches) lines.insert(m.line);
  EXPECT_EQ(lines.count(2), std::size_t{kFiles});
  EXPECT_EQ(lines.count(3), std::size_t{kFiles});

  ReplaceInFilesArgs replace;
  replace.path = args.path;
  replace.query = "needle";
  replace.replacement = "pin";
  auto replaced = replace_in_files(replace);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->replaced_count, std::uint64_t{3 * kFiles});
  EXPECT_EQ(testing::read_text(dir / "f0.txt"), "pin\n" + std::string(6 << 20, 'z') + " pin\npin\n");
}

// Many more files than one hand-over to the pool: the answer still follows the list.
TEST_F(SearchFiles, ResultsFollowTheFileListAcrossBatches) {
  for (int i = 0; i < 300; ++i)
    dir.write("many/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", "a hit\n");
  SearchFilesArgs args;
  args.path = (dir.path() / "many").string();
  args.query = "hit";
  args.max_results = 10000;
  auto r = search_files(args);
  ASSERT_TRUE(r);
  std::vector<std::string> order;
  for (const auto& m : r->matches) order.emplace_back(m.file_path.view());
  EXPECT_EQ(order, collect_files(args.path, "", {}, ""));
  EXPECT_EQ(r->file_count, 300u);
}

// The line's terminator is not searched: an empty query matches at every offset up to it.
TEST_F(SearchFiles, EmptyQueryMatchesEveryOffset) {
  SearchFilesArgs args;
  args.path = dir.write("empty/ab.txt", "ab\r\n").string();
  args.query = "";
  args.case_sensitive = true;
  auto r = search_files(args);
  ASSERT_TRUE(r);
  std::vector<std::uint64_t> starts;
  for (const auto& m : r->matches) {
    EXPECT_EQ(m.match_end, m.match_start);
    EXPECT_EQ(m.text.view(), "ab");
    starts.push_back(m.match_start);
  }
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 1, 2}));
}

// A line that is not UTF-8 is searched like any other: the matches after it are all found.
TEST_F(SearchFiles, ALineThatIsNotUtf8DoesNotEndTheFile) {
  const std::string file = dir.write("latin1/notes.txt", "caf\xe9 struct here\nstruct again\n").string();
  SearchFilesArgs args;
  args.path = (dir / "latin1").string();
  args.query = "struct";
  auto r = search_files(args);
  ASSERT_TRUE(r);
  EXPECT_EQ(rows(r->matches, args.path), (std::vector<Row>{{"notes.txt", 1, 6, "caf\ufffd struct here", 5, 11},
                                                           {"notes.txt", 2, 1, "struct again", 0, 6}}));
  EXPECT_TRUE(r->incomplete.empty());
  auto one = search_in_file({file, "struct", false, false, false});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->matches.size(), 2u);
  EXPECT_TRUE(one->incomplete.empty());
}

// 500 matches in one line of 2 MB (a minified file): each match carries a window of the line
// around it, so the answer grows with the matches, not with matches times the line.
TEST_F(SearchFiles, ALongLineShowsAWindowAroundEachMatch) {
  std::string filler;
  for (int i = 0; i < 380; ++i) filler += "\u00e9abcdefghi";
  std::string line;
  std::vector<std::size_t> at;
  for (int i = 0; i < 500; ++i) {
    line += filler;
    at.push_back(line.size());
    line += "needle";
  }
  while (line.size() < (2u << 20)) line += filler;
  const std::string file = dir.write("long/min.js", "short needle\n" + line + "\n").string();
  SearchFilesArgs args;
  args.path = (dir / "long").string();
  args.query = "needle";
  args.max_results = UINT64_MAX;
  auto r = search_files(args);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->matches.size(), 501u);
  // A short line is shown whole, as it always was.
  EXPECT_EQ(r->matches[0].text.view(), "short needle");
  EXPECT_EQ(r->matches[0].text_start, 0u);
  EXPECT_FALSE(r->matches[0].text_clipped);
  for (std::size_t i = 0; i < 500; ++i) {
    const SearchMatch& m = r->matches[i + 1];
    ASSERT_EQ(m.match_start, at[i]);
    ASSERT_LE(m.text_start, m.match_start);
    ASSERT_LE(m.text.view().size(), 256u);
    ASSERT_TRUE(m.text_clipped);
    // The window is the line's own bytes, on character boundaries, with the match inside it.
    ASSERT_EQ(m.text.view(), std::string_view(line).substr(m.text_start, m.text.view().size()));
    ASSERT_EQ(m.text.view().substr(m.match_start - m.text_start, 6), "needle");
  }
  const std::string answer = search_files_answer(*r);
  EXPECT_LT(answer.size(), 501u * 600u);

  auto one = search_in_file({file, "needle", false, true, false});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->matches.size(), 501u);
  EXPECT_EQ(one->matches[0].text.view(), "short needle\n");
  EXPECT_EQ(one->matches.back().text_start + one->matches.back().text.view().size() <= line.size(), true);
  EXPECT_LE(one->matches.back().text.view().size(), 256u);
}

TEST_F(SearchFiles, LimitAndTruncated) {
  const std::string file = dir.write("limit/hits.txt", "hit\nhit hit\nnone\nhit\nhit\nnone\n").string();
  struct Case {
    std::string path;
    std::uint64_t max;
    std::uint64_t total;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {dir.path().string(), 0, 0, true},  // nothing is opened, but files were listed
      {file, 3, 3, true},
      {file, 4, 4, true},   // the fifth line is reported after the limit
      {file, 5, 5, false},  // exactly the limit, no line reported after it
      {file, 200, 5, false},
  };
  for (const auto& c : cases) {
    SearchFilesArgs args;
    args.path = c.path;
    args.query = "hit";
    args.max_results = c.max;
    auto r = search_files(args);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->total_count, c.total) << c.max;
    EXPECT_EQ(r->matches.size(), c.total) << c.max;
    EXPECT_EQ(r->file_count, c.total ? 1u : 0u) << c.max;
    EXPECT_EQ(r->truncated, c.truncated) << c.max;
  }
}

TEST_F(SearchFiles, MissingFolderAndBadPattern) {
  SearchFilesArgs args;
  args.path = dir.path().string() + "/missing";
  args.query = "x";
  auto missing = search_files(args);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Not found: " + args.path);

  args.path = dir.path().string();
  args.query = "(";
  args.regex = true;
  auto bad = search_files(args);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "INVALID_ARGUMENT");
  // The engine's own words only: its offset would count in the pattern as built, not as typed.
  EXPECT_EQ(bad.error().display(), "Invalid argument: Invalid regex: missing closing parenthesis");
}

TEST(SearchInFile, KeepsTheLineTerminatorAndHasNoLimit) {
  TempDir dir;
  std::string many;
  for (int i = 0; i < 300; ++i) many += "x w\u00f6rld\r\n";
  const std::string file = dir.write("one.txt", "x w\u00f6rld\r\ny\nw\u00f6rld").string();
  const std::string big = dir.write("many.txt", many).string();

  auto r = search_in_file({file, "W\u00d6RLD", false, false, false});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->matches.size(), 2u);
  EXPECT_EQ(r->matches[0].text.view(), "x w\u00f6rld\r\n");
  EXPECT_EQ(r->matches[0].match_start, 2u);
  EXPECT_EQ(r->matches[0].match_end, 8u);
  EXPECT_EQ(r->matches[1].line, 3u);
  EXPECT_EQ(r->matches[1].text.view(), "w\u00f6rld");
  EXPECT_TRUE(r->incomplete.empty());

  auto all = search_in_file({big, "w\u00f6rld", false, true, false});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->matches.size(), 300u);

  auto missing = search_in_file({file + ".gone", "x", false, false, false});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "NOT_FOUND");
}

// A sparse file of `size` bytes that starts with `head`.
std::string sparse_file(const TempDir& dir, const std::string& name, const std::string& head, off_t size) {
  std::string path = dir.write(name, head).string();
  EXPECT_EQ(::truncate(path.c_str(), size), 0);
  return path;
}

// Files that cannot be read whole answer why, at once: nothing blocks on a FIFO or reads a
// device until memory runs out, and a failed read is not "no matches".
TEST(SearchInFile, UnreadableFilesAnswerTheirError) {
  TempDir dir;
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_symlink(fifo, dir / "link-to-pipe");
  const std::string secret = dir.write("secret.txt", "x\n").string();
  ::chmod(secret.c_str(), 0);
  const std::string huge = sparse_file(dir, "huge.txt", "x\n", kSearchedFileLimit + 1);
  struct Case {
    std::string path, code, message;
  };
  const std::vector<Case> cases = {
      {fifo, "IO_ERROR", "IO error: not a regular file"},
      {(dir / "link-to-pipe").string(), "IO_ERROR", "IO error: not a regular file"},
      {"/dev/zero", "IO_ERROR", "IO error: not a regular file"},
      {dir.path().string(), "IO_ERROR", "IO error: Is a directory (os error 21)"},
      {secret, "IO_ERROR", "IO error: Permission denied (os error 13)"},
      {huge, "FILE_TOO_LARGE", "File too large: File size 268435457 bytes exceeds limit 268435456 bytes"},
  };
  testing::run_unprivileged([&] {
    for (const auto& c : cases) {
      auto r = search_in_file({c.path, "x", false, false, false});
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().code(), c.code) << c.path;
      EXPECT_EQ(r.error().display(), c.message) << c.path;
    }
  });
}

// Files swapped for a FIFO, a link or a folder after the walk listed them are passed over by
// search and listed as failed by replace; nothing waits in open().
TEST(SearchFilesRaces, FilesSwappedAfterListingNeverBlock) {
  TempDir dir;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) dir.write(std::string("tree/") + name, "hit\n");
  const std::string tree = (dir / "tree").string();
  FileHooks hooks;
  hooks.listed = [&](const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    if (name == "d.txt") return;
    ::unlink(path.c_str());
    if (name == "a.txt") ::mkfifo(path.c_str(), 0644);
    if (name == "b.txt") ::symlink("/dev/zero", path.c_str());
    if (name == "c.txt") ::mkdir(path.c_str(), 0755);
  };
  SearchFilesArgs args;
  args.path = tree;
  args.query = "hit";
  auto found = search_files(args, hooks);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->matches.size(), 1u);
  EXPECT_EQ(found->matches[0].file_path.view(), tree + "/d.txt");

  for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::filesystem::remove((dir / "tree" / name));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) dir.write(std::string("tree/") + name, "hit\n");
  ReplaceInFilesArgs replace;
  replace.path = tree;
  replace.query = "hit";
  replace.replacement = "done";
  auto replaced = replace_in_files(replace, hooks);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->replaced_count, 1u);
  std::map<std::string, std::string> failed;
  for (const auto& f : replaced->failed) failed[f.path.substr(tree.size() + 1)] = f.error;
  EXPECT_EQ(failed, (std::map<std::string, std::string>{{"a.txt", "not a regular file"},
                                                        {"b.txt", "Too many levels of symbolic links (os error 40)"},
                                                        {"c.txt", "Is a directory (os error 21)"}}));
  EXPECT_EQ(testing::read_text(dir / "tree/d.txt"), "done\n");
}

// The limit cuts the answer at the same place in every run: the first matches in file-list
// order, although a slow first file lets the other workers run far ahead.
TEST(SearchFilesRaces, TheLimitCutsInFileListOrder) {
  TempDir dir;
  std::string slow;
  for (int i = 0; i < 200000; ++i) slow += i % 1000 == 999 ? "hit here\n" : "nothing of interest on this line\n";
  dir.write("tree/a/slow.txt", slow);
  for (int i = 0; i < 400; ++i) dir.write("tree/b/f" + std::to_string(i) + ".txt", "hit\nhit\n");
  SearchFilesArgs args;
  args.path = (dir / "tree").string();
  args.query = "hit";
  args.max_results = UINT64_MAX;
  auto all = search_files(args);
  ASSERT_TRUE(all);
  auto listed = collect_files(args.path, "", {}, "");
  ASSERT_EQ(all->total_count, 200u + 800u);

  struct Case {
    std::uint64_t max;
    bool truncated;
  };
  for (const Case& c : {Case{150, true}, Case{500, true}, Case{999, true}, Case{1000, false}}) {
    args.max_results = c.max;
    for (int run = 0; run < 3; ++run) {
      auto r = search_files(args);
      ASSERT_TRUE(r);
      ASSERT_EQ(r->total_count, std::min<std::uint64_t>(c.max, 1000)) << c.max;
      for (std::size_t i = 0; i < r->matches.size(); ++i) {
        ASSERT_EQ(r->matches[i].file_path.view(), all->matches[i].file_path.view()) << c.max << " at " << i;
        ASSERT_EQ(r->matches[i].line, all->matches[i].line) << c.max << " at " << i;
      }
      EXPECT_EQ(r->truncated, c.truncated) << c.max;
    }
  }

  // The last kept match ends its file, and another file is listed after it: truncated.
  TempDir two;
  two.write("x/1.txt", "hit\nhit\n");
  two.write("x/2.txt", "none\n");
  args.path = (two / "x").string();
  args.max_results = 2;
  auto r = search_files(args);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->total_count, 2u);
  EXPECT_TRUE(r->truncated);
}

// Large files are searched in pieces: lines across the pieces' edges, a line longer than a
// piece and the line numbers after them come out as from a whole read; files above the bound
// are not searched at all.
TEST(SearchLargeFiles, InPiecesAndUpToTheSizeBound) {
  TempDir dir;
  std::string text = "\xEF\xBB\xBF";
  std::vector<std::pair<std::uint64_t, std::string>> expected;  // line, text
  std::uint64_t line = 1;
  auto add = [&](const std::string& l, bool hit, std::string shown = {}) {
    text += l + "\n";
    if (hit) expected.emplace_back(line, shown.empty() ? l : shown);
    ++line;
  };
  for (int i = 0; i < 300000; ++i)
    add(i % 7919 == 0 ? "a hit " + std::to_string(i) : "padding " + std::to_string(i), i % 7919 == 0);
  // Shown as a window of the line up to its end.
  add(std::string(3 << 20, 'z') + " hit", true, std::string(47, 'z') + " hit");
  for (int i = 0; i < 1000; ++i) add(i == 999 ? "last hit" : "tail", i == 999);
  const std::string file = dir.write("big/text.txt", text).string();
  sparse_file(dir, "big/huge.txt", "hit\n", kSearchedFileLimit + 1);

  SearchFilesArgs args;
  args.path = (dir / "big").string();
  args.query = "hit";
  args.case_sensitive = true;
  args.max_results = UINT64_MAX;
  auto r = search_files(args);
  ASSERT_TRUE(r);
  std::vector<std::pair<std::uint64_t, std::string>> got;
  for (const auto& m : r->matches) {
    EXPECT_EQ(m.file_path.view(), file);
    got.emplace_back(m.line, std::string(m.text.view()));
  }
  EXPECT_EQ(got, expected);

  auto one = search_in_file({file, "hit", false, true, false});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->matches.size(), expected.size());
  EXPECT_EQ(one->matches.back().line, expected.back().first);
}

// A file whose search stopped at a limit is named with the reason, by both searches and as the
// count before a replacement names it: one where the engine gives up on a line (the line after
// it would match, but is never reached), and one above the size bound, which is not read at all.
TEST(SearchLimits, FilesStoppedAtALimitAreNamedAsTheCountNamesThem) {
  TempDir dir;
  const std::string pattern = "(x+x+)+y";
  const std::string stuck = dir.write("tree/a.txt", std::string(40, 'x') + "!y\nxxy\n").string();
  const std::string whole = dir.write("tree/b.txt", "xxy\n").string();
  const std::string huge = sparse_file(dir, "tree/huge.txt", "xxy\n", kSearchedFileLimit + 1);
  const std::string tree = (dir / "tree").string();

  SearchFilesArgs args;
  args.path = tree;
  args.query = pattern;
  args.regex = true;
  args.case_sensitive = true;
  auto found = search_files(args);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->matches.size(), 1u);
  EXPECT_EQ(found->matches[0].file_path.view(), whole);
  EXPECT_FALSE(found->truncated);
  std::map<std::string, std::string> stopped;
  for (const auto& f : found->incomplete) stopped[f.path] = f.error;
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_FALSE(stopped[stuck].empty());
  EXPECT_EQ(stopped[huge], "File size 268435457 bytes exceeds limit 268435456 bytes");

  auto in_file = search_in_file({stuck, pattern, true, true, false});
  ASSERT_TRUE(in_file);
  EXPECT_TRUE(in_file->matches.empty());
  ASSERT_EQ(in_file->incomplete.size(), 1u);
  EXPECT_EQ(in_file->incomplete[0].path, stuck);
  EXPECT_EQ(in_file->incomplete[0].error, stopped[stuck]);

  ReplaceInFilesArgs count;
  count.path = tree;
  count.query = pattern;
  count.regex = true;
  count.case_sensitive = true;
  auto counted = count_replacements(count);
  ASSERT_TRUE(counted);
  std::map<std::string, std::string> failed;
  for (const auto& f : counted->failed) failed[f.path] = f.error;
  EXPECT_EQ(failed, stopped);
  EXPECT_EQ(counted->replaced_count, found->total_count);

  // Past the result limit nothing is known about a file, and nothing is said about it.
  args.path = stuck;
  args.max_results = 0;
  auto cut = search_files(args);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->truncated);
  EXPECT_TRUE(cut->incomplete.empty());
}

}  // namespace
}  // namespace velto
