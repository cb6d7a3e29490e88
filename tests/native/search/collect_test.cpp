#include "search_module/collect.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "fs_module/flat_listing.hpp"
#include "ipc/utf8.hpp"
#include "search_module/replace.hpp"
#include "search_module/search.hpp"
#include "test_support.hpp"

namespace velto {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

TEST(ParseExtensionList, TrimsLowersAndDropsDots) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {" .TS, Vue  ,,..md", {"ts", "vue", "md"}},
      {"", {}},
      {"\xe3\x80\x80.\xc3\x84"
       "BC\xc2\xa0,TS,ts",
       {"\xc3\xa4"
        "bc",
        "ts", "ts"}},  // Unicode space and case; duplicates kept
      {" , ., ..", {}},
      {"tar.gz", {"tar.gz"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_extension_list(c.text), c.expected) << c.text;
}

class CollectFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path().string() + "/root";
    for (const char* rel : {"root/a.txt", "root/.hidden.txt", "root/.git/config", "root/sub/b.ts", "root/sub/deep/c.TS",
                            "root/ex/d.txt", "root/ex-tra/e.txt", "root/Ex/f.txt", "root/noext", "root/name.",
                            "root/arch.tar.gz", "root/latin1-\xe9.txt", "root/sub/\xff/g.txt"})
      dir.write(rel, "x\n");
    fs::create_directory_symlink(root + "/sub", root + "/link_dir");
    fs::create_symlink(root + "/a.txt", root + "/link_file");
    fs::create_directory_symlink(root + "/sub", dir.path() / "root_link_dir");
    fs::create_symlink(root + "/a.txt", dir.path() / "root_link_file");
  }

  std::vector<std::string> collect(const std::string& path, const std::string& search_path,
                                   const std::vector<std::string>& excluded, const std::string& ext) {
    auto files = collect_files(path, search_path, excluded, ext);
    for (auto& f : files) f = f.substr(dir.path().string().size() + 1);
    return files;
  }

  TempDir dir;
  std::string root;
};

TEST_F(CollectFiles, WalkSkipsHiddenAndLinksAndAppliesFilters) {
  struct Case {
    std::string name, path, search_path;
    std::vector<std::string> excluded;
    std::string ext;
    std::vector<std::string> expected;  // in any order
  };
  const std::string top = dir.path().string();
  // Names that are not UTF-8 (the file and the folder) are never listed.
  const std::vector<Case> cases = {
      {"everything",
       root,
       "",
       {},
       "",
       {"root/a.txt", "root/sub/b.ts", "root/sub/deep/c.TS", "root/ex/d.txt", "root/ex-tra/e.txt", "root/Ex/f.txt",
        "root/noext", "root/name.", "root/arch.tar.gz"}},
      {"excluded folder, not its sibling with a longer name, not other case",
       root,
       "",
       {root + "/ex"},
       "",
       {"root/a.txt", "root/sub/b.ts", "root/sub/deep/c.TS", "root/ex-tra/e.txt", "root/Ex/f.txt", "root/noext",
        "root/name.", "root/arch.tar.gz"}},
      {"same path by components",
       root,
       "",
       {root + "//a.txt", root + "/./noext/"},
       "txt",
       {"root/ex/d.txt", "root/ex-tra/e.txt", "root/Ex/f.txt"}},
      {"extensions ignore case", root, "", {}, " TS ,gz", {"root/sub/b.ts", "root/sub/deep/c.TS", "root/arch.tar.gz"}},
      {"an extension never holds a dot", root, "", {}, "tar.gz", {}},
      {"search path below the folder", root, "sub", {}, "", {"root/sub/b.ts", "root/sub/deep/c.TS"}},
      {"absolute search path replaces the folder", top, root + "/ex", {}, "", {"root/ex/d.txt"}},
      {"missing search path", root, "nothing", {}, "", {}},
      {"a file root", root + "/a.txt", "", {}, "", {"root/a.txt"}},
      {"a file root still filtered", root + "/a.txt", "", {}, "md", {}},
      {"a root linking to a file", top + "/root_link_file", "", {}, "", {"root_link_file"}},
      {"a root linking to a folder is walked, links below it are not",
       top + "/root_link_dir",
       "",
       {},
       "",
       {"root_link_dir/b.ts", "root_link_dir/deep/c.TS"}},
      {"a hidden root is walked", root + "/.git", "", {}, "", {"root/.git/config"}},
  };
  for (const auto& c : cases) {
    auto got = collect(c.path, c.search_path, c.excluded, c.ext);
    auto want = c.expected;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.name;
  }
}

