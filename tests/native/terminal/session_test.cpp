#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "terminal_fixture.hpp"
#include "terminal_module/pending_input.hpp"
#include "terminal_module/session_commands.hpp"

namespace velto::testing {
namespace {

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(TerminalTest, RunsAShellThatEchoesResizesAndOutlivesItsExitUntilClosed) {
  Json info = create({{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}, {"cols", 80}, {"rows", 24}});
  const std::string id = info["id"];
  EXPECT_EQ(info["title"], "Terminal sh");
  EXPECT_EQ(info["shell"], "/bin/sh");
  app_.pump();
  EXPECT_EQ(payloads("terminal:" + id + ":status"),
            std::vector<Json>{Json::parse(
                R"({"reader_available":true,"writer_available":true,"pty_created":true,"child_spawned":true})")});

  // "$((…))" keeps the typed command's echo from matching what the command prints.
  EXPECT_EQ(write(id, "echo hi-$((1+1)); pwd\n")["data"], true);
  EXPECT_TRUE(wait_for_output(id, "hi-2\r\n" + dir_.path().string() + "\r\n")) << output(id);

  EXPECT_TRUE(write(id, "stty size; echo A-$((1+1))\n")["ok"]);
  EXPECT_TRUE(wait_for_output(id, "24 80\r\nA-2")) << output(id);
  EXPECT_EQ(app_.invoke("resize_terminal", {{"id", id}, {"cols", 100}, {"rows", 40}}),
            Json::parse(R"({"ok":true,"data":true})"));
  EXPECT_TRUE(write(id, "stty size; echo B-$((1+1))\n")["ok"]);
  EXPECT_TRUE(wait_for_output(id, "40 100\r\nB-2")) << output(id);

  // A failing exit code still ends the output with 0, and the session stays listed.
  EXPECT_TRUE(write(id, "exit 3\n")["ok"]);
  ASSERT_TRUE(wait_for_exit(id));
  EXPECT_EQ(payloads("terminal:" + id + ":exit"), std::vector<Json>{Json(0)});
  EXPECT_EQ(count_children().zombies, 0) << "the shell that ended by itself is reaped";
  EXPECT_EQ(app_.invoke("list_terminals", Json::object())["data"],
            Json::parse(R"([{"id":")" + id + R"(","title":"Terminal sh","shell":""}])"));

  EXPECT_EQ(app_.invoke("close_terminal", {{"id", id}}), Json::parse(R"({"ok":true,"data":true})"));
  EXPECT_EQ(app_.invoke("list_terminals", Json::object())["data"], Json::array());
  EXPECT_EQ(app_.invoke("close_terminal", {{"id", id}}), Json::parse(R"({"ok":true,"data":true})"));
}

TEST_F(TerminalTest, MapsWindowsInterpretersToTheUserShellAndLooksProgramsUpOnTheSessionPath) {
  ScopedEnv shell("SHELL", "/bin/sh");
  const std::string plain_bin = (dir_ / "plain-bin").string();
  const std::string pwsh_bin = (dir_ / "pwsh-bin").string();
  write_script(dir_, "plain-bin/fake-sh", "#!/bin/sh\nexec /bin/sh\n");
  write_script(dir_, "pwsh-bin/pwsh", "#!/bin/sh\nexec /bin/sh\n");
  struct Case {
    Json args;  // besides cwd
    std::string shell;
    std::string title;
  };
  const std::vector<Case> cases = {
      {Json::object(), "/bin/sh", "Terminal sh"},
      {{{"shell", "cmd.exe"}}, "/bin/sh", "Terminal sh"},
      {{{"shell", "CMD"}, {"title", "Build"}}, "/bin/sh", "Build"},
      {{{"shell", "cmd"}, {"title", nullptr}}, "/bin/sh", "Terminal sh"},
      {{{"shell", ""}}, "/bin/sh", "Terminal sh"},
      {{{"shell", "powershell.exe"}, {"env", {{"PATH", plain_bin}}}}, "/bin/sh", "Terminal sh"},
      {{{"shell", "pwsh.exe"}, {"env", {{"PATH", pwsh_bin}}}}, pwsh_bin + "/pwsh", "Terminal pwsh"},
      {{{"shell", "fake-sh"}, {"env", {{"PATH", plain_bin}}}}, plain_bin + "/fake-sh", "Terminal fake-sh"},
  };
  std::set<std::string> ids;
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& c : cases) {
    Json args = c.args;
    args["cwd"] = dir_.path().string();
    Json info = create(args);
    EXPECT_EQ(info["shell"], c.shell) << args.dump();
    EXPECT_EQ(info["title"], c.title) << args.dump();
    std::string id = info.value("id", "");
    EXPECT_TRUE(std::regex_match(id, uuid_v4)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), cases.size());
  EXPECT_EQ(app_.invoke("list_terminals", Json::object())["data"].size(), cases.size());
}

// "cmd.exe", which the web UI always asks for, is the user's default shell: the one the settings
// name, else $SHELL; a program named outright is started as asked.
TEST_F(TerminalTest, CommandInterpreterNameStartsTheSettingsShellElseTheUserShell) {
  ScopedEnv shell("SHELL", "/bin/sh");
  const std::string chosen = write_script(dir_, "bin/chosen-sh", "#!/bin/sh\necho started-by-$((6*7))\nexec /bin/sh\n");
  struct Case {
    std::string stored;  // the settings' default shell
    std::string asked;   // `shell` of create_terminal
    std::string started;
  };
  const std::vector<Case> cases = {
      {"cmd.exe", "cmd.exe", "/bin/sh"}, {"", "cmd.exe", "/bin/sh"}, {chosen, "cmd.exe", chosen}, {chosen, "", chosen},
      {chosen, "/bin/sh", "/bin/sh"},
  };
  for (const auto& c : cases) {
    app_.state()->lock()->settings.terminal.default_shell = c.stored;
    Json info = create({{"cwd", dir_.path().string()}, {"shell", c.asked}});
    EXPECT_EQ(info["shell"], c.started) << c.stored << " / " << c.asked;
  }
  // The chosen program really is what runs in the pty.
  app_.state()->lock()->settings.terminal.default_shell = chosen;
  Json info = create({{"cwd", dir_.path().string()}});
  EXPECT_TRUE(wait_for_output(info["id"], "started-by-42")) << output(info["id"]);

  EXPECT_EQ(app_.invoke("get_terminal_defaults", Json::object()),
            Json({{"ok", true}, {"data", {{"shell", "/bin/sh"}, {"home", home_.home().string()}}}}));
}

TEST_F(TerminalTest, BuildsTheEnvironmentFromTheProcessThenTermThenEnvMembers) {
  ScopedEnv inherited("VELTO_INHERITED", "from-process");
  ScopedEnv replaced("VELTO_REPLACED", "old");
  struct Case {
    Json env;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {nullptr, "xterm-256color|truecolor|from-process|old"},
      {{{"TERM", "dumb"}, {"VELTO_REPLACED", "new"}}, "dumb|truecolor|from-process|new"},
      {{{"COLORTERM", ""}, {"term", "lower-case is another name"}}, "xterm-256color||from-process|old"},
  };
  for (const auto& c : cases) {
    Json info = create({{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}, {"env", c.env}});
    std::string id = info["id"];
    write(id, "echo \"$TERM|$COLORTERM|$VELTO_INHERITED|$VELTO_REPLACED\"; echo E-$((1+1))\n");
    EXPECT_TRUE(wait_for_output(id, c.expected + "\r\nE-2")) << c.env.dump() << "\n" << output(id);
  }
}

TEST_F(TerminalTest, FailuresToStartAnswerWithTheReasonAndLeaveNothingBehind) {
  dir_.write("plain.txt", "not a program\n");
  const std::string missing = (dir_ / "gone").string();
  const std::string plain = (dir_ / "plain.txt").string();
  struct Case {
    Json args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"cwd", missing}, {"shell", "/bin/sh"}},
       "Failed to spawn shell: cannot change to folder " + missing + ": No such file or directory (os error 2)"},
      {{{"cwd", dir_.path().string()}, {"shell", "no-such-program-velto"}},
       "Failed to spawn shell: cannot start no-such-program-velto: No such file or directory (os error 2)"},
      {{{"cwd", dir_.path().string()}, {"shell", plain}},
       "Failed to spawn shell: cannot start " + plain + ": Permission denied (os error 13)"},
      {{{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}, {"env", {{"A=B", "c"}}}},
       "Failed to spawn shell: invalid environment variable name \"A=B\""},
  };
  for (const auto& c : cases) {
    std::size_t events_before = app_.events().size();
    Json answer = app_.invoke("create_terminal", c.args);
    EXPECT_EQ(answer, (Json{{"ok", false}, {"error", {{"code", "TERMINAL_ERROR"}, {"message", c.message}}}}));
    app_.pump(50);
    EXPECT_EQ(app_.events().size(), events_before) << "no events for " << c.args.dump();
  }
  EXPECT_EQ(app_.invoke("list_terminals", Json::object())["data"], Json::array());
  EXPECT_EQ(count_children().all, 0);
}

