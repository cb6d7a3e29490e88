// Queries on repositories that would make Git reach a remote or run a submodule's programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>

#include "git_module/runner.hpp"
#include "platform/process.hpp"
#include "query_markers.hpp"

namespace velto::git {
namespace {

namespace fs = std::filesystem;
using testing::Listener;
using testing::Markers;
using testing::plain_git;
using testing::Repo;
using testing::TempDir;
using testing::TestApp;
using testing::write_text;

// Each test below runs twice: in the kernel's sandbox, and without it as where the kernel offers
// none, so that the overrides alone are seen to hold.
class GitQueriesEitherWay : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { query_seams.sandbox = GetParam(); }
  void TearDown() override { query_seams = {}; }
};
INSTANTIATE_TEST_SUITE_P(Sandbox, GitQueriesEitherWay, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Inside" : "Outside"; });

// A partial clone whose a.txt lacks its blob here, changed in the work tree, with its promisor
// remote reached over ssh, HTTP on 127.0.0.1 or file://, each naming a program of its own.
TEST_P(GitQueriesEitherWay, PartialCloneFetchesNothingAndReachesNoOne) {
  Markers markers;
  Listener http;
  struct Case {
    std::string name, url;
    std::vector<std::pair<std::string, std::string>> config;
  };
  std::vector<Case> cases = {
      {"ssh", "ssh://evil.invalid/x.git", {{"core.sshCommand", markers.program("ssh")}}},
      {"http",
       "http://127.0.0.1:" + std::to_string(http.port()) + "/x.git",
       {{"credential.helper", "!" + markers.program("credential")}, {"core.askPass", markers.program("askpass")}}},
      {"file",
       "file://" + markers.dir.path().string() + "/x.git",
       {{"remote.origin.uploadpack", markers.program("upload-pack")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all();
    std::string blob = repo.git({"rev-parse", "HEAD:a.txt"}).substr(0, 40);
    fs::remove(repo.path() / ".git/objects" / blob.substr(0, 2) / blob.substr(2));
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"core.repositoryformatversion", "1"},
                                                          {"extensions.partialClone", "origin"},
                                                          {"remote.origin.promisor", "true"},
                                                          {"remote.origin.url", c.url}})
      repo.git({"config", key, value});
    // What the repository itself allows is not what a query allows.
    repo.git({"config", "protocol.allow", "always"});
    for (const auto& [key, value] : c.config) repo.git({"config", key, value});
    repo.write("a.txt", "one\ntwo\n");

    TestApp app;
    Json repo_args = {{"repo_path", repo.str()}};
    Json status = app.invoke("git_status", repo_args);
    ASSERT_EQ(status["ok"], true) << status.dump();
    ASSERT_EQ(status["data"].size(), 1u) << status.dump();
    EXPECT_EQ(status["data"][0]["status"], "modified");
    EXPECT_EQ(status["data"][0]["lineEndingsOnly"], false) << "an unread blob is no change of line endings";
    for (const char* name : {"git_branch", "git_branch_status"})
      EXPECT_EQ(app.invoke(name, repo_args)["ok"], true) << name;
    for (const char* name : {"git_show", "git_diff"}) {
      Json r = app.invoke(name, {{"repo_path", repo.str()}, {"file_path", "a.txt"}, {"staged", false}});
      EXPECT_EQ(r["ok"], false) << r.dump();
      std::string message = r["error"]["message"].get<std::string>();
      EXPECT_EQ(r["error"]["key"], "GIT_OBJECT_NOT_LOCAL") << name << ": " << message;
      EXPECT_NE(message.find(blob), std::string::npos) << name << ": " << message;
    }
    EXPECT_EQ(markers.ran(), "");
    EXPECT_EQ(http.connections(), 0);

    // The fixture bites: Git run as in a terminal goes for the blob.
    plain_git(repo, {"show", "HEAD:a.txt"});
    EXPECT_TRUE(!markers.ran().empty() || http.connections() > 0);
    markers.clear();
    http.reset();
  }
}

// A superproject whose submodule, and the submodule inside it, name programs of their own in
// their own configurations; the superproject shows submodule changes as a diff inside each.
TEST_P(GitQueriesEitherWay, SubmodulesRunNoProgramOfTheirOwn) {
  Markers markers;
  Repo inner;
  inner.write(".gitattributes", "*.txt filter=y\n");
  inner.write("i.txt", "inner\n");
  inner.commit_all();
  Repo middle;
  middle.write(".gitattributes", "*.txt filter=x diff=conv\n");
  middle.write("s.txt", "sub\n");
  middle.write("t.txt", "t\n");
  middle.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.str(), "inner"});
  middle.commit_all();
  Repo repo;
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", middle.str(), "sub"});
  repo.commit_all();
  repo.git({"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init", "--recursive"});

