#include "search_module/replace.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "../fs/fs_test_support.hpp"
#include "search_module/search.hpp"
#include "test_support.hpp"

namespace velto {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;

// Permission bits do not stop root; run the write as an ordinary user so they count.
class AsOrdinaryUser {
 public:
  explicit AsOrdinaryUser(const fs::path& tree) {
    if (::geteuid() != 0) return;
    constexpr uid_t kNobody = 65534;
    for (const auto& e : fs::recursive_directory_iterator(tree)) (void)::lchown(e.path().c_str(), kNobody, kNobody);
    (void)::lchown(tree.c_str(), kNobody, kNobody);
    switched_ = ::seteuid(kNobody) == 0;
  }
  ~AsOrdinaryUser() {
    if (switched_) (void)::seteuid(0);
  }

 private:
  bool switched_ = false;
};

ReplaceInFilesArgs args_for(const fs::path& path, std::string query, std::string replacement, bool regex = false) {
  ReplaceInFilesArgs a;
  a.path = path.string();
  a.query = std::move(query);
  a.replacement = std::move(replacement);
  a.regex = regex;
  a.case_sensitive = true;
  return a;
}

TEST(ReplaceInFiles, EdgeCases) {
  struct Case {
    std::string name, content, query;
    bool regex;
    std::string replacement, expected;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {"empty replacement removes", "foo bar foo\n", "foo", false, "", " bar \n", 2},
      {"no group references", "foo\n", "(o)", true, "$1\\1", "f$1\\1$1\\1\n", 2},
      {"empty matches are never replaced", "aab\n", "a*", true, "X", "Xb\n", 1},
      {"only empty matches change nothing", "bbb\n", "x*", true, "X", "bbb\n", 0},
      {"an empty query changes nothing", "abc\n", "", false, "X", "abc\n", 0},
      {"line ends kept", "one\r\ntwo\r\n", "o", false, "0", "0ne\r\ntw0\r\n", 2},
      {"a line feed in the replacement is inserted as is", "a-b-c\n", "-", false, "\n", "a\nb\nc\n", 2},
      {"bytes outside matches come back unchanged", "\u00e9\u20ac\r\nfoo \x01\x7f\n\t", "foo", false, "bar",
       "\u00e9\u20ac\r\nbar \x01\x7f\n\t", 1},
      {"a query naming the line feed joins lines", "a \nb\n", "\\s*\\n", true, " ", "a b ", 2},
      {"white space stops at the line feed", "a \nb\n", "\\s+", true, "_", "a_\nb\n", 1},
      {"a line without a line feed", "xx", "x", false, "yy", "yyyy", 2},
      {"case ignored", "Foo fOO\n", "(?i)foo", true, "x", "x x\n", 2},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path file = dir.write("f.txt", c.content);
    // The count asked for before a replacement names exactly what it changes, and writes nothing.
    auto counted = count_replacements(args_for(dir.path(), c.query, c.replacement, c.regex));
    ASSERT_TRUE(counted) << c.name;
    EXPECT_EQ(counted->replaced_count, c.count) << c.name;
    EXPECT_EQ(counted->file_count, c.count ? 1u : 0u) << c.name;
    EXPECT_EQ(read_text(file), c.content) << c.name << ": the count wrote the file";
    auto r = replace_in_files(args_for(dir.path(), c.query, c.replacement, c.regex));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->replaced_count, c.count) << c.name;
    EXPECT_EQ(r->file_count, c.count ? 1u : 0u) << c.name;
    EXPECT_TRUE(r->failed.empty()) << c.name;
    EXPECT_EQ(read_text(file), c.expected) << c.name;
    std::size_t entries = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    EXPECT_EQ(entries, 1u) << c.name << ": a temporary file was left behind";
  }
}