// Replaces how create_terminal starts its reader threads for the test's lifetime.
class ScopedReaderStart {
 public:
  explicit ScopedReaderStart(terminal::ReaderThreadStart start) : old_(terminal::start_reader_thread) {
    terminal::start_reader_thread = start;
  }
  ~ScopedReaderStart() { terminal::start_reader_thread = old_; }

 private:
  terminal::ReaderThreadStart old_;
};

// Under memory pressure the reader once failed to start while the call still answered ok: a
// session nobody reads, with a shell behind it.
TEST_F(TerminalTest, AReaderThatCannotStartFailsTheCallAndLeavesNothingBehind) {
  ScopedReaderStart failing([](std::function<void()>) -> Result<Unit, std::string> {
    return std::string("Resource temporarily unavailable");
  });
  for (int i = 0; i < 3; ++i) {
    Json answer = app_.invoke("create_terminal", {{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}});
    EXPECT_EQ(answer, (Json{{"ok", false},
                            {"error",
                             {{"code", "TERMINAL_ERROR"},
                              {"message", "Cannot start the terminal reader: Resource temporarily unavailable"}}}}));
  }
  EXPECT_EQ(app_.invoke("list_terminals", Json::object())["data"], Json::array());
  ChildCount left = count_children();
  EXPECT_EQ(left.all, 0) << "every shell is ended and reaped";
  EXPECT_EQ(left.zombies, 0);
}