  fs::path sub = repo.path() / "sub";
  testing::run_git_checked(sub, {"config", "filter.x.clean", markers.filter("sub-filter")});
  testing::run_git_checked(sub, {"config", "filter.x.smudge", markers.filter("sub-smudge")});
  testing::run_git_checked(sub, {"config", "filter.x.required", "true"});
  testing::run_git_checked(sub, {"config", "diff.conv.textconv", markers.filter("sub-textconv")});
  testing::run_git_checked(sub, {"config", "diff.external", markers.program("sub-external-diff")});
  testing::run_git_checked(sub, {"config", "core.fsmonitor", markers.program("sub-fsmonitor")});
  testing::run_git_checked(sub / "inner", {"config", "filter.y.clean", markers.filter("inner-filter")});
  std::string git_dir = testing::run_git_checked(sub, {"rev-parse", "--absolute-git-dir"});
  git_dir.pop_back();
  auto hook = fs::path(git_dir) / "hooks/post-index-change";
  fs::create_directories(hook.parent_path());
  { std::ofstream(hook) << "#!/bin/sh\n" << markers.program("sub-hook") << "\n"; }
  chmod(hook.c_str(), 0755);
  repo.git({"config", "diff.submodule", "diff"});
  // Stat-dirty files, their content unchanged, and one real change in the submodule.
  markers.make_stat_dirty(sub / "s.txt");
  markers.make_stat_dirty(sub / "inner/i.txt");
  write_text(sub / "t.txt", "t\nchanged\n");

  TestApp app;
  Json status = app.invoke("git_status", {{"repo_path", repo.str()}});
  ASSERT_EQ(status["ok"], true) << status.dump();
  ASSERT_EQ(status["data"].size(), 1u) << status.dump();
  EXPECT_EQ(status["data"][0]["path"], "sub");
  EXPECT_EQ(status["data"][0]["status"], "modified");
  Json diff = app.invoke("git_diff", {{"repo_path", repo.str()}, {"file_path", "sub"}, {"staged", false}});
  ASSERT_EQ(diff["ok"], true) << diff.dump();
  EXPECT_NE(diff["data"].get<std::string>().find("Submodule sub"), std::string::npos) << diff.dump();
  EXPECT_EQ(markers.ran(), "");

  // The fixture bites: Git run as in a terminal starts the submodules' own programs.
  plain_git(repo, {"status", "--porcelain"});
  std::string diff_text = plain_git(repo, {"diff"});
  std::string ran = markers.ran() + diff_text;
  for (const char* name : {"ran-sub-filter", "ran-inner-filter", "ran-sub-external-diff"})
    EXPECT_NE(ran.find(name), std::string::npos) << name << " in " << ran;
}

// Git on PATH through a script that logs each command line before it runs the real Git.
class LoggedGit {
 public:
  LoggedGit() : real_(platform::find_program("git")), path_("PATH", dir_.path().string() + ":" + getenv("PATH")) {
    auto file = dir_.write("git", "#!/bin/sh\necho \"$*\" >> '" + log().string() + "'\nexec '" + real_ + "' \"$@\"\n");
    chmod(file.c_str(), 0755);
  }
  fs::path log() const { return dir_.path() / "log"; }
  std::size_t count(const std::string& words) const {
    if (!fs::exists(log())) return 0;
    std::string text = testing::read_text(log());
    std::size_t n = 0;
    for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++n;
    return n;
  }

