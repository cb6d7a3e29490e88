#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "git_fixture.hpp"
#include "platform/exec_sandbox.hpp"
#include "platform/memory_file.hpp"

namespace velto::platform {
namespace {

using testing::TempDir;

TEST(Process, RunsShellCommandsAndReportsHowTheyEnded) {
  TempDir dir;
  struct Case {
    std::string command;
    ProcessOptions options;
    std::string out, err;
    int exit_code, signal;
  };
  std::vector<Case> cases = {
      {"printf 'a\\nb'; printf 'oops' >&2", {}, "a\nb", "oops", 0, 0},
      {"exit 7", {}, "", "", 7, 0},
      {"kill -TERM $$", {}, "", "", 0, SIGTERM},
      {"pwd", {dir.path(), {}}, dir.path().string() + "\n", "", 0, 0},
      {"printf '%s|%s' \"$VELTO_A\" \"$HOME\"",
       {{}, {{"VELTO_A", "x y"}, {"HOME", "/nowhere"}}},
       "x y|/nowhere",
       "",
       0,
       0},
      // Standard input is /dev/null: cat ends at once instead of waiting.
      {"cat; echo done", {}, "done\n", "", 0, 0},
  };
  for (const auto& c : cases) {
    auto run = run_shell_command(c.command, c.options);
    ASSERT_TRUE(run) << c.command << ": " << run.error().message();
    EXPECT_EQ(run->standard_output, c.out) << c.command;
    EXPECT_EQ(run->standard_error, c.err) << c.command;
    EXPECT_EQ(run->exit_code, c.exit_code) << c.command;
    EXPECT_EQ(run->signal, c.signal) << c.command;
    EXPECT_EQ(run->succeeded(), c.exit_code == 0 && c.signal == 0) << c.command;
  }
}

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
  // Far beyond a pipe's buffer on each stream, written alternately.
  auto run = run_shell_command(
      "i=0; while [ $i -lt 40 ]; do head -c 100000 /dev/zero; head -c 100000 /dev/zero >&2; i=$((i+1)); done");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->standard_output.size(), 4000000u);
  EXPECT_EQ(run->standard_error.size(), 4000000u);
}

TEST(Process, ChildInheritsNoOtherDescriptor) {
  // Opened without close-on-exec, as careless code elsewhere might.
  int fd = fcntl(STDERR_FILENO, F_DUPFD, 100);
  ASSERT_GE(fd, 100);
  auto run = run_shell_command("ls /proc/$$/fd; readlink /proc/$$/fd/0");
  close(fd);
  ASSERT_TRUE(run);
  // The shell holds 0, 1 and 2, and perhaps one of its own while it runs ls.
  std::string listing = run->standard_output;
  EXPECT_EQ(listing.find(std::to_string(fd)), std::string::npos) << listing;
  EXPECT_EQ(listing.substr(0, 6), "0\n1\n2\n") << listing;
  EXPECT_NE(listing.find("/dev/null\n"), std::string::npos) << listing;
}

TEST(Process, StartFailuresReportTheRealError) {
  TempDir dir;
  auto script = dir.write("not-executable", "#!/bin/sh\necho hi\n");
  struct Case {
    std::vector<std::string> argv;
    ProcessOptions options;
    std::errc expected;
  };
  std::vector<Case> cases = {
      {{"velto-no-such-program-here"}, {}, std::errc::no_such_file_or_directory},
      {{script.string()}, {}, std::errc::permission_denied},
      {{"true"}, {dir.path() / "missing", {}}, std::errc::no_such_file_or_directory},
      {{}, {}, std::errc::invalid_argument},
  };
  for (const auto& c : cases) {
    auto run = run_process(c.argv, c.options);
    ASSERT_FALSE(run) << (c.argv.empty() ? "(empty)" : c.argv[0]);
    EXPECT_EQ(run.error(), std::make_error_code(c.expected)) << run.error().message();
  }
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
  std::vector<std::string> args = {"printf", "%s\\n", "two words", "$HOME", "'quoted'", "; rm -rf /", ""};
  auto run = run_process(args);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->standard_output, "two words\n$HOME\n'quoted'\n; rm -rf /\n\n");
}

