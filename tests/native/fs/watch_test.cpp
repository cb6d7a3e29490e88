/*
 * Checks that folder watches are keyed by one normalized path, refuse unusable paths, and report
 * honestly when the system runs out of watches. Tests send watch and unwatch commands to a
 * TestApp, change real files, then pump the app until the change events arrive. The limit test
 * runs this same binary again in a child process, where an environment variable switches on the
 * checks that need a lowered limit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "fs_module/path_watch.hpp"
#include "test_support.hpp"

extern char** environ;

namespace velto {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestApp;

// Waits until every path in `paths` has been reported changed; answers those that were not.
std::size_t watched_count(TestApp& app) {
  // Reads the size while the table's lock is held; the lock is a temporary that lasts until the
  // end of this statement.
  return app.handle().state<fs_watch::SharedWatchedPaths>()->lock()->by_key.size();
}

// Takes `paths` by value and strikes out each one as its event arrives, so an empty result means
// success and ends the wait early. Events are cleared before pumping, so those that the pump
// brings in are still there for the next round.
std::set<std::string> unreported(TestApp& app, std::set<std::string> paths, int seconds = 5) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!paths.empty() && std::chrono::steady_clock::now() < until) {
    for (const auto& [name, payload] : app.events())
      if (name == "fs:file-changed") paths.erase(payload.value("path", ""));
    app.events().clear();
    app.pump(20);
  }
  return paths;
}

// 3,001 spellings of one folder once took 3,001 of the table's 4,096 slots.
TEST(WatchDir, EverySpellingOfAFolderSharesItsOneSlot) {
  TempDir dir;
  TestApp app;
  const std::string base = dir.path().string();
  const std::string folder = base + "/a";
  fs::create_directory(folder);
  fs::create_directory(folder + "/b");
  // The pair of slash count and "./" count differs for each i, so no spelling repeats. For i = 52
  // there are 3 slashes, one "./" and the ending "a/", giving base + "///./a/".
  for (int i = 0; i <= 3000; ++i) {
    // "/ws//a", "/ws/./a/", "/ws/a/b/..//", ...
    std::string spelling = base + std::string(1 + i % 50, '/');
    for (int dots = 0; dots < i / 50; ++dots) spelling += "./";
    spelling += i % 3 == 0 ? "a" : i % 3 == 1 ? "a/" : "a/b/..//";
    Json answer = app.invoke("watch_dir", {{"path", spelling}});
    ASSERT_EQ(answer["data"], "watch:" + folder) << spelling << ": " << answer.dump();
  }
  EXPECT_EQ(watched_count(app), 1u);

  dir.write("a/new.txt", "x");
  EXPECT_EQ(unreported(app, {folder + "/new.txt"}), std::set<std::string>{})
      << "the entry is named in the one spelling";

  // One unwatch, in yet another spelling, frees the slot after 3,001 watch calls, so repeated
  // watches of a folder are not counted.
  EXPECT_EQ(app.invoke("unwatch_dir", {{"path", base + "//a/./"}})["data"], true);
  EXPECT_EQ(watched_count(app), 0u);
}

TEST(WatchDir, AnEmptyOrRelativePathIsRefused) {
  TempDir dir;
  TestApp app;
  // The message quotes the path after normalizing: "./a" is reported as "a" and "../x/" as "../x".
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Refused as every command refuses them.
      {"", "`path` is empty"},
      {"a", "`path` is not an absolute path: a"},
      // Named as every command reads them.
      {"./a", "`path` is not an absolute path: a"},
      {"../x/", "`path` is not an absolute path: ../x"},
      {"C:/anything", "`path` is not an absolute path: C:/anything"},
  };
  for (const auto& [path, message] : cases) {
    for (const char* command : {"watch_dir", "unwatch_dir"})
      EXPECT_EQ(app.invoke(command, {{"path", path}})["error"], testing::invalid_argument_error(message))
          << command << " " << path;
  }
  EXPECT_EQ(watched_count(app), 0u);
}

// Set only for the child process; WatchLimitChild skips itself without it, so an ordinary run does
// not use up the real limit.
constexpr const char* kLimitChild = "VELTO_WATCH_LIMIT_CHILD";

// With the user's watch limit at 300, 400 watches once all answered ok, and folders past the
// 300th never reported. Run in a user namespace of its own, whose limit is ours to lower.
TEST(WatchDir, AtTheSystemsLimitAWatchThatCannotBeMadeIsAnError) {
  // The strings are complete before their pointers are taken, because growing the vector
  // afterwards could move them. All of it is built before the fork, as the child may not allocate.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kLimitChild) + "=1");
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Each map reads: first id inside, first id outside, how many. For user 1000 it is "0 1000 1",
  // which makes the child root within its own namespace only.
  const std::string uid_map = "0 " + std::to_string(getuid()) + " 1", gid_map = "0 " + std::to_string(getgid()) + " 1";
  const char* argv[] = {"fs_tests", "--gtest_filter=WatchLimitChild.*", nullptr};

  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec: this process has other threads.
    auto put = [](const char* file, const std::string& text) {
      int fd = ::open(file, O_WRONLY);
      bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    // The order matters: an unprivileged process may write gid_map only after setgroups is denied,
    // and the limit is lowered once the ids are mapped. The first step that fails ends the child
    // with 77, which the parent turns into a skip.
    if (unshare(CLONE_NEWUSER) != 0 || !put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", uid_map) ||
        !put("/proc/self/gid_map", gid_map) || !put("/proc/sys/user/max_inotify_watches", "300"))
      _exit(77);
    // Returns only on failure, so 78 means the binary could not be started, and the parent counts
    // that as a failed test.
    execve("/proc/self/exe", const_cast<char**>(argv), envp.data());
    _exit(78);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user namespace with a watch limit of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks in WatchLimitChild failed (see its output above)";
}

TEST(WatchLimitChild, FourHundredFoldersUnderALimitOf300) {
  if (!std::getenv(kLimitChild)) GTEST_SKIP() << "runs inside the test above";
  TempDir dir;
  TestApp app;
  std::vector<std::string> folders, refused;
  std::set<std::string> watched_entries;
  for (int i = 0; i < 400; ++i) {
    folders.push_back((dir / ("f" + std::to_string(i))).string());
    fs::create_directory(folders.back());
    Json answer = app.invoke("watch_dir", {{"path", folders.back()}});
    if (answer["ok"] == true) {
      // Once one folder has been refused, no later one may be accepted, as no watch is given back
      // during this loop.
      EXPECT_TRUE(refused.empty()) << "a watch after the limit was reached: " << i;
      watched_entries.insert(folders.back() + "/new.txt");
    } else {
      EXPECT_EQ(
          answer["error"],
          Json({{"code", "IO_ERROR"},
                {"message", "IO error: the system's limit of file watches (fs.inotify.max_user_watches) is reached"},
                {"key", "IO_ERROR"},
                {"params",
                 {{"detail", "the system's limit of file watches (fs.inotify.max_user_watches) is reached"}}}}))
          << i;
      refused.push_back(folders.back());
    }
  }
  // A floor below 300, so the test does not depend on exactly how many watches fit.
  EXPECT_GE(watched_entries.size(), 250u);
  EXPECT_FALSE(refused.empty()) << "400 watches cannot all fit under 300";

  // Writes into the refused folders as well, but waits only for those whose watch answered ok.
  for (const auto& folder : folders) std::ofstream(folder + "/new.txt") << "x";
  EXPECT_EQ(unreported(app, watched_entries), std::set<std::string>{}) << "every watch that answered ok reports";

  auto warnings = app.state()->lock()->log_store.filter_log_entries("WARN", "fs", 100);
  ASSERT_EQ(warnings.size(), 1u) << "the limit is logged once";
  EXPECT_NE(warnings[0].message.find("max_user_watches"), std::string::npos) << warnings[0].message;

  // A watch given back makes room for one that was refused.
  ASSERT_FALSE(refused.empty());
  // folders[0] was the first to be watched, so it holds a watch to give back.
  EXPECT_EQ(app.invoke("unwatch_dir", {{"path", folders[0]}})["ok"], true);
  EXPECT_EQ(app.invoke("watch_dir", {{"path", refused[0]}})["ok"], true);
  // Drops events left from the earlier writes before waiting for the new file.
  app.events().clear();
  std::ofstream(refused[0] + "/later.txt") << "x";
  EXPECT_EQ(unreported(app, {refused[0] + "/later.txt"}), std::set<std::string>{});
}

}  // namespace
}  // namespace velto
