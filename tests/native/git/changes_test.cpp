#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <sstream>

#include "git_fixture.hpp"

namespace velto::git {
namespace {

using testing::Repo;
using testing::TestApp;

// What `status --porcelain` says, one "XY path" line per entry, for compact expectations.
std::string porcelain(const Repo& repo) {
  return repo.git({"-c", "core.quotepath=false", "status", "--porcelain", "-uall"});
}

Json paths_args(const Repo& repo, std::vector<std::string> paths, const std::string& key = "file_paths") {
  return {{"repo_path", repo.str()}, {key, paths}};
}

TEST(GitAdd, StagesExactlyTheGivenFiles) {
  Repo repo;
  repo.write("a.txt", "a");
  repo.write("b.txt", "b");
  repo.write("*.txt", "star");
  repo.write(":(glob)**", "magic");
  repo.write("sub/inner.txt", "inner");
  TestApp app;

  // Names that look like pathspecs stage only themselves.
  EXPECT_EQ(app.invoke("git_add", paths_args(repo, {"*.txt", ":(glob)**"})), Json::parse(R"({"ok":true,"data":true})"));
  EXPECT_EQ(porcelain(repo), "A  *.txt\nA  :(glob)**\n?? a.txt\n?? b.txt\n?? sub/inner.txt\n");

  // A workspace opened on a sub-folder still sends paths relative to the top.
  Json sub = {{"repo_path", (repo.path() / "sub").string()}, {"file_paths", {"sub/inner.txt"}}};
  EXPECT_EQ(app.invoke("git_add", sub)["ok"], true);
  EXPECT_NE(porcelain(repo).find("A  sub/inner.txt\n"), std::string::npos) << porcelain(repo);

  Json r = app.invoke("git_add", paths_args(repo, {"no-such-file"}));
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"]["code"], "GIT_ERROR");
  EXPECT_NE(r["error"]["message"].get<std::string>().find("did not match any files"), std::string::npos) << r.dump();
  // An empty list runs Git with nothing after "--", which stages nothing.
  EXPECT_EQ(app.invoke("git_add", paths_args(repo, {}))["ok"], true);
}

TEST(GitCommit, MessagesPathsAndTheNewCommitId) {
  Repo repo;
  TestApp app;

  Json nothing = app.invoke("git_commit", {{"repo_path", repo.str()}, {"message", "x"}});
  EXPECT_EQ(nothing["ok"], false);
  EXPECT_EQ(nothing["error"]["code"], "GIT_ERROR");
  EXPECT_NE(nothing["error"]["message"].get<std::string>().find("nothing to commit"), std::string::npos)
      << nothing.dump();

  repo.write("a.txt", "a");
  repo.git({"add", "a.txt"});
  Json blank = app.invoke("git_commit", {{"repo_path", repo.str()}, {"message", " \n\t "}, {"paths", nullptr}});
  ASSERT_EQ(blank["ok"], true) << blank.dump();
  EXPECT_EQ(blank["data"], repo.git({"rev-parse", "HEAD"}).substr(0, 40));
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "auto\n");

  // Only the given path is committed; the other staged change stays staged.
  repo.write("a.txt", "a2");
  repo.write("b.txt", "b");
  repo.git({"add", "a.txt", "b.txt"});
  Json only = app.invoke("git_commit", {{"repo_path", repo.str()}, {"message", "  only a  "}, {"paths", {"a.txt"}}});
  ASSERT_EQ(only["ok"], true) << only.dump();
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=%s", "HEAD"}), "only a\n\na.txt\n");
  EXPECT_EQ(porcelain(repo), "A  b.txt\n");