// Takes every descriptor below the soft limit but `spare` for the test's lifetime, the limit
// lowered to 1024 first (where terminal #145 once answered ok with no writer).
class ScopedDescriptorShortage {
 public:
  explicit ScopedDescriptorShortage(int spare) {
    // Made now, not on first use inside the shortage: the harness's call needs it.
    g_main_context_default();
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = std::min<rlim_t>(1024, old_.rlim_cur);
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    for (int i = 0; i < spare && !held_.empty(); ++i) {
      ::close(held_.back());
      held_.pop_back();
    }
  }
  ~ScopedDescriptorShortage() {
    for (int fd : held_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &old_);
  }

 private:
  rlimit old_{};
  std::vector<int> held_;
};

// With the descriptors running out at each step of the set-up in turn, every terminal either
// answers ok and takes input, or fails and leaves no session and no shell.
TEST_F(TerminalTest, ATerminalThatCannotTakeInputFailsTheCallAndLeavesNothingBehind) {
  int refused = 0, writable = 0;
  for (int spare = 0; spare <= 14; ++spare) {
    Json answer;
    {
      ScopedDescriptorShortage shortage(spare);
      answer = app_.invoke("create_terminal", {{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}});
    }
    if (answer["ok"] != true) {
      ++refused;
      EXPECT_EQ(answer["error"]["code"], "TERMINAL_ERROR") << spare << ": " << answer.dump();
      EXPECT_NE(answer["error"]["message"].get<std::string>().find("Too many open files"), std::string::npos)
          << answer.dump();
      EXPECT_EQ(app_.invoke("list_terminals", Json::object())["data"], Json::array()) << spare;
      EXPECT_EQ(count_children().all, 0) << spare << ": no shell is left behind";
      continue;
    }
    const std::string id = answer["data"]["id"];
    app_.pump();
    EXPECT_EQ(payloads("terminal:" + id + ":status").at(0)["writer_available"], true) << spare;
    EXPECT_EQ(write(id, "echo in-$((2+3))\n")["ok"], true) << spare << ": an ok terminal takes input";
    EXPECT_TRUE(wait_for_output(id, "in-5")) << spare;
    ++writable;
    EXPECT_EQ(app_.invoke("close_terminal", {{"id", id}})["ok"], true);
  }
  EXPECT_GT(refused, 0) << "the shortage reached the set-up";
  EXPECT_GT(writable, 0) << "enough spare descriptors make a terminal";
}

std::atomic<std::size_t> reader_stack_seen{0};

TEST_F(TerminalTest, ReadersRunOnASmallStack) {
  ScopedReaderStart measuring([](std::function<void()> body) {
    return terminal::start_on_small_stack([body = std::move(body)] {
      pthread_attr_t attr;
      std::size_t size = 0;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
      }
      reader_stack_seen = size;
      body();
    });
  });
  std::string id = create({{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}})["id"];
  EXPECT_TRUE(write(id, "echo small-$((1+1))\n")["ok"]);
  EXPECT_TRUE(wait_for_output(id, "small-2\r\n")) << output(id);
  EXPECT_EQ(reader_stack_seen.load(), terminal::kReaderStackBytes);
  EXPECT_EQ(terminal::kReaderStackBytes, 256u * 1024);
}