// An excluded path leaves out what it names and what lies inside it, and nothing beside it whose
// name merely begins the same way: the same for the search, the count before a replacement, the
// replacement itself and the flat file list.
TEST(ExcludedPaths, LeaveOutThePathAndWhatIsInsideItOnly) {
  const std::vector<std::string> all = {"a/f.txt", "a/b/f.txt", "a.b/f.txt", "ab/f.txt", "a_file.txt"};
  struct Case {
    std::string excluded;  // relative to the folder
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"a", {"a.b/f.txt", "ab/f.txt", "a_file.txt"}},
      {"a/", {"a.b/f.txt", "ab/f.txt", "a_file.txt"}},
      {"a//", {"a.b/f.txt", "ab/f.txt", "a_file.txt"}},
      {"./a", {"a.b/f.txt", "ab/f.txt", "a_file.txt"}},
      {"a/b", {"a/f.txt", "a.b/f.txt", "ab/f.txt", "a_file.txt"}},
      {"a/b/", {"a/f.txt", "a.b/f.txt", "ab/f.txt", "a_file.txt"}},
      {"a.b", {"a/f.txt", "a/b/f.txt", "ab/f.txt", "a_file.txt"}},
      {"a_file.txt", {"a/f.txt", "a/b/f.txt", "a.b/f.txt", "ab/f.txt"}},
      {"a_file.txt/", {"a/f.txt", "a/b/f.txt", "a.b/f.txt", "ab/f.txt"}},
      {"a_", all},
      {"a/f", all},
      {"", all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("excluded \"" + c.excluded + "\"");
    TempDir dir;
    for (const auto& rel : all) dir.write(rel, "needle\n");
    const std::string top = dir.path().string();
    const std::vector<std::string> excluded = {c.excluded.empty() ? "" : top + "/" + c.excluded};
    std::set<std::string> want(c.kept.begin(), c.kept.end());
    auto relative = [&](std::string_view path) { return std::string(path.substr(top.size() + 1)); };

    std::set<std::string> listed;
    for (const auto& f : collect_files(top, "", excluded, "")) listed.insert(relative(f));
    EXPECT_EQ(listed, want) << "collect_files";

    auto flat = fs_ops::list_all_files(top, {false, excluded});
    ASSERT_TRUE(flat);
    std::set<std::string> flat_files;
    for (const auto& e : *flat) flat_files.insert(relative(e.path));
    EXPECT_EQ(flat_files, want) << "list_all_files";

    SearchFilesArgs search;
    search.path = top;
    search.query = "needle";
    search.excluded_paths = excluded;
    auto found = search_files(search);
    ASSERT_TRUE(found);
    std::set<std::string> found_files;
    for (const auto& m : found->matches) found_files.insert(relative(m.file_path.view()));
    EXPECT_EQ(found_files, want) << "search_files";

    ReplaceInFilesArgs replace;
    replace.path = top;
    replace.query = "needle";
    replace.replacement = "pin";
    replace.excluded_paths = excluded;
    auto counted = count_replacements(replace);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->file_count, want.size()) << "count_replacements";
    EXPECT_EQ(counted->replaced_count, want.size()) << "count_replacements";
    auto replaced = replace_in_files(replace);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->file_count, counted->file_count) << "replace_in_files";
    EXPECT_EQ(replaced->replaced_count, counted->replaced_count) << "replace_in_files";
    for (const auto& rel : all) EXPECT_EQ(testing::read_text(dir / rel), want.count(rel) ? "pin\n" : "needle\n") << rel;
  }
}

// Depth first in directory order: a folder's whole subtree comes where the folder is listed.
TEST_F(CollectFiles, OrderIsDepthFirstInDirectoryOrder) {
  std::vector<std::string> expected;
  std::function<void(const fs::path&)> walk = [&](const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder)) {  // readdir order as well
      std::string name = e.path().filename().string();
      if (name[0] == '.' || e.is_symlink() || !is_valid_utf8(name)) continue;
      if (e.is_directory())
        walk(e.path());
      else
        expected.push_back(e.path().string());
    }
  };
  walk(root);
  EXPECT_EQ(collect_files(root, "", {}, ""), expected);
}

}  // namespace
}  // namespace velto