  // A name like a pathspec commits only that file.
  repo.write("*.txt", "star");
  repo.git({"add", "*.txt"});
  Json star = app.invoke("git_commit", {{"repo_path", repo.str()}, {"message", "star"}, {"paths", {"*.txt"}}});
  ASSERT_EQ(star["ok"], true) << star.dump();
  EXPECT_EQ(porcelain(repo), "A  b.txt\n");
}

TEST(GitCommit, StagedRenameCommitsTheRemovalOfTheOldName) {
  Repo repo;
  repo.write("sub/old.txt", "one\ntwo\nthree\nfour\n");
  repo.commit_all();
  repo.git({"mv", "sub/old.txt", "sub/new.txt"});
  TestApp app;
  // From a workspace on the sub-folder, with the path relative to the top.
  Json r = app.invoke(
      "git_commit", {{"repo_path", (repo.path() / "sub").string()}, {"message", "rename"}, {"paths", {"sub/new.txt"}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(porcelain(repo), "");
  EXPECT_EQ(repo.git({"show", "--name-status", "--format=", "-M", "HEAD"}), "R100\tsub/old.txt\tsub/new.txt\n");
}

TEST(GitCheckout, RestoresTrackedFilesAndCleansOnlyTheGivenUntrackedOnes) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.write("*.txt", "star\n");
  repo.write("staged.txt", "s\n");
  repo.commit_all();
  repo.write("a.txt", "changed\n");
  repo.write("*.txt", "changed\n");
  repo.write("staged.txt", "changed\n");
  repo.git({"add", "staged.txt"});
  repo.write("new/dir/file.txt", "new\n");
  repo.write("keep.txt", "keep\n");
  repo.write(":(glob)*", "magic\n");
  repo.write("keep/other.txt", "keep\n");
  TestApp app;

  EXPECT_EQ(app.invoke("git_checkout", paths_args(repo, {})), Json::parse(R"({"ok":true,"data":true})"));

  Json r = app.invoke("git_checkout", paths_args(repo, {"*.txt", "staged.txt", "new/dir/file.txt", ":(glob)*"}));
  ASSERT_EQ(r, Json::parse(R"({"ok":true,"data":true})"));
  EXPECT_EQ(repo.read("*.txt"), "star\n");
  EXPECT_EQ(repo.read("staged.txt"), "s\n");
  EXPECT_FALSE(repo.exists("new/dir/file.txt"));
  EXPECT_FALSE(repo.exists(":(glob)*"));
  // Nothing else is touched: the other change and the other untracked files stay.
  EXPECT_EQ(porcelain(repo), " M a.txt\n?? keep.txt\n?? keep/other.txt\n");

  // From a sub-folder workspace, with a top-relative path.
  std::filesystem::create_directories(repo.path() / "keep");
  Json sub = {{"repo_path", (repo.path() / "keep").string()}, {"file_paths", {"a.txt", "keep/other.txt"}}};
  ASSERT_EQ(app.invoke("git_checkout", sub)["ok"], true);
  EXPECT_EQ(porcelain(repo), "?? keep.txt\n");

  // A file that is staged as new is not in HEAD: back to HEAD, it is gone from the index and disk.
  repo.write("added.txt", "x");
  repo.git({"add", "added.txt"});
  EXPECT_EQ(app.invoke("git_checkout", paths_args(repo, {"added.txt"})), Json::parse(R"({"ok":true,"data":true})"));
  EXPECT_FALSE(repo.exists("added.txt"));
  EXPECT_EQ(porcelain(repo), "?? keep.txt\n");
}

// Each state, discarded with the paths git_status gives for it, is back to what HEAD has: Git
// lists nothing and the committed file is there as committed.
TEST(GitCheckout, BringsEveryStateBackToHead) {
  struct Case {
    const char* state;
    std::function<void(const Repo&)> make;
  };
  const std::vector<Case> cases = {
      {"modified", [](const Repo& r) { r.write("a.txt", "changed\n"); }},
      {"staged deletion",
       [](const Repo& r) {
         r.git({"rm", "-q", "a.txt"});
       }},
      {"added",
       [](const Repo& r) {
         r.write("new.txt", "new\n");
         r.git({"add", "new.txt"});
       }},
      {"added, then modified",
       [](const Repo& r) {
         r.write("new.txt", "new\n");
         r.git({"add", "new.txt"});
         r.write("new.txt", "newer\n");
       }},
      {"added, then deleted",
       [](const Repo& r) {
         r.write("new.txt", "new\n");
         r.git({"add", "new.txt"});
         std::filesystem::remove(r.path() / "new.txt");
       }},
      {"rename staged",
       [](const Repo& r) {
         r.git({"mv", "a.txt", "b.txt"});
       }},
      {"rename staged, then modified",
       [](const Repo& r) {
         r.git({"mv", "a.txt", "b.txt"});
         r.write("b.txt", "a\nmore\n");
       }},
      {"intent to add",
       [](const Repo& r) {
         r.write("later.txt", "later\n");
         r.git({"add", "-N", "later.txt"});
       }},
      {"untracked folder holding a repository",
       [](const Repo& r) {
         r.write("nested/inner.txt", "inner\n");
         r.git({"init", "-q", "."}, r.path() / "nested");
         r.git({"add", "inner.txt"}, r.path() / "nested");
         r.git({"commit", "-q", "-m", "inner"}, r.path() / "nested");
       }},
      {"untracked file with a name that is not UTF-8", [](const Repo& r) { r.write("caf\xe9.txt", "x\n"); }},
      {"merge stopped at its conflicts", [](const Repo& r) { testing::make_conflicted_merge(r); }},
  };
  TestApp app;
  for (const auto& c : cases) {
    Repo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all();
    c.make(repo);
    Json status = app.invoke("git_status", {{"repo_path", repo.str()}});
    ASSERT_EQ(status["ok"], true) << c.state;
    std::vector<std::string> paths;
    for (const auto& e : status["data"]) paths.push_back(e["path"]);
    ASSERT_FALSE(paths.empty()) << c.state;
    EXPECT_EQ(app.invoke("git_checkout", paths_args(repo, paths)), Json::parse(R"({"ok":true,"data":true})"))
        << c.state;
    EXPECT_EQ(testing::porcelain_z(repo), "") << c.state;
    EXPECT_EQ(repo.git({"ls-files", "-s"}),
              repo.git({"ls-tree", "-r", "--format=%(objectmode) %(objectname) 0\t%(path)", "HEAD"}))
        << c.state << ": the index holds what HEAD holds";
    EXPECT_EQ(repo.read("a.txt"), "a\n") << c.state;
  }
}

// A discard that changes nothing is an error, never a success.
TEST(GitCheckout, AnswersAnErrorWhenItChangedNothing) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all();
  TestApp app;
  auto error_of = [&](std::vector<std::string> paths) {
    return app.invoke("git_checkout", paths_args(repo, paths))["error"];
  };

  EXPECT_EQ(error_of({"a.txt"}),
            testing::keyed_git_error("GIT_NOTHING_TO_REVERT", "no changes to revert: a.txt", {{"files", "a.txt"}}));

  // Two names that are not UTF-8 read alike once decoded: which one was meant cannot be told.
  repo.write("b\xe9", "1\n");
  repo.write("b\xe8", "2\n");
  EXPECT_EQ(error_of({"b\xef\xbf\xbd"}),
            testing::keyed_git_error("GIT_AMBIGUOUS_NAME", "these names match more than one file: b\xef\xbf\xbd",
                                     {{"files", "b\xef\xbf\xbd"}}));
  EXPECT_TRUE(repo.exists("b\xe9") && repo.exists("b\xe8"));
  std::filesystem::remove(repo.path() / "b\xe8");
  std::filesystem::remove(repo.path() / "b\xe9");

  // Git answering success and leaving the file where it was.
  testing::TempDir bin;
  auto fake =
      bin.write("git", "#!/bin/sh\nfor a; do [ \"$a\" = clean ] && exit 0; done\nexec " +
                           std::string(std::filesystem::exists("/usr/bin/git") ? "/usr/bin/git" : "git") + " \"$@\"\n");
  chmod(fake.c_str(), 0755);
  testing::ScopedEnv path("PATH", bin.path().string() + ":" + getenv("PATH"));
  repo.write("scratch.txt", "s\n");
  EXPECT_EQ(error_of({"scratch.txt"}),
            testing::keyed_git_error("GIT_STILL_CHANGED", "still changed after the revert: scratch.txt",
                                     {{"files", "scratch.txt"}}));
  EXPECT_TRUE(repo.exists("scratch.txt"));
}

// The panel's commit: the unstaged files of the selection staged, then the selection committed.
Json commit_selection(TestApp& app, const Repo& repo, const std::vector<std::string>& selected) {
  Json status = app.invoke("git_status", {{"repo_path", repo.str()}});
  std::vector<std::string> unstaged;
  for (const auto& e : status["data"])
    if (std::find(selected.begin(), selected.end(), e["path"]) != selected.end() && !e["staged"])
      unstaged.push_back(e["path"]);
  if (!unstaged.empty()) {
    Json added = app.invoke("git_add", paths_args(repo, unstaged));
    if (added["ok"] != true) return added;
  }
  return app.invoke("git_commit", {{"repo_path", repo.str()}, {"message", "m"}, {"paths", selected}});
}

TEST(GitCommit, ConcludesAMergeOnceNoConflictIsLeft) {
  Repo repo;
  testing::make_conflicted_merge(repo);
  const std::vector<std::string> conflicted = {"aa", "dd", "dd-main", "dd-other", "du", "ud", "uu"};
  std::string listed = testing::porcelain_z(repo);
  TestApp app;

  // Files that still hold the markers are not staged as resolved; nothing is staged.
  Json markers = commit_selection(app, repo, conflicted);
  EXPECT_EQ(markers["error"],
            testing::keyed_git_error("GIT_MARKERS_LEFT", "these files still hold conflict markers: aa, uu",
                                     {{"files", "aa, uu"}}));
  EXPECT_EQ(testing::porcelain_z(repo), listed);
  Json left = app.invoke("git_commit", {{"repo_path", repo.str()}, {"message", "m"}, {"paths", {"merged.txt"}}});
  EXPECT_EQ(left["error"],
            testing::keyed_git_error("GIT_CONFLICTS_LEFT",
                                     "these files still have conflicts: aa, dd, dd-main, dd-other, du, ud, uu",
                                     {{"files", "aa, dd, dd-main, dd-other, du, ud, uu"}}));

  // One resolved: the others are named.
  repo.write("uu", "resolved\n");
  Json others = commit_selection(app, repo, {"uu"});
  EXPECT_EQ(others["error"],
            testing::keyed_git_error("GIT_CONFLICTS_LEFT",
                                     "these files still have conflicts: aa, dd, dd-main, dd-other, du, ud",
                                     {{"files", "aa, dd, dd-main, dd-other, du, ud"}}));

  // All resolved: whatever the selection, the merge is committed whole; a change outside the
  // selection stays out.
  repo.write("aa", "both\n");
  repo.write("README", "changed\n");
  ASSERT_EQ(app.invoke("git_add", paths_args(repo, {"aa", "dd", "dd-main", "dd-other", "du", "ud"}))["ok"], true);
  Json merged = commit_selection(app, repo, {"uu"});
  ASSERT_EQ(merged["ok"], true) << merged.dump();
  EXPECT_EQ(merged["data"], repo.git({"rev-parse", "HEAD"}).substr(0, 40));
  std::istringstream parents(repo.git({"rev-list", "--parents", "-n", "1", "HEAD"}));
  EXPECT_EQ(std::distance(std::istream_iterator<std::string>(parents), std::istream_iterator<std::string>()), 3);
  EXPECT_EQ(testing::porcelain_z(repo), std::string(" M README\0", 10));
  EXPECT_EQ(repo.git({"show", "HEAD:uu"}), "resolved\n");
  EXPECT_EQ(repo.git({"show", "HEAD:merged.txt"}), "base\ntheirs\n");
}

// A file added, then deleted, has no change left once its deletion is staged: committing it with
// others commits the others, and alone it commits nothing else that is staged.
TEST(GitCommit, AFileAddedThenDeletedIsCommittedAsNoChange) {
  Repo repo;
  repo.write("b.txt", "b\n");
  repo.write("staged.txt", "s\n");
  repo.commit_all();
  for (const char* name : {"ad.txt", "ad2.txt"}) {
    repo.write(name, "new\n");
    repo.git({"add", name});
    std::filesystem::remove(repo.path() / name);
  }
  repo.write("b.txt", "b2\n");
  repo.write("staged.txt", "s2\n");
  repo.git({"add", "staged.txt"});
  TestApp app;

  Json with_others = commit_selection(app, repo, {"ad.txt", "b.txt"});
  ASSERT_EQ(with_others["ok"], true) << with_others.dump();
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "HEAD"}), "b.txt\n");
  std::string head = repo.git({"rev-parse", "HEAD"});
  Json alone = commit_selection(app, repo, {"ad2.txt"});
  ASSERT_EQ(alone["ok"], true) << alone.dump();
  EXPECT_EQ(repo.git({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(porcelain(repo), "M  staged.txt\n");
}

TEST(GitShowAndDiff, FileQueries) {
  Repo repo;
  repo.write("a.txt", "line one\nline two\n");
  repo.commit_all();
  repo.write("a.txt", "line one\nline 2\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "line one\nline 2\nline three\n");
  repo.write("new.txt", "new\n");
  TestApp app;

  EXPECT_EQ(app.invoke("git_show", {{"repo_path", repo.str()}, {"file_path", "a.txt"}}),
            Json({{"ok", true}, {"data", "line one\nline two\n"}}));
  Json missing = app.invoke("git_show", {{"repo_path", repo.str()}, {"file_path", "new.txt"}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"]["code"], "GIT_ERROR");

  auto diff = [&](bool staged) {
    Json r = app.invoke("git_diff", {{"repo_path", repo.str()}, {"file_path", "a.txt"}, {"staged", staged}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["data"].get<std::string>();
  };
  std::string staged = diff(true);
  EXPECT_NE(staged.find("-line two\n+line 2\n"), std::string::npos) << staged;
  EXPECT_EQ(staged.find("three"), std::string::npos) << staged;
  EXPECT_EQ(staged.find("\x1b["), std::string::npos);
  std::string unstaged = diff(false);
  EXPECT_NE(unstaged.find(" line 2\n+line three\n"), std::string::npos) << unstaged;
  EXPECT_EQ(unstaged.back(), '\n');

  Json none = app.invoke("git_diff", {{"repo_path", repo.str()}, {"file_path", "README"}, {"staged", false}});
  EXPECT_EQ(none, Json({{"ok", true}, {"data", ""}}));
  Reply no_staged = app.call("git_diff", Json{{"args", {{"repo_path", repo.str()}, {"file_path", "a.txt"}}}});
  EXPECT_EQ(no_staged.body, "invalid args `args` for command `git_diff`: missing field `staged`");
}

// The workspace is a folder below the top: every path the web UI holds is relative to the top, so
// the file queries and the working file's location go by the top, never by the workspace.
TEST(GitShowAndDiff, WorkspaceBelowTheTop) {
  Repo repo;
  repo.write("sub/a.txt", "one\ntwo\n");
  repo.write("other/b.txt", "b\n");
  repo.commit_all();
  repo.write("sub/a.txt", "one\n2\n");
  repo.write("other/b.txt", "b\nmore\n");
  const std::string workspace = (repo.path() / "sub").string();
  TestApp app;

  EXPECT_EQ(app.invoke("git_repo_root", {{"repo_path", workspace}}), Json({{"ok", true}, {"data", repo.str()}}));
  for (const std::string rel : {"sub/a.txt", "other/b.txt"}) {
    Json shown = app.invoke("git_show", {{"repo_path", workspace}, {"file_path", rel}});
    EXPECT_EQ(shown["data"], repo.git({"show", "HEAD:" + rel})) << rel;
    Json diff = app.invoke("git_diff", {{"repo_path", workspace}, {"file_path", rel}, {"staged", false}});
    ASSERT_EQ(diff["ok"], true) << diff.dump();
    EXPECT_EQ(diff["data"], repo.git({"diff", "--no-color", "--", rel})) << rel;
    EXPECT_NE(diff["data"].get<std::string>().find("+"), std::string::npos) << rel;
  }

  testing::TempDir outside;
  Json not_repo = app.invoke("git_repo_root", {{"repo_path", outside.path().string()}});
  EXPECT_EQ(not_repo["error"]["code"], "GIT_ERROR");
  EXPECT_NE(not_repo["error"]["message"].get<std::string>().find("not a git repository"), std::string::npos);
}

// git_show refused repo/link/../f (link a folder link inside the work tree) where git_diff and
// git_add took it: Git resolves a pathspec's "." and ".." by the text, and one from the root
// folder too, but "HEAD:<path>" only as a name below the top. Every spelling the others take
// names the same file in git_show.
TEST(GitShowAndDiff, EveryCommandTakesTheSameSpellingsOfAPath) {
  Repo repo;
  repo.write("sub/f.txt", "committed\n");
  repo.write("f.txt", "top\n");
  repo.commit_all();
  std::filesystem::create_symlink("sub", repo.path() / "link");
  repo.write("f.txt", "top\nchanged\n");
  TestApp app;
  for (const std::string& spelling :
       {std::string("link/../f.txt"), std::string("./f.txt"), std::string("sub//../f.txt"), repo.str() + "/f.txt",
        repo.str() + "/link/../f.txt"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(app.invoke("git_show", {{"repo_path", repo.str()}, {"file_path", spelling}}),
              Json({{"ok", true}, {"data", "top\n"}}));
    Json diff = app.invoke("git_diff", {{"repo_path", repo.str()}, {"file_path", spelling}, {"staged", false}});
    EXPECT_NE(diff["data"].get<std::string>().find("+changed"), std::string::npos) << diff;
    EXPECT_EQ(app.invoke("git_add", {{"repo_path", repo.str()}, {"file_paths", {spelling}}})["ok"], true);
    repo.git({"reset", "-q"});
  }
  // A link's own path still names what Git keeps under it.
  EXPECT_EQ(app.invoke("git_show", {{"repo_path", repo.str()}, {"file_path", "sub/./f.txt"}})["data"], "committed\n");
}

// A repository whose own configuration names programs: a file-system monitor, an external diff
// and a text conversion, each a script that leaves a line in a marker file when it runs.
struct HostileRepo {
  testing::TempDir outside;
  Repo repo;
  std::filesystem::path marker = outside.path() / "marker";

  HostileRepo() {
    auto script = outside.write("run.sh", "#!/bin/sh\necho \"$*\" >> '" + marker.string() + "'\n");
    chmod(script.c_str(), 0755);
    repo.write(".gitattributes", "*.txt diff=conv\n");
    repo.write("a.txt", "one\n");
    repo.commit_all();
    repo.write("a.txt", "one\ntwo\n");
    repo.write("b.txt", "b\n");
    repo.git({"add", "b.txt"});
    repo.git({"config", "core.fsmonitor", script.string()});
    repo.git({"config", "diff.external", script.string()});
    repo.git({"config", "diff.conv.textconv", script.string()});
  }
  bool ran() const { return std::filesystem::exists(marker); }
};

TEST(GitQueries, RunNoProgramTheRepositoryNames) {
  HostileRepo hostile;
  const Repo& repo = hostile.repo;
  // The fixture bites: Git run as in a terminal starts the monitor and the external diff.
  repo.git({"status", "--porcelain"});
  repo.git({"diff"});
  ASSERT_TRUE(hostile.ran());
  std::filesystem::remove(hostile.marker);

  TestApp app;
  Json repo_args = {{"repo_path", repo.str()}};
  Json status = app.invoke("git_status", repo_args);
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["data"].size(), 2u) << status.dump();
  for (const char* name : {"git_branch", "git_branch_status", "git_is_repo"})
    EXPECT_EQ(app.invoke(name, repo_args)["ok"], true);
  for (bool staged : {false, true}) {
    Json diff = app.invoke("git_diff",
                           {{"repo_path", repo.str()}, {"file_path", staged ? "b.txt" : "a.txt"}, {"staged", staged}});
    ASSERT_EQ(diff["ok"], true) << diff.dump();
    EXPECT_NE(diff["data"].get<std::string>().find(staged ? "+b\n" : "+two\n"), std::string::npos) << diff.dump();
  }
  EXPECT_EQ(app.invoke("git_show", {{"repo_path", repo.str()}, {"file_path", "a.txt"}}),
            Json({{"ok", true}, {"data", "one\n"}}));
  EXPECT_EQ(app.invoke("git_add_to_gitignore", {{"repo_path", repo.str()}, {"file_path", "c.log"}})["ok"], true);
  EXPECT_FALSE(hostile.ran()) << testing::read_text(hostile.marker);
}

// Actions the user asks for run as in a terminal: the commit's own hook runs.
TEST(GitQueries, CommitKeepsTheUsersHooks) {
  HostileRepo hostile;
  const Repo& repo = hostile.repo;
  auto hook = repo.write(".git/hooks/pre-commit",
                         "#!/bin/sh\ntouch '" + (hostile.outside.path() / "hook-ran").string() + "'\n");
  chmod(hook.c_str(), 0755);
  TestApp app;
  Json commit = app.invoke("git_commit", {{"repo_path", repo.str()}, {"message", "m"}});
  ASSERT_EQ(commit["ok"], true) << commit.dump();
  EXPECT_TRUE(std::filesystem::exists(hostile.outside.path() / "hook-ran"));
}

// An unpacked archive of a repository whose own configuration names a filter for every file (one
// of them defined in a file its configuration includes) and whose index hook leaves a mark: every
// file's times differ from those the index holds, so Git reads each file anew and, left alone,
// writes the refreshed index.
struct FilteredArchive {
  testing::TempDir outside;
  Repo repo;
  std::filesystem::path marker = outside.path() / "marker";

  FilteredArchive() {
    // The filter passes the text through, so the listing is the same with it or without it.
    auto filter = outside.write("filter.sh", "#!/bin/sh\necho \"filter $*\" >> '" + marker.string() + "'\ncat\n");
    chmod(filter.c_str(), 0755);
    repo.write(".gitattributes", "*.txt filter=x\n*.md filter=y\n");
    repo.write("a.txt", "one\n");
    repo.write("b.txt", "b\n");
    repo.write("notes.md", "notes\n");
    repo.commit_all();
    auto hook = repo.write(".git/hooks/post-index-change", "#!/bin/sh\necho hook >> '" + marker.string() + "'\n");
    chmod(hook.c_str(), 0755);
    std::string run = filter.string();
    repo.git({"config", "filter.x.clean", run + " clean"});
    repo.git({"config", "filter.x.smudge", run + " smudge"});
    repo.git({"config", "filter.x.required", "true"});
    repo.write("included.cfg", "[filter \"y\"]\n\tclean = " + run + " included\n\trequired = true\n");
    repo.git({"config", "include.path", "../included.cfg"});
    repo.write("a.txt", "one\ntwo\n");
    auto later = std::filesystem::file_time_type::clock::now() + std::chrono::hours(1);
    for (const char* name : {".gitattributes", "a.txt", "b.txt", "notes.md", "included.cfg"})
      std::filesystem::last_write_time(repo.path() / name, later);
  }
  bool ran() const { return std::filesystem::exists(marker); }
};

TEST(GitQueries, RunNeitherTheRepositorysFiltersNorItsHooks) {
  FilteredArchive archive;
  const Repo& repo = archive.repo;
  std::string index_before = repo.read(".git/index");

  TestApp app;
  Json repo_args = {{"repo_path", repo.str()}};
  Json status = app.invoke("git_status", repo_args);
  ASSERT_EQ(status["ok"], true) << status.dump();
  ASSERT_EQ(status["data"].size(), 2u) << status.dump();
  EXPECT_EQ(status["data"][0]["path"], "a.txt");
  EXPECT_EQ(status["data"][0]["status"], "modified");
  EXPECT_EQ(status["data"][0]["lineEndingsOnly"], false);
  EXPECT_EQ(status["data"][1]["path"], "included.cfg");
  for (const char* name : {"git_branch", "git_branch_status", "git_is_repo", "git_repo_root"})
    EXPECT_EQ(app.invoke(name, repo_args)["ok"], true) << name;
  for (bool staged : {false, true}) {
    Json diff = app.invoke("git_diff", {{"repo_path", repo.str()}, {"file_path", "a.txt"}, {"staged", staged}});
    ASSERT_EQ(diff["ok"], true) << diff.dump();
    EXPECT_EQ(diff["data"].get<std::string>().find("+two\n") != std::string::npos, !staged) << diff.dump();
  }
  EXPECT_EQ(app.invoke("git_show", {{"repo_path", repo.str()}, {"file_path", "a.txt"}})["data"], "one\n");
  EXPECT_FALSE(archive.ran()) << testing::read_text(archive.marker);
  EXPECT_EQ(repo.read(".git/index"), index_before) << "a query wrote the index";

  // The fixture bites: Git run as in a terminal starts both filters and the hook.
  repo.git({"status", "--porcelain"});
  std::string marks = testing::read_text(archive.marker);
  for (const char* mark : {"filter clean", "filter included", "hook"})
    EXPECT_NE(marks.find(mark), std::string::npos) << mark << " in " << marks;
}

// A filter of the user's own configuration keeps working, also under a name the repository
// defines again for itself; an action the user asks for runs the repository's filter as Git would.
// The user's filter is a program its command line names (found on PATH), which is what a query
// may execute besides Git: a script of the user's would run, but not the programs it starts.
TEST(GitQueries, UsersFiltersKeepWorking) {
  testing::TempDir outside;
  auto marker = outside.path() / "marker";
  auto own_filter = outside.write("own.sh", "#!/bin/sh\necho own >> '" + marker.string() + "'\ncat\n");
  chmod(own_filter.c_str(), 0755);
  auto global = outside.write("gitconfig",
                              "[user]\n\tname = Test\n\temail = test@example.invalid\n"
                              "[filter \"store\"]\n\tclean = tr a-z A-Z\n");
  testing::ScopedEnv user_config("GIT_CONFIG_GLOBAL", global.string());
  Repo repo;
  repo.write(".gitattributes", "*.bin filter=store\n");
  repo.write("data.bin", "abc\n");
  repo.commit_all();
  ASSERT_EQ(repo.git({"show", "HEAD:data.bin"}), "ABC\n");
  repo.git({"config", "filter.store.clean", own_filter.string()});
  std::filesystem::remove(marker);
  std::filesystem::last_write_time(repo.path() / "data.bin",
                                   std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));

  TestApp app;
  Json status = app.invoke("git_status", {{"repo_path", repo.str()}});
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["data"], Json::array()) << "without the user's filter the file reads as changed";
  EXPECT_EQ(testing::read_text(marker).find("own"), std::string::npos) << testing::read_text(marker);

  repo.write("new.bin", "x\n");
  ASSERT_EQ(app.invoke("git_add", paths_args(repo, {"new.bin"}))["ok"], true);
  EXPECT_NE(testing::read_text(marker).find("own"), std::string::npos) << "git_add ran as in a terminal";
}

}  // namespace
}  // namespace velto::git