// A child in the sandbox runs where and with what it is given, holds only the descriptors passed
// on, and executes nothing but what the sandbox allows (here the shell, which still runs its
// own built-in commands); a start that fails says why.
TEST(Process, ASandboxedChildRunsAsGivenAndExecutesOnlyWhatIsAllowed) {
  if (landlock_abi() < 1) GTEST_SKIP() << "the kernel offers no Landlock";
  std::filesystem::path shell = std::filesystem::canonical("/bin/sh");
  auto loader = program_loader(shell);
  ASSERT_TRUE(loader);
  std::vector<std::filesystem::path> allowed = {shell};
  if (!loader->empty()) allowed.push_back(std::filesystem::canonical(*loader));
  auto sandbox = ExecSandbox::create(allowed);
  ASSERT_TRUE(sandbox) << sandbox.error().message();

  TempDir dir;
  auto input = sealed_memory_file("input", "from stdin\n");
  auto third = sealed_memory_file("third", "on 3\n");
  ASSERT_TRUE(input && third);
  int leaked = fcntl(STDERR_FILENO, F_DUPFD, 100);  // without close-on-exec
  ProcessOptions options;
  options.working_dir = dir.path();
  options.sandbox = *sandbox;
  options.standard_input = input->get();
  options.descriptor_3 = third->get();
  auto run = run_process({"sh", "-c",
                          "pwd; read a; echo \"$a\"; read b < /dev/fd/3; echo \"$b\"; "
                          "for f in /proc/$$/fd/*; do printf '%s ' \"${f##*/}\"; done; echo; "
                          "/bin/true && echo ran || echo refused"},
                         options);
  close(leaked);
  ASSERT_TRUE(run) << run.error().message();
  std::string out = run->standard_output;
  // The shell may hold one descriptor of its own while it reads the folder.
  EXPECT_EQ(out.rfind(dir.path().string() + "\nfrom stdin\non 3\n0 1 2 3 ", 0), 0u) << out;
  EXPECT_EQ(out.find(" " + std::to_string(leaked) + " "), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 8), "refused\n") << out;

  struct Failure {
    std::vector<std::string> argv;
    std::filesystem::path dir;
    std::errc expected;
  };
  for (const auto& f :
       std::vector<Failure>{{{"/bin/true"}, {}, std::errc::permission_denied},
                            {{"sh", "-c", "true"}, dir.path() / "missing", std::errc::no_such_file_or_directory},
                            {{"velto-no-such-program-here"}, {}, std::errc::no_such_file_or_directory}}) {
    ProcessOptions failing;
    failing.sandbox = *sandbox;
    failing.working_dir = f.dir;
    auto started = run_process(f.argv, failing);
    ASSERT_FALSE(started) << f.argv[0];
    EXPECT_EQ(started.error(), std::make_error_code(f.expected)) << f.argv[0] << ": " << started.error().message();
  }
}

// The pids in process group `group` now (zombies left out).
std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text = velto::testing::read_proc_file((entry.path() / "stat").string());
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t parent, pgrp;
    rest >> state >> parent >> pgrp;
    if (state != 'Z' && pgrp == group) members.push_back(std::stoi(name));
  }
  return members;
}

// A child in a group of its own ends with all it started: at its limit, on cancel, and when it
// ends by itself while something it started in its group still runs. Each child prints its
// group first.
TEST(Process, ABoundedChildEndsWithItsWholeGroup) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  struct Case {
    std::string name, command;
    std::chrono::milliseconds limit;
    bool cancel;
    bool timed_out, was_cancelled;
  };
  std::vector<Case> cases = {
      {"limit", "echo $$; sleep 1000 & exec sleep 1000", std::chrono::milliseconds(200), false, true, false},
      {"cancel", "echo $$; sleep 1000 & touch started; exec sleep 1000", std::chrono::minutes(10), true, false, true},
      {"left behind", "echo $$; sleep 1000 >/dev/null 2>&1 & echo done", std::chrono::minutes(10), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cancelled->store(false);
    TempDir dir;
    ProcessOptions options;
    options.working_dir = dir.path();
    options.time_limit = c.limit;
    options.cancelled = cancelled;
    std::thread canceller;
    // Cancelled once the child has started both sleeps, the second of which holds the pipe.
    if (c.cancel)
      canceller = std::thread([&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(dir.path() / "started") && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancelled->store(true);
      });
    auto run = run_shell_command(c.command, options);
    if (canceller.joinable()) canceller.join();
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->timed_out, c.timed_out);
    EXPECT_EQ(run->cancelled, c.was_cancelled);
    pid_t group = std::stoi(run->standard_output);
    EXPECT_NE(group, getpgrp());
    // SIGKILL is sent when the run ends; a busy machine takes a moment to tear the processes down.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!group_members(group).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(group_members(group), std::vector<pid_t>{});
  }
}

}  // namespace
}  // namespace velto::platform
