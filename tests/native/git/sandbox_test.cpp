// Git queries inside the kernel's sandbox, the user's trust in a repository, and what queries
// leave in the temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "git_module/query_config.hpp"
#include "git_module/runner.hpp"
#include "log_capture.hpp"
#include "platform/exec_sandbox.hpp"
#include "platform/process.hpp"
#include "query_markers.hpp"

namespace velto::git {
namespace {

namespace fs = std::filesystem;
using testing::Listener;
using testing::Markers;
using testing::plain_git;
using testing::Repo;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;
using testing::write_text;

// For a test's length, queries without the overrides (the sandbox alone holds), or without both.
class SeamsSet {
 public:
  explicit SeamsSet(QuerySeams seams) { query_seams = seams; }
  ~SeamsSet() { query_seams = {}; }
};

// The blob of a.txt gone, as in a partial clone whose promisor remote is at `url`.
void make_partial_clone(const Repo& repo, const std::string& url) {
  std::string blob = repo.git({"rev-parse", "HEAD:a.txt"}).substr(0, 40);
  fs::remove(repo.path() / ".git/objects" / blob.substr(0, 2) / blob.substr(2));
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"core.repositoryformatversion", "1"},
                                                        {"extensions.partialClone", "origin"},
                                                        {"remote.origin.promisor", "true"},
                                                        {"remote.origin.url", url},
                                                        {"protocol.allow", "always"}})
    repo.git({"config", key, value});
}

