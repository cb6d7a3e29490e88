/*
 * Checks how folder trees are listed, described and searched, mostly through the commands a
 * TestApp answers and once through build_tree directly. Tests lay out real files in a TempDir, so
 * names, sizes, links and permissions come from the file system, then compare the JSON that comes
 * back. Two of them also capture log output, which depends on the capture being in place before
 * the commands run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <filesystem>

#include "fs_module/file_tree.hpp"
#include "fs_test_support.hpp"
#include "log_capture.hpp"
#include "test_support.hpp"

namespace velto {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestApp;

// Keeps the order of the nodes, so comparing the result with a vector checks sorting as well as
// membership.
std::vector<std::string> names(const Json& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n["name"].get<std::string>());
  return out;
}

// The result refers into `nodes`, so the caller's Json has to outlive it.
const Json& node_named(const Json& nodes, const std::string& name) {
  for (const auto& n : nodes)
    if (n["name"] == name) return n;
  // Static because a reference is returned: the null node must still exist after the call. The
  // failure is recorded without stopping the test here.
  static const Json none;
  ADD_FAILURE() << "no node " << name;
  return none;
}

// b.txt, A.txt, the folders src and Docs, tool folders, a link to a folder and a locked folder.
struct TreeFixture {
  TempDir dir;
  TreeFixture() {
    dir.write("b.txt", "bb");
    dir.write("A.txt", "a");
    dir.write("src/main.ts", "x");
    dir.write("src/lib/util.ts", "y");
    dir.write("Docs/readme.md", "r");
    for (const char* tool : {".git/HEAD", ".vscode/settings.json", ".next/x", "node_modules/x/i.js", "dist/a.js",
                             ".GIT/x", "locked/secret.txt"})
      dir.write(tool, "t");
    fs::create_directory_symlink(dir / "src", dir / "link_to_src");
    // Comes last, since secret.txt could not be written into the folder once it has no
    // permissions. Root ignores these bits, so a test that relies on the lock has to drop
    // privileges.
    fs::permissions(dir / "locked", fs::perms::none);
  }
  std::string root() const { return dir.path().string(); }
};

// The order is by byte within each group, so "Docs" sorts before "dist". The names left out match
// by exact case: .git, .vscode and .next are missing while .GIT, dist and node_modules stay.
TEST(FileTree, ListsFoldersFirstByteOrderWithoutToolFoldersOrLinkedFolders) {
  TreeFixture f;
  TestApp app;
  Json one = app.invoke("read_dir", {{"path", f.root()}});
  ASSERT_TRUE(one["ok"]) << one;
  EXPECT_EQ(names(one["data"]), (std::vector<std::string>{".GIT", "Docs", "dist", "locked", "node_modules", "src",
                                                          "A.txt", "b.txt", "link_to_src"}));
  // A link to a folder is listed as a file: it sorts among the files, has a size and cannot be
  // expanded.
  const Json& link = node_named(one["data"], "link_to_src");
  EXPECT_FALSE(link["is_dir"]);
  EXPECT_TRUE(link["children"].is_null());
  EXPECT_TRUE(link["size"].is_number());
  const Json& b = node_named(one["data"], "b.txt");
  // Compares the serialized text of the whole node, so an extra or missing field fails too.
  // `modified` is copied from the node itself because its value is not known beforehand; its type
  // is checked separately.
  EXPECT_EQ(b.dump(), Json({{"name", "b.txt"},
                            {"path", f.root() + "/b.txt"},
                            {"is_dir", false},
                            {"children", nullptr},
                            {"size", 2},
                            {"modified", b["modified"]}})
                          .dump());
  EXPECT_TRUE(b["modified"].is_number());
  // Null children mean the folder was not descended into, because without a depth only one level
  // is read.
  EXPECT_TRUE(node_named(one["data"], "src")["children"].is_null());
  EXPECT_TRUE(node_named(one["data"], "src")["size"].is_null());

  // Asking about the link itself follows it, unlike the listing above, and reports the folder it
  // points to.
  Json info = app.invoke("get_file_info", {{"path", f.root() + "/link_to_src"}});
  EXPECT_TRUE(info["data"]["is_dir"]) << info;

  // Depth 2 fills the children of src but stops there, so lib, one level further down, still has
  // null children.
  Json two = app.invoke("read_dir", {{"path", f.root() + "/"}, {"depth", 2}});
  const Json& src = node_named(two["data"], "src");
  EXPECT_EQ(src["path"], f.root() + "/src");  // no doubled slash after a given trailing one
  EXPECT_EQ(names(src["children"]), (std::vector<std::string>{"lib", "main.ts"}));
  EXPECT_TRUE(node_named(src["children"], "lib")["children"].is_null());
}

// An empty array says the folder was entered but could not be read, as opposed to null for one
// beyond the depth. Only the top folder turns the same failure into an error, so one locked folder
// does not spoil a whole listing.
TEST(FileTree, UnreadableFolderBelowTheTopHasEmptyChildren) {
  TreeFixture f;
  testing::run_unprivileged([&] {
    auto tree = fs_ops::build_tree(f.root(), 2);
    ASSERT_TRUE(tree.ok()) << tree.error().display();
    Json nodes = Json::array();
    for (const auto& n : tree.value()) nodes.push_back(fs_ops::to_json(n));
    EXPECT_EQ(node_named(nodes, "locked")["children"], Json::array());
    EXPECT_EQ(names(node_named(nodes, "Docs")["children"]), std::vector<std::string>{"readme.md"});

    auto top = fs_ops::build_tree(f.root() + "/locked", 1);
    ASSERT_FALSE(top.ok());
    EXPECT_EQ(top.error().code(), "IO_ERROR");
  });
}

TEST(FileTree, ArgumentsAndFailures) {
  TempDir dir;
  dir.write("file.txt", "x");
  fs::create_directory(dir / "old");
  // The two entries are access and modification time. A time before 1970 is negative, and the
  // listing below has to give null for it.
  struct timespec times[2] = {{-86400, 0}, {-86400, 0}};  // a day before the epoch
  utimensat(AT_FDCWD, (dir / "old").c_str(), times, 0);
  TestApp app;
  const std::string root = dir.path().string();
  const std::string file = root + "/file.txt";
  // With depth 0 even a missing path gives an ok, empty list; without a depth the same path is
  // NOT_FOUND. A null, negative or fractional depth is refused before any envelope is made.
  struct Case {
    Json args;
    std::string expect;  // compact envelope, or "reject"
  } cases[] = {
      {{{"path", root + "/missing"}, {"depth", 0}}, R"({"ok":true,"data":[]})"},
      {{{"path", root + "/missing"}},
       R"({"ok":false,"error":{"code":"NOT_FOUND","message":"Not found: )" + root +
           R"(/missing","key":"NOT_FOUND","params":{"detail":")" + root + R"(/missing"}}})"},
      {{{"path", file}},
       R"({"ok":false,"error":{"code":"INVALID_ARGUMENT","message":"Invalid argument: )" + file +
           R"( is not a directory","key":"INVALID_ARGUMENT","params":{"detail":")" + file +
           R"( is not a directory"}}})"},
      {{{"path", root}, {"depth", nullptr}}, "reject"},
      {{{"path", root}, {"depth", -1}}, "reject"},
      {{{"path", root}, {"depth", 1.5}}, "reject"},
  };
  for (const auto& c : cases) {
    // Uses the raw reply, since a rejected call must be told apart from one that resolves with an
    // error envelope. The body is compared as text, so the order of keys counts.
    Reply r = app.call("read_dir", Json{{"args", c.args}});
    if (c.expect == "reject")
      EXPECT_FALSE(r.resolved) << c.args << " " << r.body;
    else
      EXPECT_EQ(r.body, c.expect) << c.args;
  }
  Json listed = app.invoke("read_dir", {{"path", root}});
  EXPECT_TRUE(node_named(listed["data"], "old")["modified"].is_null()) << listed;
  // The root has no last path component, hence the empty name.
  EXPECT_EQ(app.invoke("get_file_info", {{"path", "/"}})["data"]["name"], "");
  // The same missing path that read_dir calls "Not found" comes back from here as the system's own
  // error text.
  Json missing = app.invoke("get_file_info", {{"path", root + "/missing"}});
  EXPECT_EQ(missing["error"]["message"], "IO error: No such file or directory (os error 2)");
}

// Each line under the target of the module that writes it, so the log filter can pick them.
TEST(FileTree, LogLinesCarryTheirModulesTarget) {
  TempDir dir;
  dir.write("a.txt", "x");
  TestApp app;
  const std::string root = dir.path().string();
  // Only these two targets are captured. Each failing call must give its lines in this order: the
  // command's info line, the tree's warning, then the command's error.
  testing::LogCapture log({"velto::fs_module::commands", "velto::fs_module::file_tree"});
  app.invoke("read_dir", {{"path", root}, {"depth", 1}});
  app.invoke("read_dir", {{"path", root + "/missing"}, {"depth", 1}});
  app.invoke("read_dir", {{"path", root + "/a.txt"}, {"depth", 1}});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "velto::fs_module::commands info read_dir called: path=" + root + ", depth=1",
                             "velto::fs_module::commands info read_dir success: 1 items",
                             "velto::fs_module::commands info read_dir called: path=" + root + "/missing, depth=1",
                             "velto::fs_module::file_tree warning build_tree: path not found: " + root + "/missing",
                             "velto::fs_module::commands error read_dir error: Not found: " + root + "/missing",
                             "velto::fs_module::commands info read_dir called: path=" + root + "/a.txt, depth=1",
                             "velto::fs_module::file_tree warning build_tree: not a directory: " + root + "/a.txt",
                             "velto::fs_module::commands error read_dir error: Invalid argument: " + root +
                                 "/a.txt is not a directory",
                         }));
}

// A name that is not UTF-8 would reach the page with U+FFFD in it, the same as a file really
// named so, and every command sent back for it would act on that other file or on nothing.
// Listings and searches leave such entries out, with one warning for the folder.
TEST(FileTree, NamesThatAreNotUtf8AreLeftOut) {
  TempDir dir;
  TestApp app;
  dir.write("w/\xff.txt", "hit by the bad name");
  dir.write("w/\xef\xbf\xbd.txt", "hit by the real name");  // really named U+FFFD
  // inner.txt has a valid name but sits in a folder that has not, so the whole branch must
  // disappear. The folder counts as one entry, which with \xff.txt makes the 2 in the warning.
  dir.write("w/sub\xfe/inner.txt", "hit inside");
  const std::string root = (dir / "w").string();
  // Keeps the last 16 messages in memory. It is added at the end of the logger's sinks and later
  // removed from the end, so nothing in between may add another sink.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  spdlog::default_logger()->sinks().push_back(sink);

  EXPECT_EQ(names(app.invoke("read_dir", {{"path", root}, {"depth", 2}})["data"]),
            std::vector<std::string>{"\xef\xbf\xbd.txt"});
  Json flat = app.invoke("list_all_files", {{"path", root}, {"includeDirs", true}})["data"];
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0]["path"], root + "/\xef\xbf\xbd.txt");
  // All three files contain "hit", so a single match shows that the search skips the badly named
  // ones too.
  Json found = app.invoke("search_files", {{"path", root}, {"query", "hit"}})["data"];
  ASSERT_EQ(found["matches"].size(), 1u);
  EXPECT_EQ(found["matches"][0]["text"], "hit by the real name");

  spdlog::default_logger()->sinks().pop_back();
  std::vector<std::string> warnings;
  for (const auto& line : sink->last_formatted())
    if (line.find("are not valid UTF-8") != std::string::npos) warnings.push_back(line);
  ASSERT_EQ(warnings.size(), 1u);  // one folder, listed three times
  EXPECT_NE(warnings[0].find("2 entries of " + root + " are left out"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace velto