TEST_F(TerminalTest, RejectsFaultyArgumentRecords) {
  struct Case {
    std::string command;
    Json args;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"create_terminal", {{"shell", "/bin/sh"}}, "missing field `cwd`"},
      {"create_terminal", {{"cwd", "/"}, {"shell", nullptr}}, "invalid type: null"},
      {"create_terminal", {{"cwd", "/"}, {"cols", nullptr}}, "invalid type: null"},
      {"create_terminal", {{"cwd", "/"}, {"rows", 70000}}, "70000"},
      {"create_terminal", {{"cwd", "/"}, {"env", {{"X", 1}}}}, "invalid type: integer `1`"},
      {"resize_terminal", {{"id", "x"}, {"cols", 10}}, "missing field `rows`"},
      {"close_terminal", Json::array({"a", "b"}), "fewer elements in array"},
      {"pause_terminal", Json::object(), "missing field `id`"},
      {"resume_terminal", {{"id", 1}}, "invalid type: integer `1`"},
  };
  for (const auto& c : cases) {
    Reply reply = app_.call(c.command, {{"args", c.args}});
    EXPECT_FALSE(reply.resolved) << c.command << " " << c.args.dump();
    EXPECT_NE(reply.body.find("invalid args `args` for command `" + c.command + "`"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find(c.reason), std::string::npos) << reply.body;
  }
}

TEST_F(TerminalTest, UnknownIdsAreNotFoundExceptForClose) {
  const std::string not_found = R"({"ok":false,"error":{"code":"NOT_FOUND","message":"Terminal nope not found"}})";
  EXPECT_EQ(write("nope", "ls\n"), Json::parse(not_found));
  EXPECT_EQ(app_.invoke("resize_terminal", {{"id", "nope"}, {"cols", 80}, {"rows", 24}}), Json::parse(not_found));
  EXPECT_EQ(app_.invoke("pause_terminal", {{"id", "nope"}}), Json::parse(not_found));
  EXPECT_EQ(app_.invoke("resume_terminal", {{"id", "nope"}}), Json::parse(not_found));
  EXPECT_EQ(app_.invoke("close_terminal", {{"id", "nope"}}), Json::parse(R"({"ok":true,"data":true})"));
  // The positional form closes by id as well.
  EXPECT_EQ(app_.invoke("close_terminal", Json::array({"nope"})), Json::parse(R"({"ok":true,"data":true})"));
  app_.pump(20);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"write_terminal: session not found: id=nope"});
}

TEST_F(TerminalTest, WriteLogLinesCountBytesAndNeverHoldTheData) {
  std::string id = create({{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}})["id"];
  EXPECT_EQ(write(id, "")["data"], true);
  EXPECT_EQ(write(id, "stty -echo; echo W-$((1+1))\n")["data"], true);
  ASSERT_TRUE(wait_for_output(id, "W-2"));
  EXPECT_EQ(write(id, "hunter2-\xC3\xA9\n")["data"], true);
  app_.pump(50);
  std::vector<std::string> write_lines;
  for (const auto& line : log_lines())
    if (line.rfind("write_terminal:", 0) == 0) write_lines.push_back(line);
  EXPECT_EQ(write_lines, (std::vector<std::string>{
                             "write_terminal: writing 0 bytes to id=" + id,
                             "write_terminal: success id=" + id,
                             "write_terminal: writing 28 bytes to id=" + id,
                             "write_terminal: success id=" + id,
                             "write_terminal: writing 11 bytes to id=" + id,
                             "write_terminal: success id=" + id,
                         }));
}

TEST_F(TerminalTest, NoZombieAfterClosingTenSessions) {
  // Some shells are busy in the foreground, some have a background job holding the terminal.
  const std::vector<std::string> workloads = {"",           "sleep 30\n", "sleep 20 &\n", "exit\n", "",
                                              "sleep 30\n", "",           "sleep 3 &\n",  "",       "cat\n"};
  std::vector<std::string> ids;
  for (const auto& work : workloads) {
    std::string id = create({{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}})["id"];
    if (!work.empty()) write(id, work);
    ids.push_back(id);
  }
  ASSERT_TRUE(wait_for_exit(ids[3]));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the other commands start
  app_.pump();
  EXPECT_EQ(count_children().all, 10 - 1) << "the shell that exited is reaped already";
  for (const auto& id : ids) EXPECT_EQ(app_.invoke("close_terminal", {{"id", id}})["ok"], true);
  ChildCount after = count_children();
  EXPECT_EQ(after.all, 0);
  EXPECT_EQ(after.zombies, 0);
  for (const auto& id : ids) EXPECT_TRUE(wait_for_exit(id)) << "every reader ends after close: " << id;
  EXPECT_EQ(app_.invoke("list_terminals", Json::object())["data"], Json::array());
}

