#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "git_fixture.hpp"
#include "log_capture.hpp"
#include "platform/process.hpp"

namespace velto::git {
namespace {

using testing::Repo;
using testing::TestApp;

const char* const kMissing = "\x01missing";

Json call(TestApp& app, const char* command, const std::string& repo_path, const std::string& file_path) {
  return app.invoke(command, {{"repo_path", repo_path}, {"file_path", file_path}});
}

TEST(Gitignore, AddWritesTheEntryOnce) {
  struct Case {
    std::string before;     // kMissing: no .gitignore yet
    std::string file_path;  // relative to the repository; "/" in front: absolute
    std::string after;
  };
  std::vector<Case> cases = {
      {kMissing, "/build", "build/\n"},
      {"node_modules\n*.log", "/build", "node_modules\n*.log\nbuild/\n"},
      {"build/   \n", "/build", "build/   \n"},
      {"x\r\nbuild\r\n", "/build", "x\r\nbuild\r\n"},
      {"", "notes.txt", "notes.txt\n"},
      {"# c\n", "./build/", "# c\nbuild/\n"},
      {"a\n", "/build/out.o", "a\nbuild/out.o\n"},
      {"a\n", "/ünï cödé.txt", "a\nünï cödé.txt\n"},
  };
  TestApp app;
  for (const auto& c : cases) {
    Repo repo;
    repo.write("build/out.o", "o");
    repo.write("notes.txt", "n");
    if (c.before != kMissing) repo.write(".gitignore", c.before);
    std::string file_path = c.file_path[0] == '/' ? repo.str() + c.file_path : c.file_path;
    EXPECT_EQ(call(app, "git_add_to_gitignore", repo.str(), file_path), Json::parse(R"({"ok":true,"data":true})"))
        << c.file_path;
    EXPECT_EQ(repo.read(".gitignore"), c.after) << Json(c.before).dump() << " + " << c.file_path;
  }
}

// Whether Git ignores the untracked path (`check-ignore` answers 0 for an ignored path, 1 otherwise).
bool ignored(const Repo& repo, const std::string& path) {
  platform::ProcessOptions options;
  options.working_dir = repo.path();
  // Without the index: a name like "*" would otherwise be read as matching the tracked files too.
  auto run = platform::run_process({"git", "check-ignore", "-q", "--no-index", "--", path}, options);
  EXPECT_TRUE(run && (run->exit_code == 0 || run->exit_code == 1)) << path;
  return run && run->exit_code == 0;
}

// Names that read as patterns: the entry is the name escaped, Git ignores that one file or folder
// and none of the names the raw text would match, and the remove command finds the entry again.
TEST(Gitignore, TheEntryMatchesExactlyTheOneName) {
  struct Case {
    std::string name;
    bool folder;
    std::string line;
    std::vector<std::string> others;  // names the raw text would match, or its line would
  };
  const std::vector<Case> cases = {
      {"*", false, "\\*", {"other.txt", "sub/x"}},
      {"#x", false, "\\#x", {"x"}},
      {"!important", false, "\\!important", {"important"}},
      {"trail ", false, "trail\\ ", {"trail"}},
      {"two  ", false, "two\\ \\ ", {"two", "two "}},
      {" lead", false, "\\ lead", {"lead"}},
      {"tab\t", false, "tab\\\t", {"tab"}},
      {"back\\slash", false, "back\\\\slash", {"backslash"}},
      {"q?", false, "q\\?", {"qa"}},
      {"br[ab]", false, "br\\[ab]", {"bra", "brb"}},
      {"a*b?", false, "a\\*b\\?", {"axxbz"}},
      {"sub/c[d]", false, "sub/c\\[d]", {"sub/cd"}},
      {"dir ", true, "dir\\ /", {"dir"}},
      {"#folder", true, "\\#folder/", {"folder"}},
  };
  TestApp app;
  for (const auto& c : cases) {
    Repo repo;
    std::string file = c.folder ? c.name + "/inside.txt" : c.name;
    repo.write(file, "x");
    for (const auto& other : c.others) repo.write(other, "o");
    std::string where = Json(c.name).dump();
    ASSERT_EQ(call(app, "git_add_to_gitignore", repo.str(), repo.str() + "/" + c.name)["ok"], true) << where;
    EXPECT_EQ(repo.read(".gitignore"), c.line + "\n") << where;
    EXPECT_TRUE(ignored(repo, file)) << where;
    for (const auto& other : c.others) EXPECT_FALSE(ignored(repo, other)) << where << " ignores " << other;
    // Once more: the entry is found, nothing is written.
    ASSERT_EQ(call(app, "git_add_to_gitignore", repo.str(), c.name)["ok"], true) << where;
    EXPECT_EQ(repo.read(".gitignore"), c.line + "\n") << where;

    ASSERT_EQ(call(app, "git_remove_from_gitignore", repo.str(), repo.str() + "/" + c.name)["ok"], true) << where;
    EXPECT_EQ(repo.read(".gitignore"), "") << where;
    EXPECT_FALSE(ignored(repo, file)) << where;
  }
}

// Only a file or folder inside the work tree can be an entry: the top itself, Git's own folder
// and any path outside are refused, and nothing is written.
TEST(Gitignore, RefusesTheTopAndPathsOutsideTheWorkTree) {
  Repo repo;
  testing::TempDir outside;
  outside.write("x.txt", "x");
  const std::string top = repo.str();
  const std::string root = "GIT_IGNORE_ROOT", outside_tree = "GIT_PATH_OUTSIDE";
  struct Case {
    std::string file_path;
    const std::string& refusal;  // the key; its path is the one the command read
  };
  const std::vector<Case> cases = {
      {"", root},
      {".", root},
      {"./", root},
      {top, root},
      {top + "/", root},
      {top + "/sub/..", root},
      {"..", outside_tree},
      {"../x.txt", outside_tree},
      {"a/../../x", outside_tree},
      {outside.path().string() + "/x.txt", outside_tree},
      {top + "2/x.txt", outside_tree},
      {".git", outside_tree},
      {top + "/.git/config", outside_tree},
  };
  TestApp app;
  for (const auto& c : cases)
    for (const char* command : {"git_add_to_gitignore", "git_remove_from_gitignore"}) {
      Json error = call(app, command, top, c.file_path)["error"];
      EXPECT_EQ(error["code"], "GIT_ERROR") << command << " " << c.file_path;
      EXPECT_EQ(error["key"], c.refusal) << command << " " << c.file_path << ": " << error.dump();
    }
  EXPECT_FALSE(repo.exists(".gitignore"));

  // A name that only begins like Git's folder is an entry like any other; so is a path given
  // through a link to the work tree.
  std::filesystem::create_symlink(repo.path(), outside.path() / "link");
  repo.write(".gitx", "x");
  EXPECT_EQ(call(app, "git_add_to_gitignore", top, ".gitx")["ok"], true);
  EXPECT_EQ(call(app, "git_add_to_gitignore", (outside.path() / "link").string(),
                 (outside.path() / "link/build").string())["ok"],
            true);
  EXPECT_EQ(repo.read(".gitignore"), ".gitx\nbuild\n");
}

TEST(Gitignore, AddStopsTrackingAndKeepsTheFiles) {
  Repo repo;
  repo.write("build/out.o", "o");
  repo.write("build/deep/x.o", "x");
  repo.write(".gitignore", "*.log");
  repo.commit_all();
  chmod((repo.path() / ".gitignore").c_str(), 0640);
  TestApp app;

  // From a workspace on a sub-folder: the entry is still relative to the top.
  std::filesystem::create_directories(repo.path() / "docs");
  std::string workspace = (repo.path() / "docs").string();
  ASSERT_EQ(call(app, "git_add_to_gitignore", workspace, repo.str() + "/build")["ok"], true);
  EXPECT_EQ(repo.read(".gitignore"), "*.log\nbuild/\n");
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "docs/.gitignore"));
  EXPECT_EQ(repo.git({"ls-files", "build"}), "");
  EXPECT_TRUE(repo.exists("build/deep/x.o"));
  struct stat st;
  ASSERT_EQ(stat((repo.path() / ".gitignore").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Again: nothing written, and the path is still untracked (restage it first to see that).
  repo.git({"add", "-f", "build"});
  ASSERT_EQ(call(app, "git_add_to_gitignore", repo.str(), repo.str() + "/build")["ok"], true);
  EXPECT_EQ(repo.read(".gitignore"), "*.log\nbuild/\n");
  EXPECT_EQ(repo.git({"ls-files", "build"}), "");
  // No temporary file left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(repo.path())) ++entries;
  EXPECT_EQ(entries, 5u);  // .git, .gitignore, README, build, docs
}

// A held index lock makes the removal from the index fail: the entry is still written, and the
// failure is a warning of the Git commands.
TEST(Gitignore, AFailedIndexRemovalIsAWarningOfTheCommands) {
  Repo repo;
  repo.write("build/out.o", "o");
  repo.commit_all();
  repo.write(".git/index.lock", "");
  TestApp app;
  testing::LogCapture log({"velto::git_module::commands"});
  EXPECT_EQ(call(app, "git_add_to_gitignore", repo.str(), repo.str() + "/build"),
            Json::parse(R"({"ok":true,"data":true})"));
  EXPECT_EQ(repo.read(".gitignore"), "build/\n");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("velto::git_module::commands warning git rm --cached failed: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("index.lock"), std::string::npos) << lines[0];
}

TEST(Gitignore, RemoveDropsEveryLineForThePath) {
  struct Case {
    std::string before, file_path, after;
  };
  std::vector<Case> cases = {
      {"build\nkeep\n  build/ \n", "build", "keep\n"},
      {"keep", "build", "keep\n"},
      {"a\r\nbuild\r\nb\r\n", "build", "a\nb\n"},
      {"build\n", "build", ""},
      {"  keep me  \n\nbuildx\n", "build", "  keep me  \n\nbuildx\n"},
  };
  TestApp app;
  for (const auto& c : cases) {
    Repo repo;
    repo.write(".gitignore", c.before);
    EXPECT_EQ(call(app, "git_remove_from_gitignore", repo.str(), repo.str() + "/" + c.file_path)["ok"], true);
    EXPECT_EQ(repo.read(".gitignore"), c.after) << Json(c.before).dump();
  }
  Repo repo;
  EXPECT_EQ(call(app, "git_remove_from_gitignore", repo.str(), "build"), Json::parse(R"({"ok":true,"data":true})"));
  EXPECT_FALSE(repo.exists(".gitignore"));
}

TEST(Gitignore, UnreadableFileIsLeftAlone) {
  Repo repo;
  const std::string legacy = "caf\xe9\nbuild\n";  // Latin-1, not UTF-8
  repo.write(".gitignore", legacy);
  TestApp app;
  for (const char* command : {"git_add_to_gitignore", "git_remove_from_gitignore"}) {
    Json r = call(app, command, repo.str(), "other");
    EXPECT_EQ(r["ok"], false) << command;
    EXPECT_EQ(r["error"]["code"], "GIT_ERROR");
    EXPECT_EQ(r["error"]["key"], "GITIGNORE_READ_FAILED") << command;
    EXPECT_EQ(r["error"]["params"], Json({{"reason", "stream did not contain valid UTF-8"}})) << command;
    EXPECT_EQ(repo.read(".gitignore"), legacy);
  }
  testing::TempDir outside;
  Json r = call(app, "git_add_to_gitignore", outside.path().string(), "x");
  EXPECT_EQ(r["error"]["code"], "GIT_ERROR");
  EXPECT_NE(r["error"]["message"].get<std::string>().find("not a git repository"), std::string::npos);
}

// Input from the page and from the repository that used to reach further than one line of
// the repository's own .gitignore: a path with a line break added rules of its own, and a
// linked .gitignore was written through to wherever it pointed.
TEST(Gitignore, RefusesLineBreaksAndLinkedFiles) {
  Repo repo;
  repo.write(".gitignore", "*.log\n");
  TestApp app;
  for (const char* path : {"a\n!secret", "a\r\n*", "build\n"}) {
    Json r = call(app, "git_add_to_gitignore", repo.str(), repo.str() + "/" + path);
    EXPECT_EQ(r["error"],
              testing::keyed_git_error("GITIGNORE_LINE_BREAK", "writing .gitignore failed: the path holds a line break",
                                       Json::object()))
        << Json(path).dump();
  }
  EXPECT_EQ(repo.read(".gitignore"), "*.log\n");

  testing::TempDir outside;
  const std::filesystem::path aimed = outside.write("bashrc", "keep\n");
  std::filesystem::remove(repo.path() / ".gitignore");
  std::filesystem::create_symlink(aimed, repo.path() / ".gitignore");
  for (const char* command : {"git_add_to_gitignore", "git_remove_from_gitignore"}) {
    Json r = call(app, command, repo.str(), "other");
    EXPECT_EQ(r["error"], testing::keyed_git_error("GITIGNORE_LINKED",
                                                   "writing .gitignore failed: it is a symbolic link", Json::object()))
        << command;
    EXPECT_EQ(testing::read_text(aimed), "keep\n") << command;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(repo.path() / ".gitignore"));
}

// A repository whose committed .gitignore was a link to /dev/zero: "Add to .gitignore" read for
// 27 s up to 2 GB and answered std::bad_alloc; one whose .gitignore was a FIFO (from an archive)
// never answered. Only a regular file is read, and only up to a bound; nothing is written.
TEST(Gitignore, OnlyARegularFileOfABoundedSizeIsRead) {
  Repo repo;
  const std::filesystem::path ignore = repo.path() / ".gitignore";
  std::filesystem::create_symlink("/dev/zero", ignore);
  repo.commit_all("a hostile .gitignore");
  TestApp app;
  struct Case {
    std::string what;
    std::function<void()> make;
    Json error;
  };
  const std::vector<Case> cases = {
      {"a link to /dev/zero", [] {},
       testing::keyed_git_error("GITIGNORE_LINKED", "writing .gitignore failed: it is a symbolic link",
                                Json::object())},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(ignore.c_str(), 0644), 0); },
       testing::keyed_git_error("GITIGNORE_READ_FAILED", "reading .gitignore failed: not a regular file",
                                {{"reason", "not a regular file"}})},
      {"a file of 17 MiB", [&] { repo.write(".gitignore", std::string((17u << 20), '#')); },
       testing::keyed_git_error("GITIGNORE_READ_FAILED", "reading .gitignore failed: larger than the editor reads",
                                {{"reason", "larger than the editor reads"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != &cases.front()) {
      std::filesystem::remove(ignore);
      c.make();
    }
    struct stat before;
    ASSERT_EQ(::lstat(ignore.c_str(), &before), 0);
    for (const char* command : {"git_add_to_gitignore", "git_remove_from_gitignore"}) {
      Json r = call(app, command, repo.str(), "build");
      EXPECT_EQ(r["error"], c.error) << command;
    }
    struct stat after;
    ASSERT_EQ(::lstat(ignore.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
  }
}

}  // namespace
}  // namespace velto::git