// Each program a repository can have a query run, with nothing but the sandbox in its way: none
// runs and nothing connects. Without the sandbox each of them runs (the fixture bites).
TEST(GitQuerySandbox, RepositoryProgramsDoNotRunWithTheOverridesOff) {
  int abi = platform::landlock_abi();
  if (abi < 1) GTEST_SKIP() << "the kernel offers no Landlock";
  Markers markers;
  Listener http;
  struct Case {
    std::string program;
    std::string command;
    std::function<void(const Repo&)> set_up;
  };
  std::vector<Case> cases = {
      {"filter", "git_status",
       [&](const Repo& repo) {
         repo.git({"config", "filter.x.clean", markers.filter("filter")});
         markers.make_stat_dirty(repo.path() / "a.txt");
       }},
      {"textconv", "git_diff",
       [&](const Repo& repo) {
         repo.git({"config", "diff.conv.textconv", markers.filter("textconv")});
         repo.write("a.txt", "one\nchanged\n");
       }},
      {"fsmonitor", "git_status",
       [&](const Repo& repo) {
         repo.git({"config", "core.fsmonitor", markers.program("fsmonitor")});
       }},
      {"hook", "git_status",
       [&](const Repo& repo) {
         auto hook = repo.write(".git/hooks/post-index-change", "#!/bin/sh\n" + markers.program("hook") + "\n");
         chmod(hook.c_str(), 0755);
         markers.make_stat_dirty(repo.path() / "a.txt");
       }},
      {"external-diff", "git_diff",
       [&](const Repo& repo) {
         repo.git({"config", "diff.external", markers.program("external-diff")});
         repo.write("a.txt", "one\nchanged\n");
       }},
      {"ssh", "git_show",
       [&](const Repo& repo) {
         make_partial_clone(repo, "ssh://evil.invalid/x.git");
         repo.git({"config", "core.sshCommand", markers.program("ssh")});
       }},
      {"credential", "git_show",
       [&](const Repo& repo) {
         make_partial_clone(repo, "http://127.0.0.1:" + std::to_string(http.port()) + "/x.git");
         repo.git({"config", "credential.helper", "!" + markers.program("credential")});
       }},
      {"upload-pack", "git_show",
       [&](const Repo& repo) {
         make_partial_clone(repo, "file://" + markers.dir.path().string() + "/x.git");
         repo.git({"config", "remote.origin.uploadpack", markers.program("upload-pack")});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    Repo repo;
    repo.write(".gitattributes", "*.txt filter=x diff=conv\n");
    repo.write("a.txt", "one\n");
    repo.commit_all();
    c.set_up(repo);
    Json args = {{"repo_path", repo.str()}, {"file_path", "a.txt"}, {"staged", false}};
    if (c.command == "git_status") args.erase("file_path"), args.erase("staged");
    if (c.command == "git_show") args.erase("staged");
    TestApp app;
    {
      SeamsSet seams({.overrides = false, .sandbox = true});
      Json answer = app.invoke(c.command, args);
      if (c.command == "git_status") {
        EXPECT_EQ(answer["ok"], true) << answer.dump();
      }
      EXPECT_EQ(markers.ran(), "");
      if (abi >= 4) {
        EXPECT_EQ(http.connections(), 0);
      }
    }
    {
      SeamsSet seams({.overrides = false, .sandbox = false});
      app.invoke(c.command, args);
      plain_git(repo, {"status"});  // the hook runs where the index is written
      EXPECT_TRUE(markers.ran().find("ran-" + c.program) != std::string::npos || http.connections() > 0)
          << markers.ran();
    }
    markers.clear();
    http.reset();
  }
}

// A filter of the user's own configuration is a program the query runs as the user chose: it
// runs, in a sandbox that keeps its network rules, so that with the overrides off a promisor
// fetch still reaches no one.
TEST(GitQuerySandbox, AUsersFilterRunsAndStillNothingConnects) {
  if (platform::landlock_abi() < 4) GTEST_SKIP() << "the kernel's Landlock has no network rules";
  Markers markers;
  Listener http;
  TempDir home;
  auto global =
      home.write("gitconfig", "[user]\n\tname = Test\n\temail = test@example.invalid\n[filter \"user\"]\n\tclean = " +
                                  markers.filter("user-filter") + "\n");
  ScopedEnv config("GIT_CONFIG_GLOBAL", global.string());
  Repo repo;
  repo.write(".gitattributes", "*.txt filter=user\n");
  repo.write("a.txt", "one\n");
  repo.commit_all();
  make_partial_clone(repo, "http://127.0.0.1:" + std::to_string(http.port()) + "/x.git");
  repo.git({"config", "credential.helper", "!" + markers.program("credential")});
  // As long as before: the status reads it through the filter, its line statistics need the blob.
  repo.write("a.txt", "two\n");
  markers.make_stat_dirty(repo.path() / "a.txt");
  markers.clear();
  TestApp app;
  Json args = {{"repo_path", repo.str()}};
  {
    SeamsSet seams({.overrides = false, .sandbox = true});
    app.invoke("git_status", args);
    EXPECT_NE(markers.ran().find("ran-user-filter"), std::string::npos) << markers.ran();
    EXPECT_EQ(markers.ran().find("ran-credential"), std::string::npos) << markers.ran();
    EXPECT_EQ(http.connections(), 0);
  }
  SeamsSet seams({.overrides = false, .sandbox = false});
  app.invoke("git_status", args);
  EXPECT_GT(http.connections(), 0) << "the fixture does not bite";
}

// What a query may execute is Git's own programs and, where the user's own configuration defines
// a filter, the shell Git runs it with and the program its command line names (here tee, found
// on PATH): a repository's programs that are real system programs (touch, a shell command line
// running touch, a copy of curl) do not run with the overrides off, with or without a user's
// filter, while the user's filter does; without the sandbox each of them runs.
TEST(GitQuerySandbox, OnlyGitAndTheUsersFilterProgramsExecute) {
  if (platform::landlock_abi() < 1) GTEST_SKIP() << "the kernel offers no Landlock";
  TempDir place;
  std::string curl = platform::find_program("curl");
  ASSERT_FALSE(curl.empty()) << "curl is one of the test's packages";
  fs::create_directories(place.path() / "bin");
  fs::path fetcher = place.path() / "bin/fetcher";
  fs::copy_file(curl, fetcher);
  fs::permissions(fetcher, fs::perms::owner_all);
  struct Program {
    std::string name, command;
  };
  std::vector<Program> programs = {
      {"touch", "/usr/bin/touch " + (place.path() / "ran-touch").string()},
      {"sh -c", "/bin/sh -c '/usr/bin/touch " + (place.path() / "ran-sh").string() + "'"},
      {"curl", fetcher.string() + " -s -o " + (place.path() / "ran-curl").string() + " file:///etc/hostname"},
  };
  fs::path users_mark = place.path() / "users-filter";
  auto global = place.write("gitconfig",
                            "[user]\n\tname = Test\n\temail = test@example.invalid\n"
                            "[filter \"user\"]\n\tclean = tee -a " +
                                users_mark.string() + "\n");
  for (bool users_filter : {false, true}) {
    std::optional<ScopedEnv> config;
    if (users_filter) config.emplace("GIT_CONFIG_GLOBAL", global.string());
    for (const auto& p : programs) {
      SCOPED_TRACE(p.name + (users_filter ? ", with a user's filter" : ", Git's programs only"));
      Repo repo;
      repo.write(".gitattributes", "*.txt filter=x\n*.dat filter=user\n");
      repo.write("a.txt", "a\n");
      repo.write("b.dat", "b\n");
      repo.commit_all();
      repo.git({"config", "filter.x.clean", p.command});
      fs::path mark = place.path() / ("ran-" + p.name.substr(0, p.name.find(' ')));
      TestApp app;
      Json args = {{"repo_path", repo.str()}};
      for (bool sandbox : {true, false}) {
        fs::remove(mark);
        fs::remove(users_mark);
        Markers().make_stat_dirty(repo.path() / "a.txt");
        Markers().make_stat_dirty(repo.path() / "b.dat");
        SeamsSet seams({.overrides = false, .sandbox = sandbox});
        app.invoke("git_status", args);
        EXPECT_EQ(fs::exists(mark), !sandbox) << (sandbox ? "ran in the sandbox" : "the fixture does not bite");
        EXPECT_EQ(fs::exists(users_mark), users_filter) << "the user's filter";
      }
    }
  }
}

// The start tells in one line whether queries run in the sandbox, and why not where they do not:
// here, a git that is a script, whose interpreter the sandbox would have to allow.
TEST(GitQuerySandbox, TheStartSaysWhetherQueriesRunInIt) {
  TempDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  {
    testing::LogCapture log({"velto::git_module::runner"});
    prepare_queries();
    ASSERT_EQ(log.lines().size(), 1u);
    std::string expected = platform::landlock_abi() >= 1 ? "info Git queries run in the kernel's sandbox (Landlock ABI"
                                                         : "the kernel offers no Landlock";
    EXPECT_NE(log.lines()[0].find(expected), std::string::npos) << log.lines()[0];
  }
  TempDir bin;
  auto script = bin.write("git", "#!/bin/sh\nexec " + platform::find_program("git") + " \"$@\"\n");
  chmod(script.c_str(), 0755);
  ScopedEnv path("PATH", bin.path().string() + ":" + getenv("PATH"));
  testing::LogCapture log({"velto::git_module::runner"});
  prepare_queries();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("warning Git queries run without the kernel's sandbox, with their configuration "
                                "overrides only: " +
                                script.string() + " is no program"),
            std::string::npos)
      << log.lines()[0];
  // Queries still work, with the overrides alone.
  Repo repo;
  EXPECT_EQ(*run_git(repo.str(), {"rev-parse", "--is-inside-work-tree"}), "true\n");
}

// A repository that encrypts its files with a filter of its own: untrusted, an unchanged but
// stat-dirty file shows as modified and the panel is told why; trusted, it is queried as Git
// queries it; a copy of it elsewhere is not trusted, nor is it once moved.
TEST(GitTrust, ATrustedRepositoryIsQueriedWithItsOwnPrograms) {
  TempDir tools;
  auto rot13 = tools.write("rot13.sh", "#!/bin/sh\nexec tr 'a-z' 'n-za-m'\n");
  chmod(rot13.c_str(), 0755);
  Repo repo;
  repo.write(".gitattributes", "*.txt filter=enc\n");
  repo.git({"config", "filter.enc.clean", rot13.string()});
  repo.git({"config", "filter.enc.smudge", rot13.string()});
  repo.write("secret.txt", "hello\n");
  repo.commit_all();
  EXPECT_EQ(repo.git({"cat-file", "-p", "HEAD:secret.txt"}), "uryyb\n");
  Markers markers;
  markers.make_stat_dirty(repo.path() / "secret.txt");
  EXPECT_EQ(plain_git(repo, {"status", "--porcelain"}), "");

  char canonical[PATH_MAX];
  ASSERT_TRUE(realpath(repo.path().c_str(), canonical));
  TestApp app;
  Json args = {{"repo_path", repo.str()}};
  auto changed = [&](const Json& a) {
    Json status = app.invoke("git_status", a);
    EXPECT_EQ(status["ok"], true) << status.dump();
    std::vector<std::string> paths;
    for (const auto& e : status["data"]) paths.push_back(e["path"]);
    return paths;
  };
  EXPECT_EQ(changed(args), std::vector<std::string>{"secret.txt"});
  Json offer = app.invoke("git_repo_programs", args);
  ASSERT_TRUE(offer["data"]["trust"].is_string()) << offer.dump();
  std::string trust = offer["data"]["trust"];
  EXPECT_EQ(offer, Json::parse(R"({"ok":true,"data":{"path":")" + std::string(canonical) +
                               R"(","programs":["filter"],"trusted":false,"trust":)" + Json(trust).dump() + "}}"));

  Json trusted = Json::array({trust});
  Json saved = app.invoke("update_settings", {{"trustedRepositories", trusted}});
  EXPECT_EQ(saved["data"]["trustedRepositories"], trusted);
  EXPECT_EQ(changed(args), std::vector<std::string>{});
  EXPECT_EQ(app.invoke("git_repo_programs", args)["data"]["trusted"], true);
  // A folder below the top is the same repository.
  fs::create_directories(repo.path() / "sub");
  EXPECT_EQ(app.invoke("git_repo_programs", {{"repo_path", (repo.path() / "sub").string()}})["data"]["trusted"], true);

  TempDir elsewhere;
  fs::path copy = elsewhere.path() / "copy";
  fs::copy(repo.path(), copy, fs::copy_options::recursive);
  markers.make_stat_dirty(copy / "secret.txt");
  Json copy_args = {{"repo_path", copy.string()}};
  EXPECT_EQ(changed(copy_args), std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(app.invoke("git_repo_programs", copy_args)["data"]["trusted"], false);
  // Nor is the repository itself once moved.
  fs::path moved = elsewhere.path() / "moved";
  fs::rename(repo.path(), moved);
  EXPECT_EQ(app.invoke("git_repo_programs", {{"repo_path", moved.string()}})["data"]["trusted"], false);
  EXPECT_EQ(changed({{"repo_path", moved.string()}}), std::vector<std::string>{"secret.txt"});
  fs::rename(moved, repo.path());
  EXPECT_EQ(changed(args), std::vector<std::string>{});

  // Trust taken back on the settings page.
  app.invoke("update_settings", {{"trustedRepositories", Json::array()}});
  EXPECT_EQ(changed(args), std::vector<std::string>{"secret.txt"});
  set_trusted_repositories({});
}