// The state letter of a process from /proc ('T' stopped), or 0 when it is gone.
char process_state(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

std::string process_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Resumes a stopped process once a grace period has run out unless called off first, so that a
// write that waits for the process cannot hang the test.
class ResumeLater {
 public:
  ResumeLater(int pid, std::chrono::seconds grace)
      : thread_([this, pid, grace] {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_for(lock, grace, [this] { return called_off_; })) {
            resumed_ = true;
            kill(pid, SIGCONT);
          }
        }) {}
  ~ResumeLater() { call_off(); }
  void call_off() {
    {
      std::lock_guard lock(mutex_);
      called_off_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool resumed() {
    std::lock_guard lock(mutex_);
    return resumed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool called_off_ = false;
  bool resumed_ = false;
  std::thread thread_;
};

TEST_F(TerminalTest, InputForAProgramThatDoesNotReadWaitsInOrderWithoutHoldingTheLoop) {
  const std::string id = create({{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}})["id"];
  // Raw mode passes every byte unchanged; `exec` makes the shell itself the reader.
  write(id, "stty raw -echo; echo P$$-$((1+1)); exec cat > in.bin\n");
  ASSERT_TRUE(wait_for_output(id, "-2")) << output(id);
  std::smatch found;
  std::string shown = output(id);
  ASSERT_TRUE(std::regex_search(shown, found, std::regex("P([0-9]+)-2")));
  const int pid = std::stoi(found[1]);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (process_name(pid) != "cat" && std::chrono::steady_clock::now() < until) app_.pump(5);
  ASSERT_EQ(process_name(pid), "cat");
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  while (process_state(pid) != 'T' && std::chrono::steady_clock::now() < until) app_.pump(5);
  ASSERT_EQ(process_state(pid), 'T');

  std::string paste;
  for (int line = 0; paste.size() < (std::size_t{2} << 20); ++line) {
    std::string number = std::to_string(line);
    paste += "line " + std::string(8 - number.size(), '0') + number + std::string(50, '.') + "\n";
  }
  {
    ResumeLater safety(pid, std::chrono::seconds(4));
    auto start = std::chrono::steady_clock::now();
    Json answer = write(id, paste);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_FALSE(safety.resumed()) << "write_terminal waited for the stopped program to read";
    std::cout << "2 MiB for a stopped program answered in " << took.count() << " ms\n";
    EXPECT_EQ(answer, Json::parse(R"({"ok":true,"data":true})"));
    // The loop is free: other commands answer, and later input queues up behind the paste.
    EXPECT_EQ(app_.invoke("list_terminals", Json::object())["data"].size(), 1u);
    EXPECT_EQ(write(id, "tail\n")["data"], true);
    // More than may wait: refused whole, and none of it reaches the program.
    Json refused = write(id, std::string(terminal::PendingInput::kLimit - paste.size() / 2, 'x'));
    EXPECT_EQ(refused["error"]["code"], "TERMINAL_ERROR") << refused.dump().substr(0, 300);
    EXPECT_EQ(refused["error"]["message"].get<std::string>().rfind(
                  "Write error: the terminal's program is not reading its input (", 0),
              0u)
        << refused.dump().substr(0, 300);
    EXPECT_FALSE(safety.resumed());
  }
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  const std::string expected = paste + "tail\n";
  const auto file = dir_ / "in.bin";
  until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::filesystem::file_size(file) < expected.size() && std::chrono::steady_clock::now() < until) app_.pump(10);
  EXPECT_TRUE(read_text(file) == expected) << "the program read " << std::filesystem::file_size(file) << " of "
                                           << expected.size() << " bytes, or not in order";

  // Closing a session whose input still waits ends it at once.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  EXPECT_EQ(write(id, std::string(1 << 20, 'y'))["data"], true);
  EXPECT_EQ(app_.invoke("close_terminal", {{"id", id}})["data"], true);
  EXPECT_TRUE(wait_for_exit(id));
  app_.pump(20);
}

}  // namespace
}  // namespace velto::testing
