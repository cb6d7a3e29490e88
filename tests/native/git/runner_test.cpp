#include "git_module/runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <thread>

#include "git_fixture.hpp"
#include "platform/process.hpp"

namespace velto::git {
namespace {

using testing::Repo;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;

TEST(RepoPaths, RelativeToTop) {
  struct Case {
    std::string top, file, expected;
  };
  std::vector<Case> cases = {
      {"C:/w", "c:\\W\\src\\a.txt", "src/a.txt"},
      {"C:/w", "./src/a.txt", "src/a.txt"},
      {"C:/w", "src\\a.txt", "src/a.txt"},
      {"C:/w", "././src/a.txt", "src/a.txt"},
      {"C:/w", "C:/w", ""},
      {"C:/w", "C:/w//x", "x"},
      // A plain prefix test: no separator is needed after the top folder.
      {"C:/w", "C:/wx/y", "x/y"},
      {"/tmp/Ünï", "/tmp/üNÏ/ä.txt", "ä.txt"},
      {"/srv/repo", "/elsewhere/a", "/elsewhere/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_to_top(c.top, c.file), c.expected) << c.top << " + " << c.file;
}

TEST(RepoPaths, RootAndRelativePathFromGit) {
  Repo repo;
  std::filesystem::create_directories(repo.path() / "sub/deeper");
  auto raw = run_git((repo.path() / "sub").string(), {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, repo.str() + "\n");  // a success keeps Git's line break
  auto top = repo_root((repo.path() / "sub/deeper").string());
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, repo.str());
  auto rel = repo_relative_path((repo.path() / "sub").string(), (repo.path() / "sub/deeper/a.txt").string());
  ASSERT_TRUE(rel);
  EXPECT_EQ(*rel, "sub/deeper/a.txt");

  TempDir outside;
  auto failed = repo_root(outside.path().string());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("not a git repository"), std::string::npos) << failed.error().message;
  EXPECT_NE(failed.error().message.back(), '\n');
}

// A stand-in for git on PATH, to reach outputs the real tool rarely gives.
class FakeGit {
 public:
  explicit FakeGit(const std::string& script) : path_("PATH", dir_.path().string() + ":" + getenv("PATH")) {
    auto file = dir_.write("git", "#!/bin/sh\n" + script);
    chmod(file.c_str(), 0755);
  }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

TEST(RunGit, TurnsExitCodeAndOutputsIntoTheAnswer) {
  TempDir cwd;
  struct Case {
    std::string script;
    bool ok;
    std::string text;
  };
  std::vector<Case> cases = {
      {"printf 'out\\n'; printf 'warning\\n' >&2; exit 0", true, "out\n"},
      {"printf 'out\\n'; printf '  bad thing \\n' >&2; exit 1", false, "bad thing"},
      // Standard error holding only white space is not empty: the failure text is empty.
      {"printf 'out\\n'; printf '\\n' >&2; exit 1", false, ""},
      {"printf '  nothing to commit\\n'; exit 1", false, "nothing to commit"},
      {"printf 'a\\377b\\n'", true,
       "a\xEF\xBF\xBD"
       "b\n"},
      {"printf '%s|' \"$GIT_TERMINAL_PROMPT\" \"$GIT_LITERAL_PATHSPECS\" \"$GIT_OPTIONAL_LOCKS\" \"$(pwd)\" \"$@\"",
       true,
       "0|1|0|" + cwd.path().string() +
           "|-c|core.fsmonitor=false|-c|core.hooksPath=/dev/"
           "null|-c|diff.autoRefreshIndex=false|-c|credential.helper=|-c|core.quotepath=false|"
           "two words|"},
      {"kill -KILL $$", false, ""},
  };
  for (const auto& c : cases) {
    FakeGit fake(c.script);
    auto run = run_git(cwd.path().string(), {"-c", "core.quotepath=false", "two words"});
    EXPECT_EQ(run.ok(), c.ok) << c.script;
    EXPECT_EQ(run ? *run : run.error().message, c.text) << c.script;
  }
  // An action the user asked for is run exactly as given.
  FakeGit echo("printf '%s|' \"$@\"");
  EXPECT_EQ(*run_git(cwd.path().string(), {"commit", "-m", "x"}, GitRun::action), "commit|-m|x|");
}

TEST(RunGit, MissingGitIsReportedByEveryKindOfCommand) {
  Repo repo;
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path().string());
  auto run = run_git(repo.str(), {"status"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().key, "GIT_CANNOT_RUN");
  EXPECT_EQ(run.error().message, "cannot run git: No such file or directory (os error 2)");

  TestApp app;
  Json args = {{"repo_path", repo.str()}};
  for (const char* name : {"git_status", "git_branch"}) {
    Json r = app.invoke(name, args);
    EXPECT_EQ(r["ok"], false) << name;
    EXPECT_EQ(r["error"]["code"], "GIT_ERROR") << name;
    EXPECT_EQ(r["error"]["key"], "GIT_CANNOT_RUN") << r.dump();
  }
  EXPECT_EQ(app.invoke("git_is_repo", args), Json::parse(R"({"ok":true,"data":false})"));
  EXPECT_EQ(
      app.invoke("git_branch_status", args),
      Json::parse(R"({"ok":true,"data":{"upToDate":true,"ahead":0,"behind":0,"hasUpstream":false,"fetchOk":true}})"));
  Json r = app.invoke("git_add", {{"repo_path", repo.str()}, {"file_paths", {"README"}}});
  EXPECT_EQ(r["error"]["code"], "GIT_ERROR");
}

// A workspace folder removed while open fails every query with its own text: the child's chdir
// fails with the errno a missing git gives, and the two must not be confused.
TEST(RunGit, VanishedFolderIsReportedAsSuch) {
  Repo repo;
  const std::string gone = (repo.path() / "gone").string();
  std::filesystem::create_directory(gone);
  std::filesystem::remove(gone);
  auto run = run_git(gone, {"status"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().key, "GIT_FOLDER_MISSING");

  TestApp app;
  for (const char* name : {"git_status", "git_branch", "git_repo_root"}) {
    Json r = app.invoke(name, {{"repo_path", gone}});
    EXPECT_EQ(r["error"],
              testing::keyed_git_error("GIT_FOLDER_MISSING", "the folder does not exist: " + gone, {{"path", gone}}))
        << name;
  }
  EXPECT_EQ(app.invoke("git_is_repo", {{"repo_path", gone}}), Json::parse(R"({"ok":true,"data":false})"));
}

// A folder removed and made again at its path while Git starts: where the child's chdir found
// nothing, the answer says the folder was missing, never that Git could not be run, even though
// the folder is back by the time the answer is made.
TEST(RunGit, FolderMadeAgainWhileGitStartsIsReportedAsMissing) {
  TempDir base;
  const std::string dir = (base.path() / "again").string();
  std::atomic<bool> done{false};
  std::thread churn([&] {
    std::error_code ec;
    while (!done) {
      std::filesystem::create_directory(dir, ec);
      std::filesystem::remove(dir, ec);
    }
  });
  std::map<std::string, int> blamed_on_git;
  int missing_at_start = 0;
  for (int i = 0; i < 30'000 && missing_at_start < 3000; ++i) {
    auto run = run_git(dir, {"rev-parse", "--is-inside-work-tree"});
    if (run) continue;
    const char* step = platform::start_failure_step();
    if (step && std::string_view(step) == platform::kWorkingFolderStep) ++missing_at_start;
    if (run.error().key == errors::GitCannotRun.key) ++blamed_on_git[run.error().message];
  }
  done = true;
  churn.join();
  EXPECT_GT(missing_at_start, 0);
  std::string listed;
  for (const auto& [text, count] : blamed_on_git) listed += std::to_string(count) + "× " + text + "\n";
  EXPECT_EQ(listed, "");
}

}  // namespace
}  // namespace velto::git