// The search stops at its limit; the count before a replacement does not, and agrees with it.
TEST(ReplaceInFiles, CountSeesPastTheSearchLimit) {
  TempDir dir;
  for (int i = 0; i < 300; ++i) dir.write("f" + std::to_string(i) + ".txt", "foo foo\nbar\nfoo\nfoo\n");
  SearchFilesArgs search;
  search.path = dir.path().string();
  search.query = "foo";
  search.max_results = 500;
  auto found = search_files(search);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->total_count, 500u);
  EXPECT_TRUE(found->truncated);

  auto counted = count_replacements(args_for(dir.path(), "foo", "baz"));
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->replaced_count, 1200u);
  EXPECT_EQ(counted->file_count, 300u);
  EXPECT_EQ(read_text(dir / "f7.txt"), "foo foo\nbar\nfoo\nfoo\n");
  auto replaced = replace_in_files(args_for(dir.path(), "foo", "baz"));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->replaced_count, counted->replaced_count);
  EXPECT_EQ(replaced->file_count, counted->file_count);
}

TEST(ReplaceInFiles, RefusalsTouchNothing) {
  TempDir dir;
  fs::path file = dir.write("f.txt", "foo\n");
  auto nul = replace_in_files(args_for(dir.path(), "foo", std::string("a\0b", 3)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().key, "REPLACEMENT_HAS_NUL");

  auto bad = replace_in_files(args_for(dir.path(), "(", "x", true));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display().rfind("Invalid argument: Invalid regex: ", 0), 0u);

  auto missing = replace_in_files(args_for(dir.path() / "gone", "foo", "x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Not found: " + (dir.path() / "gone").string());
  EXPECT_EQ(read_text(file), "foo\n");
}

TEST(ReplaceInFiles, ReadOnlyFileFailsWhileTheOtherChanges) {
  TempDir dir;
  fs::path locked = dir.write("locked.txt", "foo\n");
  fs::path open = dir.write("open.txt", "foo foo\n");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(open, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Result<ReplaceResult, AppError> r = AppError::io_text("not run");
  {
    AsOrdinaryUser user(dir.path());
    r = replace_in_files(args_for(dir.path(), "foo", "bar"));
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(r->replaced_count, 2u);
  EXPECT_EQ(r->file_count, 1u);
  ASSERT_EQ(r->failed.size(), 1u);
  EXPECT_EQ(r->failed[0].path, locked.string());
  EXPECT_EQ(r->failed[0].error, "Permission denied (os error 13)");
  EXPECT_EQ(read_text(locked), "foo\n");
  EXPECT_EQ(read_text(open), "bar bar\n");
  // The new content came by rename and kept the file's mode.
  EXPECT_EQ(fs::status(open).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The new content is never written in place: when no file can be made beside the target, the
// target is listed as failed and keeps every byte.
TEST(ReplaceInFiles, FolderRefusingTheTemporaryFileLeavesTheFileWhole) {
  TempDir dir;
  fs::path file = dir.write("sealed/f.txt", "foo\n");
  fs::permissions(dir.path() / "sealed", fs::perms::owner_read | fs::perms::owner_exec);
  Result<ReplaceResult, AppError> r = AppError::io_text("not run");
  {
    AsOrdinaryUser user(dir.path());
    r = replace_in_files(args_for(dir.path(), "foo", "bar"));
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(r->replaced_count, 0u);
  ASSERT_EQ(r->failed.size(), 1u);
  EXPECT_EQ(r->failed[0].error, "Permission denied (os error 13); the file is unchanged");
  EXPECT_EQ(read_text(file), "foo\n");
}

std::string utf16le(std::string_view ascii) {
  std::string out = "\xff\xfe";
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// Replace changes exactly what search shows, in the same files: the answer to search is what
// the confirmation counts, so it is what happens. Text forms are written back as they came;
// files that are not valid text keep their matches and are named.
TEST(ReplaceInFiles, ChangesExactlyWhatSearchShows) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"plain.txt", "foo foo\nbar\nfoo\n"},
      {"crlf.txt", "foo\r\nfoo\r\n"},
      {"bom8.txt",
       "\xef\xbb\xbf"
       "foo\n"},
      {"utf16.txt", utf16le("a foo\nfoo\n")},
      {"not-utf8-first.txt", "foo \xff\nfoo\n"},
      {"not-utf8-later.txt", "foo\nfoo \xff\nfoo\n"},
      {"none.txt", "nothing\n"},
  };
  for (const auto& [name, content] : files) dir.write("w/" + name, content);
  // Opened through a link to the folder, as a workspace can be.
  fs::create_directory_symlink(dir / "w", dir / "link");

  SearchFilesArgs search;
  search.path = (dir / "link").string();
  search.query = "foo";
  search.case_sensitive = true;
  search.max_results = 10000;
  auto shown = search_files(search);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->total_count, 13u);

  auto r = replace_in_files(args_for(dir / "link", "foo", "quux"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->failed.empty());
  EXPECT_EQ(r->replaced_count, 8u);
  EXPECT_EQ(r->file_count, 4u);
  std::map<std::string, std::uint64_t> skipped;
  for (const auto& f : r->skipped) {
    EXPECT_EQ(f.reason, SkipReason::NotText) << f.path;
    skipped[fs::path(f.path).filename().string()] = f.count;
  }
  EXPECT_EQ(skipped, (std::map<std::string, std::uint64_t>{{"not-utf8-first.txt", 2}, {"not-utf8-later.txt", 3}}));
  EXPECT_EQ(r->file_count + r->skipped.size(), shown->file_count);

  const std::map<std::string, std::string> after = {
      {"plain.txt", "quux quux\nbar\nquux\n"},
      {"crlf.txt", "quux\r\nquux\r\n"},
      {"bom8.txt",
       "\xef\xbb\xbf"
       "quux\n"},
      {"utf16.txt", utf16le("a quux\nquux\n")},
      {"not-utf8-first.txt", "foo \xff\nfoo\n"},
      {"not-utf8-later.txt", "foo\nfoo \xff\nfoo\n"},
      {"none.txt", "nothing\n"},
  };
  for (const auto& [name, content] : after) EXPECT_EQ(read_text(dir / "w" / name), content) << name;
}

// A file that another program changes between our read and our write is read and done again
// once; one that keeps changing is left as the other program made it, and listed.
TEST(ReplaceInFiles, AConcurrentChangeIsNeverLost) {
  struct Case {
    int appends;  // how many of our writes find the file changed
    std::string content;
    std::uint64_t count;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {1, "bar\nbar 1\n", 2, ""},
      {2, "foo\nfoo 1\nfoo 2\n", 0, "changed while replacing"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path file = dir.write("f.txt", "foo\n");
    int appended = 0;
    FileHooks hooks;
    hooks.before_write = [&](const std::string& path) {
      if (appended == c.appends) return;
      ++appended;
      std::ofstream(path, std::ios::app) << "foo " << appended << "\n";
    };
    auto r = replace_in_files(args_for(dir.path(), "foo", "bar"), hooks);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->replaced_count, c.count) << c.appends;
    EXPECT_EQ(read_text(file), c.content) << c.appends;
    if (c.failure.empty()) {
      EXPECT_TRUE(r->failed.empty());
    } else {
      ASSERT_EQ(r->failed.size(), 1u);
      EXPECT_EQ(r->failed[0].error, c.failure);
    }
    EXPECT_EQ(testing::names_in(dir.path()), std::set<std::string>{"f.txt"}) << "a temporary file was left behind";
  }
}

// A program that opened the file for appending before the new content took its place writes
// into the replaced file; what it wrote there is carried over into the new one.
TEST(ReplaceInFiles, LinesAppendedToTheReplacedFileAreCarriedOver) {
  TempDir dir;
  fs::path file = dir.write("log.txt", "foo\n");
  int late_writer = -1;
  FileHooks hooks;
  hooks.before_write = [&](const std::string& path) { late_writer = ::open(path.c_str(), O_WRONLY | O_APPEND); };
  hooks.after_write = [&](const std::string&) {
    ASSERT_EQ(::write(late_writer, "late foo\n", 9), 9);
    ::close(late_writer);
  };
  auto r = replace_in_files(args_for(dir.path(), "foo", "bar"), hooks);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->replaced_count, 1u);
  EXPECT_TRUE(r->failed.empty());
  EXPECT_EQ(read_text(file), "bar\nlate foo\n");
}

// Files above the bound are listed as failed without being read; the others are changed, and
// the answer counts exactly those.
TEST(ReplaceInFiles, FilesAboveTheBoundFailUnread) {
  TempDir dir;
  fs::path small = dir.write("small.txt", "foo\n");
  fs::path huge = dir.write("huge.txt", "foo\n");
  fs::resize_file(huge, kSearchedFileLimit + 1);
  auto r = replace_in_files(args_for(dir.path(), "foo", "bar"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->replaced_count, 1u);
  EXPECT_EQ(r->file_count, 1u);
  ASSERT_EQ(r->failed.size(), 1u);
  EXPECT_EQ(r->failed[0].path, huge.string());
  EXPECT_EQ(r->failed[0].error, "File size 268435457 bytes exceeds limit 268435456 bytes");
  EXPECT_EQ(read_text(small), "bar\n");
  std::ifstream in(huge, std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  EXPECT_EQ(head, "foo\n");
}

// The start of a TrueType font: its table directory, then a `post` table whose glyph names are
// length-prefixed; one of them is circlemultiply.
std::string truetype_like_font() {
  std::string font("\x00\x01\x00\x00\x00\x02\x00\x20\x00\x01\x00\x00", 12);
  font += std::string("post\x5a\x3c\x11\x02\x00\x00\x00\x2c\x00\x00\x00\x30", 16);
  font += std::string("glyf\x00\x00\x00\x00\x00\x00\x00\x5c\x00\x00\x00\x04", 16);
  font += std::string("\x00\x02\x00\x00\x00\x00\x00\x00\x00\x03\x01\x02", 12);
  font +=
      "\x0e"
      "circlemultiply"
      "\x0b"
      "arrowright";
  font += std::string("\x00\x00\x00\x00", 4);
  return font;
}

// A binary file is never written, and neither is one that is not valid text: each is named
// apart, by the count before the replacement and by the replacement, while the search still
// lists its matches.
TEST(ReplaceInFiles, BinaryAndNotTextFilesAreLeftUnchangedAndNamed) {
  TempDir dir;
  const std::string font = truetype_like_font();
  const fs::path font_file = dir.write("fonts/symbols.ttf", font);
  const fs::path notes = dir.write("notes.txt", "multiply the values\n");
  const fs::path latin1 = dir.write("latin1.txt", "caf\xe9 multiply here\nmultiply again\n");
  const fs::path late_nul = dir.write("late-nul.txt", std::string(9000, 'x') + "\n" + std::string("\0multiply\n", 10));

  SearchFilesArgs search;
  search.path = dir.path().string();
  search.query = "multiply";
  auto found = search_files(search);
  ASSERT_TRUE(found);
  std::map<std::string, std::uint64_t> listed;
  for (const auto& m : found->matches) ++listed[fs::path(m.file_path.view()).filename().string()];
  EXPECT_EQ(listed, (std::map<std::string, std::uint64_t>{
                        {"symbols.ttf", 1}, {"notes.txt", 1}, {"latin1.txt", 2}, {"late-nul.txt", 1}}));

  // The count, then the replacement of what it counted.
  auto args = args_for(dir.path(), "multiply", "times");
  for (bool write : {false, true}) {
    auto r = write ? replace_in_files(args) : count_replacements(args);
    if (!write && r) {
      args.counted_files.emplace();
      for (const auto& f : r->files) args.counted_files->push_back({f.path, f.stamp});
    }
    ASSERT_TRUE(r) << write;
    EXPECT_EQ(r->replaced_count, 2u) << write;
    EXPECT_EQ(r->file_count, 2u) << write;
    std::map<std::string, std::uint64_t> changed;
    for (const auto& f : r->files) changed[f.path] = f.count;
    EXPECT_EQ(changed, (std::map<std::string, std::uint64_t>{{notes.string(), 1}, {late_nul.string(), 1}})) << write;
    std::map<std::string, std::pair<SkipReason, std::uint64_t>> skipped;
    for (const auto& f : r->skipped) skipped[f.path] = {f.reason, f.count};
    EXPECT_EQ(skipped, (std::map<std::string, std::pair<SkipReason, std::uint64_t>>{
                           {font_file.string(), {SkipReason::Binary, 1}}, {latin1.string(), {SkipReason::NotText, 2}}}))
        << write;
    EXPECT_TRUE(r->failed.empty()) << write;
  }
  EXPECT_EQ(read_text(font_file), font);
  EXPECT_EQ(read_text(latin1), "caf\xe9 multiply here\nmultiply again\n");
  EXPECT_EQ(read_text(notes), "times the values\n");
  EXPECT_EQ(read_text(late_nul), std::string(9000, 'x') + "\n" + std::string("\0times\n", 7));
}

// The user agrees to what the count showed. Counted 5 in 2 files; then 2 matches are appended to
// one and a new file with a match is made before the answer: nothing is written and the answer
// names both files. Counted again, the replacement changes what that count showed.
TEST(ReplaceInFiles, FilesChangedSinceTheCountStopTheReplacementBeforeAnyWrite) {
  TempDir dir;
  const fs::path a = dir.write("a.txt", "foo foo\nfoo\n");
  const fs::path b = dir.write("b.txt", "foo\nbar foo\n");
  auto args = args_for(dir.path(), "foo", "baz");
  auto counted = count_replacements(args);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->replaced_count, 5u);
  EXPECT_EQ(counted->file_count, 2u);
  std::vector<CountedFile> agreed;
  for (const auto& f : counted->files) agreed.push_back({f.path, f.stamp});

  std::ofstream(b, std::ios::app) << "foo foo\n";
  const fs::path c = dir.write("c.txt", "a new foo\n");
  args.counted_files = agreed;
  auto stopped = replace_in_files(args);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->replaced_count, 0u);
  EXPECT_EQ(stopped->file_count, 0u);
  EXPECT_EQ(std::set<std::string>(stopped->changed_since_count.begin(), stopped->changed_since_count.end()),
            (std::set<std::string>{b.string(), c.string()}));
  EXPECT_EQ(read_text(a), "foo foo\nfoo\n");
  EXPECT_EQ(read_text(b), "foo\nbar foo\nfoo foo\n");
  EXPECT_EQ(read_text(c), "a new foo\n");

  // A counted file that is gone stops it as well.
  std::vector<CountedFile> with_gone = agreed;
  with_gone.push_back({(dir / "gone.txt").string(), "0:0:0:0.0:0.0"});
  args.counted_files = with_gone;
  args.query = "nothing matches this";
  auto gone = replace_in_files(args);
  ASSERT_TRUE(gone);
  EXPECT_NE(std::find(gone->changed_since_count.begin(), gone->changed_since_count.end(), (dir / "gone.txt").string()),
            gone->changed_since_count.end());

  args.query = "foo";
  args.counted_files.reset();
  auto again = count_replacements(args);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->replaced_count, 8u);
  EXPECT_EQ(again->file_count, 3u);
  agreed.clear();
  for (const auto& f : again->files) agreed.push_back({f.path, f.stamp});
  args.counted_files = agreed;
  auto done = replace_in_files(args);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->changed_since_count.empty());
  EXPECT_EQ(done->replaced_count, 8u);
  EXPECT_EQ(done->file_count, 3u);
  EXPECT_EQ(read_text(b), "baz\nbar baz\nbaz baz\n");
  EXPECT_EQ(read_text(c), "a new baz\n");
}

}  // namespace
}  // namespace velto
