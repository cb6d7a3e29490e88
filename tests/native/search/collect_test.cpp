#include "search_module/collect.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "ipc/utf8.hpp"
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
      {"excluded folder and its sibling prefix, not other case",
       root,
       "",
       {root + "/ex"},
       "",
       {"root/a.txt", "root/sub/b.ts", "root/sub/deep/c.TS", "root/Ex/f.txt", "root/noext", "root/name.",
        "root/arch.tar.gz"}},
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