// Trust belongs to the repository the user trusted, found again by its Git folder and its work
// tree: the same repository under another spelling is trusted; a folder whose own configuration
// names the trusted work tree as its own, a Git file pointing at the trusted Git folder, a copy,
// the repository moved, and another repository made at the same path are not, and their
// programs do not run. An entry of an earlier build, the path alone, trusts nothing.
// A status leaves the line statistics it turned out not to need to end on their own, on threads
// named "git-beside": their programs may still run (and leave marks) after it answered.
void wait_for_work_left_beside() {
  auto busy = [] {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (std::getline(comm, name) && name == "git-beside") return true;
    }
    return false;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (busy() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(busy()) << "a status's work beside it never ended";
}

TEST(GitTrust, TrustBelongsToTheRepositoryThatWasTrusted) {
  Markers markers;
  TempDir place;
  fs::path top = place.path() / "trusted";
  auto make_trusted = [&] {
    fs::create_directories(top);
    testing::run_git_checked(top, {"init", "-q", "."});
    write_text(top / ".gitattributes", "*.txt filter=enc\n");
    write_text(top / "a.txt", "a\n");
    testing::run_git_checked(top, {"config", "filter.enc.clean", markers.filter("trusted-filter")});
    testing::run_git_checked(top, {"add", "-A"});
    testing::run_git_checked(top, {"commit", "-q", "-m", "c"});
  };
  make_trusted();
  TestApp app;
  Json offer = app.invoke("git_repo_programs", {{"repo_path", top.string()}});
  ASSERT_TRUE(offer["data"]["trust"].is_string()) << offer.dump();
  std::string trust = offer["data"]["trust"];
  // A folder of its own whose configuration gives the trusted work tree as its own, with
  // programs of its own for every file there.
  auto spoof = [&](const fs::path& folder) {
    fs::create_directories(folder);
    testing::run_git_checked(folder, {"init", "-q", "."});
    testing::run_git_checked(folder, {"config", "core.worktree", fs::canonical(top).string()});
    testing::run_git_checked(folder, {"config", "filter.enc.clean", markers.filter("spoof-filter")});
    testing::run_git_checked(folder, {"config", "core.fsmonitor", markers.program("spoof-fsmonitor")});
    return folder;
  };
  struct Case {
    std::string name;
    std::function<fs::path()> folder;
    bool trusted;
  };
  std::vector<Case> cases = {
      {"the repository", [&] { return top; }, true},
      {"a folder below it",
       [&] {
         fs::create_directories(top / "sub");
         return top / "sub";
       },
       true},
      {"a symlinked spelling",
       [&] {
         fs::create_directory_symlink(top, place.path() / "link");
         return place.path() / "link";
       },
       true},
      {"its work tree named by another folder's configuration", [&] { return spoof(place.path() / "spoof"); }, false},
      {"a Git file pointing at its Git folder",
       [&] {
         fs::create_directories(place.path() / "gitfile");
         write_text(place.path() / "gitfile/.git", "gitdir: " + fs::canonical(top / ".git").string() + "\n");
         write_text(place.path() / "gitfile/a.txt", "b\n");
         return place.path() / "gitfile";
       },
       false},
      {"a copy",
       [&] {
         fs::copy(top, place.path() / "copy", fs::copy_options::recursive);
         return place.path() / "copy";
       },
       false},
      {"the repository moved",
       [&] {
         fs::rename(top, place.path() / "moved");
         return place.path() / "moved";
       },
       false},
      {"another repository made at its path",
       [&] {
         fs::remove_all(place.path() / "moved");
         make_trusted();
         return top;
       },
       false},
  };
  app.invoke("update_settings", {{"trustedRepositories", Json::array({trust})}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = c.folder();
    Json args = {{"repo_path", folder.string()}};
    EXPECT_EQ(app.invoke("git_repo_programs", args)["data"]["trusted"], c.trusted);
    wait_for_work_left_beside();  // the previous case's, whose programs would mark this case
    markers.clear();
    for (const auto& file : {top / "a.txt", folder / "a.txt"})
      if (fs::exists(file)) markers.make_stat_dirty(file);
    EXPECT_EQ(app.invoke("git_status", args)["ok"], true);
    std::string ran = markers.ran();
    EXPECT_EQ(ran.find("spoof-"), std::string::npos) << ran;
    EXPECT_EQ(ran.find("ran-trusted-filter") != std::string::npos, c.trusted) << ran;
  }
  // Its own configuration naming its work tree, a repository cannot be trusted at all.
  Json spoofed = app.invoke("git_repo_programs", {{"repo_path", (place.path() / "spoof").string()}});
  EXPECT_EQ(spoofed["data"]["trust"], nullptr) << spoofed.dump();
  // An earlier build's entry reads without a fault and trusts nothing.
  std::string path_only = fs::canonical(top).string();
  Json saved = app.invoke("update_settings", {{"trustedRepositories", Json::array({path_only})}});
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(app.invoke("git_repo_programs", {{"repo_path", top.string()}})["data"]["trusted"], false);
  app.invoke("update_settings", {{"trustedRepositories", Json::array()}});
  set_trusted_repositories({});
}

// Which kinds of programs a repository is said to define: only what its own configuration, or
// that of a checked-out submodule, gives.
TEST(GitTrust, TheProgramsARepositoryDefinesAreNamedByKind) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> config;
    Json kinds;
  };
  std::vector<Case> cases = {
      {"none", {}, Json::array()},
      {"a filter", {{"filter.lfs.process", "git-lfs filter-process"}}, Json::array({"filter"})},
      {"a monitor program", {{"core.fsmonitor", "/opt/watch"}}, Json::array({"fsmonitor"})},
      {"Git's own monitor", {{"core.fsmonitor", "true"}}, Json::array()},
      {"both", {{"filter.enc.clean", "x"}, {"core.fsmonitor", "/opt/watch"}}, Json::array({"filter", "fsmonitor"})},
      {"a text conversion", {{"diff.conv.textconv", "x"}}, Json::array({"textconv"})},
      {"an external diff", {{"diff.external", "x"}}, Json::array({"externalDiff"})},
      {"a diff driver's command", {{"diff.tool.command", "x"}}, Json::array({"externalDiff"})},
      {"a hooks path", {{"core.hooksPath", "/opt/hooks"}}, Json::array({"hooks"})},
      {"a signing program", {{"gpg.program", "x"}}, Json::array({"gpgProgram"})},
      {"an ssh signing program", {{"gpg.ssh.program", "x"}}, Json::array({"gpgProgram"})},
      {"an ssh command", {{"core.sshCommand", "x"}}, Json::array({"sshCommand"})},
      {"a credential helper", {{"credential.helper", "store"}}, Json::array({"credentialHelper"})},
      {"a credential helper for one host",
       {{"credential.https://h.invalid.helper", "x"}},
       Json::array({"credentialHelper"})},
      {"no credential helper", {{"credential.helper", ""}}, Json::array()},
      {"a promisor remote", {{"remote.origin.promisor", "true"}}, Json::array({"promisorRemote"})},
      {"a partial clone", {{"extensions.partialClone", "origin"}}, Json::array({"promisorRemote"})},
      {"an upload program", {{"remote.origin.uploadpack", "x"}}, Json::array({"promisorRemote"})},
      {"every kind, in order",
       {{"credential.helper", "x"},
        {"core.sshCommand", "x"},
        {"remote.origin.promisor", "true"},
        {"gpg.program", "x"},
        {"core.hooksPath", "x"},
        {"diff.external", "x"},
        {"diff.c.textconv", "x"},
        {"core.fsmonitor", "x"},
        {"filter.f.smudge", "x"}},
       Json::array({"filter", "fsmonitor", "textconv", "externalDiff", "hooks", "gpgProgram", "sshCommand",
                    "credentialHelper", "promisorRemote"})},
  };
  TestApp app;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    for (const auto& entry : c.config) repo.git({"config", entry[0], entry[1]});
    Json answer = app.invoke("git_repo_programs", {{"repo_path", repo.str()}});
    EXPECT_EQ(answer["data"]["programs"], c.kinds) << answer.dump();
    EXPECT_EQ(answer["data"]["trusted"], false);
  }
  {
    // A hook in the hooks folder, beside the samples Git writes.
    Repo repo;
    auto hook = repo.write(".git/hooks/post-index-change", "#!/bin/sh\n");
    EXPECT_EQ(app.invoke("git_repo_programs", {{"repo_path", repo.str()}})["data"]["programs"], Json::array());
    chmod(hook.c_str(), 0755);
    EXPECT_EQ(app.invoke("git_repo_programs", {{"repo_path", repo.str()}})["data"]["programs"], Json::array({"hooks"}));
  }
  Repo inner;
  Repo outer;
  outer.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.str(), "sub"});
  testing::run_git_checked(outer.path() / "sub", {"config", "filter.s.clean", "x"});
  testing::run_git_checked(outer.path() / "sub", {"config", "core.sshCommand", "x"});
  EXPECT_EQ(app.invoke("git_repo_programs", {{"repo_path", outer.str()}})["data"]["programs"],
            Json::array({"filter", "sshCommand"}));
  TempDir outside;
  EXPECT_EQ(app.invoke("git_repo_programs", {{"repo_path", outside.path().string()}}),
            Json::parse(R"({"ok":true,"data":null})"));
}