 private:
  TempDir dir_;
  std::string real_;
  testing::ScopedEnv path_;
};

// Thousands of filter definitions are read once, and again only when a file of the configuration
// changes, also one that is included and did not exist before; each that an attribute file names
// is undone all the same, also when that attribute file is new.
TEST(GitQueries, FilterDefinitionsAreReadAgainOnlyWhenTheConfigurationChanges) {
  Markers markers;
  Repo repo;
  repo.write(".gitattributes", "*.txt filter=f1999\n*.md filter=late\n");
  repo.write("a.txt", "a\n");
  repo.write("n.md", "n\n");
  repo.write("d/x.txt", "x\n");
  repo.commit_all();
  std::string many;
  for (int i = 0; i < 2000; ++i)
    many += "[filter \"f" + std::to_string(i) + "\"]\n\tclean = " + markers.filter("f" + std::to_string(i)) +
            "\n\trequired = true\n";
  write_text(repo.path() / ".git/many.cfg", many);
  repo.git({"config", "include.path", "many.cfg"});
  repo.git({"config", "--add", "include.path", "../later.cfg"});
  markers.make_stat_dirty(repo.path() / "a.txt");
  markers.make_stat_dirty(repo.path() / "n.md");

  LoggedGit logged;
  TestApp app;
  Json args = {{"repo_path", repo.str()}};
  for (int i = 0; i < 3; ++i) {
    Json status = app.invoke("git_status", args);
    ASSERT_EQ(status["ok"], true) << status.dump();
    EXPECT_EQ(status["data"].size(), 0u) << status.dump();
  }
  EXPECT_EQ(logged.count(" config --list"), 1u) << testing::read_text(logged.log());
  EXPECT_EQ(markers.ran(), "");

  // A file the configuration includes appears, naming a program for the other attribute.
  repo.write("later.cfg", "[filter \"late\"]\n\tclean = " + markers.filter("late") + "\n");
  Json status = app.invoke("git_status", args);
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["data"],
            Json::parse(R"([{"path":"later.cfg","status":"untracked","staged":false,"oldPath":null,"size":)" +
                        std::to_string(fs::file_size(repo.path() / "later.cfg")) + R"(,"lineEndingsOnly":false}])"));
  EXPECT_EQ(logged.count(" config --list"), 2u);
  EXPECT_EQ(markers.ran(), "");

  // A new attribute file in a folder of tracked files names another of them.
  repo.write("d/.gitattributes", "x.txt filter=f7\n");
  markers.make_stat_dirty(repo.path() / "d/x.txt");
  status = app.invoke("git_status", args);
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["data"].size(), 2u) << status.dump();
  EXPECT_EQ(markers.ran(), "");

  // The fixture bites.
  plain_git(repo, {"status", "--porcelain"});
  EXPECT_NE(markers.ran().find("ran-late"), std::string::npos) << markers.ran();
  EXPECT_NE(markers.ran().find("ran-f1999"), std::string::npos) << markers.ran();
  EXPECT_NE(markers.ran().find("ran-f7"), std::string::npos) << markers.ran();
}

// A repository whose submodule, and that one's submodule, and so on `depth` deep, each has a
// filter of its own ("f<level>") for its .txt files, with one file each made stat-dirty.
void nest_submodules(const Repo& top, const Markers& markers, int depth) {
  std::vector<std::unique_ptr<Repo>> chain;
  for (int level = depth; level >= 1; --level) {
    auto repo = std::make_unique<Repo>();
    repo->write(".gitattributes", "*.txt filter=f" + std::to_string(level) + "\n");
    repo->write("l" + std::to_string(level) + ".txt", "level\n");
    if (!chain.empty())
      repo->git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", chain.back()->str(), "s"});
    repo->commit_all();
    chain.push_back(std::move(repo));
  }
  top.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", chain.back()->str(), "s"});
  top.commit_all();
  top.git({"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init", "--recursive"});
  fs::path folder = top.path();
  for (int level = 1; level <= depth; ++level) {
    folder /= "s";
    std::string name = "f" + std::to_string(level);
    testing::run_git_checked(folder, {"config", "filter." + name + ".clean", markers.filter(name)});
    markers.make_stat_dirty(folder / ("l" + std::to_string(level) + ".txt"));
  }
}

