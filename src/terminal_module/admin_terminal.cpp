#include "terminal_module/admin_terminal.hpp"

#include <stdlib.h>

#include <optional>
#include <string_view>
#include <vector>

#include "ipc/envelope.hpp"
#include "platform/pty.hpp"
#include "terminal_module/output_text.hpp"
#include "terminal_module/shell_program.hpp"

extern char** environ;

namespace velto::terminal {
namespace {

constexpr std::string_view kFallbackSearchPath = "/usr/local/bin:/usr/bin:/bin";

// Emulators in the order tried, each with the option after which the command's own argument
// vector follows (empty: the command follows directly). None gets a command string, and the
// folder is only the emulator's working directory.
struct Emulator {
  std::string_view program;
  std::string_view run_option;
};
constexpr Emulator kEmulators[] = {
    {"x-terminal-emulator", "-e"},
    {"gnome-terminal", "--"},
    {"konsole", "-e"},
    {"xfce4-terminal", "-x"},
    {"mate-terminal", "-x"},
    {"terminator", "-x"},
    {"alacritty", "-e"},
    {"kitty", ""},
    {"foot", ""},
    {"xterm", "-e"},
};

std::string process_search_path() {
  const char* path = getenv("PATH");
  return path ? path : std::string(kFallbackSearchPath);
}

std::vector<std::string> process_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// The root shell to run: `sudo -s` keeps the folder; pkexec is told to keep it.
std::optional<std::vector<std::string>> root_shell_command(const std::string& search_path, const std::string& cwd) {
  if (auto sudo = platform::find_program("sudo", search_path, cwd)) return std::vector<std::string>{sudo.value(), "-s"};
  if (auto pkexec = platform::find_program("pkexec", search_path, cwd))
    return std::vector<std::string>{pkexec.value(), "--keep-cwd", user_shell()};
  return std::nullopt;
}

bool start_admin_terminal(const std::string& cwd) {
  std::string search_path = process_search_path();
  auto command = root_shell_command(search_path, cwd);
  if (!command) return false;
  for (const Emulator& emulator : kEmulators) {
    auto path = platform::find_program(emulator.program, search_path, cwd);
    if (!path) continue;
    platform::ProcessSpec spec{path.value(), {path.value()}, cwd, process_environment()};
    if (!emulator.run_option.empty()) spec.argv.emplace_back(emulator.run_option);
    spec.argv.insert(spec.argv.end(), command->begin(), command->end());
    return platform::spawn_detached(spec).ok();
  }
  return false;
}

Json sdk_variable(const char* name) {
  const char* value = getenv(name);
  if (!value || !*value || !is_valid_utf8(value)) return nullptr;
  return value;
}

}  // namespace

std::string open_admin_terminal(const std::string& cwd) {
  if (!start_admin_terminal(cwd)) return fault_response("SHELLEXECUTE_ERROR", errors::AdminTerminalFailed);
  return success_response(true);
}

std::string get_system_sdk_vars() {
  return success_response(Json{{"javaHome", sdk_variable("JAVA_HOME")}, {"pythonHome", sdk_variable("PYTHON_HOME")}});
}

}  // namespace velto::terminal