// Override folders that earlier runs left in the temporary folder go at start; what is not
// plainly one of them stays, and so does one changed lately (a run of an older build may still
// be using it).
TEST(GitQueries, LeftoverOverrideFoldersGoAtStart) {
  TempDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  temp.write("velto-git-aB12cD/0123456789abcdef-57.cfg", "[filter \"x\"]\n\tclean = \"\"\n");
  temp.write("velto-git-aB12cD/0123456789abcdef-9.cfg.part", "");
  fs::create_directory(temp.path() / "velto-git-Empty1");
  temp.write("velto-git-Other1/notes.txt", "mine\n");
  temp.write("velto-git-bench-Zz9Yy8/repo/a.txt", "a\n");
  temp.write("velto-git-toolong/0123456789abcdef-57.cfg", "");
  fs::create_directory_symlink(temp.path() / "velto-git-Empty1", temp.path() / "velto-git-Link12");
  auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const auto& e : fs::directory_iterator(temp.path()))
    if (!e.is_symlink()) fs::last_write_time(e.path(), earlier);
  temp.write("velto-git-Fresh1/0123456789abcdef-57.cfg", "");
  prepare_queries();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(temp.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"velto-git-Fresh1", "velto-git-Link12", "velto-git-Other1",
                                            "velto-git-bench-Zz9Yy8", "velto-git-toolong"}));
}

// Overrides for filter names Git spells its own way in its configuration files read back from
// the file as exactly the names given.
TEST(GitQueries, OverridesReadBackAsTheNamesGiven) {
  ConfigEntries entries;
  for (std::string name : {"evil\bname", "tab\tname", "q\"uote", "back\\slash", "back\\bslash", "brack]et", "a.b.c",
                           " spaced ", "bytes\xff\x01"}) {
    entries.emplace_back("filter." + name + ".clean", "");
    entries.emplace_back("filter." + name + ".required", "false");
  }
  entries.emplace_back("filter.v.smudge", "a \"quoted\" \\ value\twith\ttabs\b");
  entries.emplace_back("diff.submodule", "log");
  TempDir dir;
  auto file = dir.write("overrides.cfg", overrides_text(entries));
  std::string expected;
  for (const auto& [key, value] : entries) expected += key + '\n' + value + '\0';
  EXPECT_EQ(testing::run_git_checked(dir.path(), {"config", "--file", file.string(), "--list", "-z"}), expected);
}

}  // namespace
}  // namespace velto::git