// Ways of naming a filter that a reader of our own would read otherwise than Git: none of them
// gets a filter of the repository's run by a query. Each case builds its repository; the fixture
// bites when Git, run as in a terminal, starts the filter it names.
TEST_P(GitQueriesEitherWay, FilterNamesAsGitReadsThemRunNothing) {
  Markers markers;
  struct Case {
    std::string name;
    std::function<void(const Repo&, TestApp&)> build;
  };
  auto filtered_file = [&](const Repo& repo, const std::string& attributes, const std::vector<std::string>& names) {
    repo.write(".gitattributes", attributes);
    repo.write("a.txt", "a\n");
    repo.commit_all();
    for (const auto& name : names) repo.git({"config", "filter." + name + ".clean", markers.filter("filter")});
    markers.make_stat_dirty(repo.path() / "a.txt");
  };
  std::vector<Case> cases = {
      {"a backspace in the name",
       [&](const Repo& repo, TestApp&) { filtered_file(repo, "* filter=evil\bname\n", {"evil\bname"}); }},
      {"quotes and back slashes in the name",
       [&](const Repo& repo, TestApp&) {
         filtered_file(repo, "*.txt filter=q\"u\\o\\bte\n", {"q\"u\\o\\bte", "q\"u\\o\bte"});
       }},
      {"submodules nested ten deep", [&](const Repo& repo, TestApp&) { nest_submodules(repo, markers, 10); }},
      {"more than 64 names, the one used after a quoted pattern",
       [&](const Repo& repo, TestApp&) {
         repo.write(".gitattributes", "\"*.txt\"filter=f69\n");
         repo.write("a.txt", "a\n");
         repo.commit_all();
         for (int i = 0; i < 70; ++i)
           repo.git({"config", "filter.f" + std::to_string(i) + ".clean", markers.filter("filter")});
         markers.make_stat_dirty(repo.path() / "a.txt");
       }},
      {"a submodule checked out after the first status",
       [&](const Repo& repo, TestApp& app) {
         Repo source;
         source.write(".gitattributes", "*.txt filter=late\n");
         source.write("s.txt", "s\n");
         source.commit_all();
         repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", source.str(), "sub"});
         repo.commit_all();
         testing::run_git_checked(repo.path() / "sub", {"config", "filter.late.clean", markers.filter("filter")});
         TempDir aside;
         fs::rename(repo.path() / "sub", aside.path() / "sub");
         fs::create_directory(repo.path() / "sub");
         // A query of its own, so that no run it started beside it is still going after the move.
         EXPECT_TRUE(run_git(repo.str(), {"status", "--porcelain=v1", "-z"}));
         (void)app;
         // Back, without a change to the superproject's index or configuration.
         fs::remove(repo.path() / "sub");
         fs::rename(aside.path() / "sub", repo.path() / "sub");
         markers.make_stat_dirty(repo.path() / "sub/s.txt");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    TestApp app;
    c.build(repo, app);
    markers.clear();
    Json status = app.invoke("git_status", {{"repo_path", repo.str()}});
    EXPECT_EQ(status["ok"], true) << status.dump();
    Json diff = app.invoke("git_diff", {{"repo_path", repo.str()}, {"file_path", "a.txt"}, {"staged", false}});
    EXPECT_EQ(markers.ran(), "");
    plain_git(repo, {"status", "--porcelain"});
    EXPECT_NE(markers.ran(), "") << "the fixture does not bite";
    markers.clear();
  }
}

}  // namespace
}  // namespace velto::git
