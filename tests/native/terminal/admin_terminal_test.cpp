#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "terminal_fixture.hpp"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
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

// Waits for a file that a detached program writes.
std::string wait_for_file(const fs::path& file) {
  for (int i = 0; i < 6000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return read_text(file);
}

TEST_F(TerminalTest, OpensAnEmulatorRunningARootShellInTheFolder) {
  // Stand-ins record their folder and arguments; the path is only the test's own bin folder.
  const std::string recorder =
      "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"$0.tmp\" && /bin/mv \"$0.tmp\" \"$0.out\"\n";
  const std::string tricky = "work \"dir\" $(touch pwned) 'x'";
  fs::create_directories(dir_ / tricky);
  const std::string cwd = (dir_ / tricky).string();
  ScopedEnv shell("SHELL", "/bin/sh");
  struct Case {
    std::vector<std::string> programs;  // put into the bin folder
    std::string emulator;               // the one expected to run, empty: none
    std::vector<std::string> command;   // its arguments after the folder ("{bin}" replaced)
  };
  const std::vector<Case> cases = {
      {{"x-terminal-emulator", "xterm", "sudo", "pkexec"}, "x-terminal-emulator", {"-e", "{bin}/sudo", "-s"}},
      {{"gnome-terminal", "xterm", "sudo"}, "gnome-terminal", {"--", "{bin}/sudo", "-s"}},
      {{"kitty", "pkexec"}, "kitty", {"{bin}/pkexec", "--keep-cwd", "/bin/sh"}},
      {{"xterm"}, "", {}},
      {{"sudo"}, "", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path bin = dir_ / ("bin" + std::to_string(n++));
    fs::create_directories(bin);
    for (const auto& p : c.programs) write_script(dir_, (bin / p).lexically_relative(dir_.path()).string(), recorder);
    ScopedEnv path("PATH", bin.string());
    Json answer = app_.invoke("open_admin_terminal", {{"cwd", cwd}});
    if (c.emulator.empty()) {
      EXPECT_EQ(
          answer,
          (Json{{"ok", false},
                {"error",
                 {{"code", "SHELLEXECUTE_ERROR"},
                  {"message", "the terminal could not be opened as administrator (cancelled or refused by the system)"},
                  {"key", "ADMIN_TERMINAL_FAILED"},
                  {"params", Json::object()}}}}));
      continue;
    }
    EXPECT_EQ(answer, Json::parse(R"({"ok":true,"data":true})"));
    std::string expected = cwd + "\n";
    for (auto arg : c.command) {
      if (auto at = arg.find("{bin}"); at != std::string::npos) arg.replace(at, 5, bin.string());
      expected += arg + "\n";
    }
    EXPECT_EQ(wait_for_file(bin / (c.emulator + ".out")), expected);
  }
  EXPECT_FALSE(fs::exists(fs::path(cwd) / "pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_EQ(count_children().zombies, 0);
}

TEST_F(TerminalTest, ReportsTheSdkVariablesOfTheProcess) {
  struct Case {
    std::optional<std::string> java, python;
    Json expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {{"javaHome", nullptr}, {"pythonHome", nullptr}}},
      {"/opt/jdk-21", "", {{"javaHome", "/opt/jdk-21"}, {"pythonHome", nullptr}}},
      {"", "/usr/lib/python3", {{"javaHome", nullptr}, {"pythonHome", "/usr/lib/python3"}}},
      {"/opt/j\xFF", "/opt/\xC3\xA9", {{"javaHome", nullptr}, {"pythonHome", "/opt/\xC3\xA9"}}},
  };
  for (const auto& c : cases) {
    ScopedEnv java("JAVA_HOME", c.java), python("PYTHON_HOME", c.python);
    Reply reply = app_.call("get_system_sdk_vars", Json::object());
    EXPECT_EQ(reply.body, to_compact_json(Json{{"ok", true}, {"data", c.expected}}));
  }
}

}  // namespace
}  // namespace velto::testing
