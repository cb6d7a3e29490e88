// Every Git run ends: at its time limit, on cancel, and with the process that started it; and a
// Git run that hangs holds up neither another repository nor the file commands.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "git_fixture.hpp"
#include "git_module/runner.hpp"
#include "git_module/status.hpp"
#include "log_capture.hpp"
#include "platform/process.hpp"
#include "query_markers.hpp"

extern char** environ;

namespace velto::git {
namespace {

namespace fs = std::filesystem;
using testing::Markers;
using testing::Repo;
using testing::TempDir;
using testing::TestApp;

// Generous: the machine may have every core busy.
constexpr auto kBound = std::chrono::seconds(60);

class LimitsSet {
 public:
  explicit LimitsSet(GitLimits limits) { git_limits = limits; }
  ~LimitsSet() { git_limits = {}; }
};

struct Proc {
  pid_t pid, parent, group;
  std::string cwd;
};

// Every process of ours, as /proc tells it now.
std::vector<Proc> processes() {
  std::vector<Proc> found;
  DIR* dir = opendir("/proc");
  if (!dir) return found;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    std::string text = velto::testing::read_proc_file("/proc/" + std::string(entry->d_name) + "/stat");
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    Proc p{static_cast<pid_t>(pid), 0, 0, {}};
    rest >> state >> p.parent >> p.group;
    if (state == 'Z') continue;
    std::error_code ec;
    p.cwd = fs::read_symlink("/proc/" + std::string(entry->d_name) + "/cwd", ec).string();
    found.push_back(std::move(p));
  }
  closedir(dir);
  return found;
}

std::vector<Proc> running_in(const fs::path& folder) {
  std::string canonical = fs::canonical(folder).string();
  std::vector<Proc> in;
  for (auto& p : processes())
    if (p.cwd == canonical) in.push_back(p);
  return in;
}

std::vector<Proc> in_group(pid_t group) {
  std::vector<Proc> in;
  for (auto& p : processes())
    if (p.group == group) in.push_back(p);
  return in;
}

template <class Condition>
bool eventually(Condition condition) {
  auto until = std::chrono::steady_clock::now() + kBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Ends what a failed test left running in `folder`, so that its calls can answer.
void end_all_in(const fs::path& folder) {
  for (const auto& p : running_in(folder)) kill(p.pid, SIGKILL);
}

// Whatever a test's checks do, its calls answer before the app goes: what hangs in `folder` is
// ended until every call asked has answered.
class EndsTheHangOnLeaving {
 public:
  EndsTheHangOnLeaving(TestApp& app, fs::path folder, const int& answered, const int& asked)
      : app_(app), folder_(std::move(folder)), answered_(answered), asked_(asked) {}
  ~EndsTheHangOnLeaving() {
    auto until = std::chrono::steady_clock::now() + kBound;
    while (answered_ < asked_ && std::chrono::steady_clock::now() < until) {
      end_all_in(folder_);
      app_.pump(10);
    }
  }

 private:
  TestApp& app_;
  fs::path folder_;
  const int& answered_;
  const int& asked_;
};

// A folder whose own configuration has Git read its own output pipe: every Git run in it waits
// for ever.
void make_hanging(const Repo& repo) {
  std::ofstream(repo.path() / ".git/config", std::ios::app) << "[include]\n\tpath = /proc/self/fd/1\n";
}

struct HangingRepo : Repo {
  HangingRepo() { make_hanging(*this); }
};

struct OtherRepo : Repo {
  OtherRepo() { write("new.txt", "n\n"); }
};

// A folder whose Git runs hang, made so before the app starts, beside a repository with one new
// file, with limits far off.
struct HangingBesideAnother {
  HangingRepo hanging;
  OtherRepo other;
  LimitsSet limits{{std::chrono::minutes(10), std::chrono::minutes(10)}};
  TestApp app;
};

TEST(GitBounds, AQueryThatHangsAnswersATimeoutAndLeavesNoProcess) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all();
  make_hanging(repo);
  LimitsSet limits({std::chrono::milliseconds(300), std::chrono::minutes(10)});
  TestApp app;
  struct Case {
    std::string command;
    Json args;
  };
  std::vector<Case> cases = {
      {"git_status", {{"repo_path", repo.str()}}},
      {"git_branch", {{"repo_path", repo.str()}}},
      {"git_repo_root", {{"repo_path", repo.str()}}},
      {"git_diff", {{"repo_path", repo.str()}, {"file_path", "a.txt"}, {"staged", false}}},
      {"git_show", {{"repo_path", repo.str()}, {"file_path", "a.txt"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    testing::LogCapture log({"velto::git_module::runner"});
    auto answer = app.await_answer(c.command, c.args, 60'000);
    if (!answer) {
      end_all_in(repo.path());
      FAIL() << "no answer";
    }
    EXPECT_EQ((*answer)["ok"], false) << answer->dump();
    EXPECT_EQ((*answer)["error"]["code"], "GIT_ERROR");
    EXPECT_EQ((*answer)["error"]["key"], "GIT_TIMED_OUT") << answer->dump();
    EXPECT_EQ((*answer)["error"]["params"]["seconds"], "0.3") << answer->dump();
    bool logged = false;
    for (const auto& line : log.lines()) logged = logged || line.find("time limit of 300 ms") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(eventually([&] { return running_in(repo.path()).empty(); }));
  }
  // The two queries that turn failures into values still answer theirs.
  EXPECT_EQ(app.invoke("git_is_repo", {{"repo_path", repo.str()}})["data"], false);
  EXPECT_EQ(app.invoke("git_branch_status", {{"repo_path", repo.str()}})["data"]["hasUpstream"], false);
}

// While queries hang in one folder, more of them than the runtime has workers, a status of
// another repository and the file commands answer, and the hanging ones are still waiting.
TEST(GitBounds, HangingQueriesHoldUpNeitherAnotherRepositoryNorTheFileCommands) {
  HangingBesideAnother set_up;
  auto& [hanging, other, limits, app] = set_up;
  int answered = 0, asked = 1;
  // Whatever happens below, the calls answer before the app goes: what hangs is ended.
  EndsTheHangOnLeaving ending(app, hanging.path(), answered, asked);
  // One first: while it holds what it holds, the other repository's queries answer.
  app.call_later("git_status", Json{{"args", {{"repo_path", hanging.str()}}}}, [&](Reply) { ++answered; });
  ASSERT_TRUE(eventually([&] { return !running_in(hanging.path()).empty(); }));
  for (const char* command : {"git_status", "git_repo_programs", "git_branch"}) {
    auto answer = app.await_answer(command, {{"repo_path", other.str()}}, 60'000);
    ASSERT_TRUE(answer) << command << " of another repository did not answer";
    EXPECT_EQ((*answer)["ok"], true) << answer->dump();
  }
  // Then more than the workers.
  std::size_t more = app.handle().runtime().workers();
  asked += static_cast<int>(more);
  for (std::size_t i = 0; i < more; ++i)
    app.call_later("git_branch", Json{{"args", {{"repo_path", hanging.str()}}}}, [&](Reply) { ++answered; });
  ASSERT_TRUE(eventually([&] { return running_in(hanging.path()).size() >= app.handle().runtime().git_per_folder(); }))
      << running_in(hanging.path()).size();
  auto read = app.await_answer("read_file", {{"path", (other.path() / "new.txt").string()}}, 60'000);
  bool pinged = false;
  app.call_later("ping", {{"message", "still here"}}, [&](Reply) { pinged = true; });
  for (auto until = std::chrono::steady_clock::now() + kBound; !pinged && std::chrono::steady_clock::now() < until;)
    app.pump(10);
  bool still_hanging = answered == 0;
  ASSERT_TRUE(read) << "read_file did not answer";
  EXPECT_EQ((*read)["ok"], true) << read->dump();
  EXPECT_TRUE(pinged) << "ping did not answer";
  EXPECT_TRUE(still_hanging);
}

// A folder whose every Git run hangs, refreshed again and again, holds only its share of the Git
// pool: the others' queries answer while its runs wait, and its queued refreshes each get their
// turn once those before them end.
TEST(GitBounds, OneHangingFolderRefreshedOftenLeavesTheGitPoolToTheOthers) {
  HangingBesideAnother set_up;
  auto& [hanging, other, limits, app] = set_up;
  const auto& runtime = app.handle().runtime();
  ASSERT_LT(runtime.git_per_folder(), runtime.git());
  int asked = static_cast<int>(3 * runtime.git()), answered = 0;
  EndsTheHangOnLeaving ending(app, hanging.path(), answered, asked);
  for (int i = 0; i < asked; ++i)
    app.call_later("git_status", Json{{"args", {{"repo_path", hanging.str()}}}}, [&](Reply) { ++answered; });
  ASSERT_TRUE(eventually([&] { return !running_in(hanging.path()).empty(); }));
  auto status = app.await_answer("git_status", {{"repo_path", other.str()}}, 60'000);
  ASSERT_TRUE(status) << "a status of another repository waited behind the hanging folder";
  EXPECT_EQ((*status)["data"][0]["path"], "new.txt") << status->dump();
  EXPECT_EQ(answered, 0);
  // Ended, the hanging runs make way for those waiting behind them, which all answer in turn.
  ASSERT_TRUE(eventually([&] {
    end_all_in(hanging.path());
    app.pump(0);
    return answered == asked;
  })) << answered;
}

// An action waits on a program the user configured (a signing program that never ends): at its
// limit, or once cancelled from the panel, Git and that program end, and the answer says which.
TEST(GitBounds, AnActionEndsWithItsProgramsAtItsLimitOrOnCancel) {
  Markers markers;
  auto gpg = markers.dir.write(
      "gpg.sh", "#!/bin/sh\necho \"$$\" > '" + markers.dir.path().string() + "/ran-gpg'\nexec sleep 1000\n");
  fs::permissions(gpg, fs::perms::owner_all);
  struct Case {
    std::string name;
    bool cancel;
    std::string key;
    std::string message;
  };
  TestApp app;
  std::vector<Case> cases = {
      {"limit", false, "GIT_TIMED_OUT", "git commit did not finish within 0.5 s and was ended"},
      {"cancel", true, "GIT_CANCELLED", "git commit was cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.git({"config", "gpg.program", gpg.string()});
    repo.git({"config", "commit.gpgSign", "true"});
    repo.write("a.txt", "a\n");
    repo.git({"add", "a.txt"});
    markers.clear();
    LimitsSet limits({std::chrono::seconds(10), c.cancel ? std::chrono::minutes(10) : std::chrono::milliseconds(500)});
    GitResult result = Err{std::string()};
    std::atomic<bool> done{false};
    std::thread run([&] {
      result = run_git(repo.str(), {"commit", "-q", "-m", "signed"}, GitRun::action);
      done = true;
    });
    // On a busy machine Git can reach the short limit before it starts the signing program: that
    // is still an action ended at its limit, and the thread must be joined whatever happens.
    const auto signing = [&] { return markers.ran().find("ran-gpg") != std::string::npos; };
    const bool began = eventually([&] { return signing() || done.load(); });
    const pid_t signer = signing() ? std::stoi(markers.ran().substr(markers.ran().find(": ") + 2)) : 0;
    if (c.cancel) {
      EXPECT_EQ(app.invoke("git_cancel", {{"repo_path", repo.str()}})["data"], 1);
    }
    bool ended = eventually([&] { return done.load(); });
    if (!ended && signer) kill(signer, SIGKILL);
    run.join();
    ASSERT_TRUE(began && ended);
    EXPECT_TRUE(signer || !c.cancel) << "the signing program never started";
    EXPECT_EQ(result.error().key, c.key);
    EXPECT_EQ(result.error().message, c.message);
    if (signer) EXPECT_TRUE(eventually([&] { return kill(signer, 0) != 0; })) << "the signing program still runs";
  }
  EXPECT_EQ(app.invoke("git_cancel", {{"repo_path", "/nowhere"}})["data"], 0);
}

// Thousands of queries at once, each in the sandbox with its overrides handed over in memory,
// while beside them other children start and end (some ended with their group at a time limit),
// descriptors are opened and closed so that their numbers come round again, and a folder next to
// the repository is made and removed with Git run in it: every one of the queries starts and
// answers, and a failed start names its step.
TEST(GitBounds, ThousandsOfQueriesUnderLoadAllStart) {
  Repo repo;
  repo.write(".gitattributes", "*.txt filter=own\n");
  repo.git({"config", "filter.own.clean", "cat"});
  repo.write("a.txt", "a\n");
  repo.commit_all();
  repo.write("a.txt", "b\n");
  testing::LogCapture log({"velto::git_module::runner"});
  std::atomic<bool> done{false};
  std::vector<std::thread> beside;
  beside.emplace_back([&] {
    while (!done) (void)platform::run_shell_command("true");
  });
  beside.emplace_back([&] {
    platform::ProcessOptions ended;
    ended.time_limit = std::chrono::milliseconds(1);
    while (!done) (void)platform::run_process({"sleep", "10"}, ended);
  });
  beside.emplace_back([&] {
    while (!done) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) == 0) {
        close(fds[0]);
        close(fds[1]);
      }
      int file = memfd_create("beside", MFD_CLOEXEC);
      if (file >= 0) close(file);
    }
  });
  fs::path coming = repo.path().parent_path() / (repo.path().filename().string() + "-beside");
  beside.emplace_back([&] {
    std::error_code ec;
    while (!done) {
      fs::create_directory(coming, ec);
      (void)run_git(coming.string(), {"rev-parse", "--is-inside-work-tree"});
      fs::remove_all(coming, ec);
    }
  });
  std::mutex mutex;
  std::map<std::string, int> failures;
  auto failed = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    ++failures[what];
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) {
        if (t % 2) {
          auto status = git_status(repo.str());
          if (!status || status->size() != 1 || (*status)[0].path != "a.txt")
            failed(status ? "listed " + std::to_string(status->size()) : status.error().message);
          continue;
        }
        auto out = run_git(repo.str(), {"-c", "core.quotepath=false", "status", "--porcelain=v1", "-z", "-uall"});
        if (!out || *out != std::string(" M a.txt") + '\0') failed(out ? "answered " + *out : out.error().message);
      }
    });
  for (auto& t : threads) t.join();
  done = true;
  for (auto& t : beside) t.join();
  std::string listed;
  for (const auto& [text, count] : failures) listed += std::to_string(count) + "× " + text + "\n";
  if (!listed.empty())
    for (const auto& line : log.lines())
      if (line.find("could not start") != std::string::npos && line.find("-beside") == std::string::npos)
        listed += line + "\n";
  EXPECT_EQ(listed, "");
}

std::string helper_path() { return (fs::read_symlink("/proc/self/exe").parent_path() / "run_git_helper").string(); }

// However the process that runs Git ends, Git and what it started end with it: a query that
// hangs on its configuration, an action whose signing program hangs. The watcher that ends them is
// the small velto-groups where the process names it, and its own forked copy where it names none
// or one that cannot be run.
TEST(GitBounds, NoGitProcessOutlivesTheProcessThatStartedIt) {
  Markers markers;
  auto gpg = markers.dir.write("gpg.sh", "#!/bin/sh\nexec sleep 1000\n");
  fs::permissions(gpg, fs::perms::owner_all);
  const char* build = std::getenv("VELTO_BUILD_DIR");
  ASSERT_NE(build, nullptr) << "VELTO_BUILD_DIR names the build folder";
  const fs::path small = fs::canonical(fs::path(build) / "velto-groups");
  const fs::path missing = markers.dir.path() / "no-velto-groups";
  struct Case {
    std::string name;
    int signal;
    bool action;
    fs::path watcher;  // named to the process; empty: none
    fs::path runs;     // the program the watcher then is
  };
  const fs::path copy = fs::canonical(helper_path());
  std::vector<Case> cases = {
      {"query, SIGKILL", SIGKILL, false, small, small},
      {"query, SIGTERM", SIGTERM, false, small, small},
      {"action, SIGKILL", SIGKILL, true, small, small},
      {"action, SIGTERM", SIGTERM, true, small, small},
      {"query, SIGKILL, no watcher program named", SIGKILL, false, {}, copy},
      {"action, SIGKILL, the watcher program missing", SIGKILL, true, missing, copy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    if (c.action) {
      repo.git({"config", "gpg.program", gpg.string()});
      repo.git({"config", "commit.gpgSign", "true"});
      repo.write("a.txt", "a\n");
      repo.git({"add", "a.txt"});
    } else {
      make_hanging(repo);
    }
    std::vector<std::string> argv = {helper_path()};
    if (!c.watcher.empty()) argv.insert(argv.end(), {"--watcher", c.watcher.string()});
    argv.insert(argv.end(), {repo.str(), c.action ? "action" : "query"});
    if (c.action)
      argv.insert(argv.end(), {"commit", "-q", "-m", "x"});
    else
      argv.push_back("status");
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t helper = -1;
    ASSERT_EQ(posix_spawn(&helper, pointers[0], nullptr, nullptr, pointers.data(), environ), 0);
    // Git, and for the action the signing program in Git's group.
    std::size_t expected = c.action ? 2 : 1;
    pid_t group = 0;
    bool started = eventually([&] {
      for (const auto& p : processes())
        if (p.parent == helper && p.cwd == fs::canonical(repo.path()).string()) group = p.group;
      return group != 0 && in_group(group).size() >= expected;
    });
    // The watcher: the child of the helper in a group of its own that is not Git's. Its exec may
    // come a moment after its fork.
    fs::path watcher;
    eventually([&] {
      for (const auto& p : processes())
        if (p.parent == helper && p.group == p.pid && p.group != group) {
          std::error_code ec;
          watcher = fs::read_symlink("/proc/" + std::to_string(p.pid) + "/exe", ec);
        }
      return watcher == c.runs;
    });
    kill(helper, c.signal);
    waitpid(helper, nullptr, 0);
    ASSERT_TRUE(started) << "git did not start";
    EXPECT_EQ(watcher, c.runs);
    bool gone = eventually([&] { return in_group(group).empty(); });
    if (group != getpgrp())
      for (const auto& p : in_group(group)) kill(p.pid, SIGKILL);
    EXPECT_TRUE(gone) << "a process of Git's group outlived the process that started it";
  }
}

}  // namespace
}  // namespace velto::git
