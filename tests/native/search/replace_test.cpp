#include "search_module/replace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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
      {"bytes outside matches come back unchanged", std::string("\xff\xfe foo \x80\0\n", 10), "foo", false, "bar",
       std::string("\xff\xfe bar \x80\0\n", 10), 1},
      {"a query matching the line feed joins lines", "a \nb\n", "\\s+", true, " ", "a b ", 2},
      {"a line without a line feed", "xx", "x", false, "yy", "yyyy", 2},
      {"case ignored", "Foo fOO\n", "(?i)foo", true, "x", "x x\n", 2},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path file = dir.write("f.txt", c.content);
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

TEST(ReplaceInFiles, RefusalsTouchNothing) {
  TempDir dir;
  fs::path file = dir.write("f.txt", "foo\n");
  auto nul = replace_in_files(args_for(dir.path(), "foo", std::string("a\0b", 3)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().display(), "Invalid argument: 替换文本不能包含 null 字符");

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
  EXPECT_EQ(r->failed[0].error, "Permission denied (os error 13)");
  EXPECT_EQ(read_text(file), "foo\n");
}

}  // namespace
}  // namespace velto
