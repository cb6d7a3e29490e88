#include "terminal_module/shell_program.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "ipc/app_error.hpp"
#include "platform/pty.hpp"

extern char** environ;

namespace velto::terminal {
namespace {

constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_any_of(std::string_view text, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return equals_ignoring_case(text, n); });
}

std::string file_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<ShellProgram, std::string> locate(const std::string& text, std::string_view search_path, std::string_view cwd) {
  auto found = platform::find_program(text, search_path, cwd);
  if (!found) return "cannot start " + text + ": " + os_error_text(found.error());
  return ShellProgram{found.value(), file_name(found.value())};
}

// A text field of the user's password entry, or empty.
std::string password_entry(char* passwd::*field) {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->*field)
    return result->*field;
  return {};
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

bool is_powershell_name(std::string_view text) { return is_any_of(text, {"powershell.exe", "powershell", "pwsh.exe"}); }
bool is_command_interpreter_name(std::string_view text) {
  return is_blank(text) || is_any_of(text, {"cmd.exe", "cmd"});
}

}  // namespace

std::string user_shell() {
  if (const char* shell = getenv("SHELL"); shell && *shell) return shell;
  if (std::string shell = password_entry(&passwd::pw_shell); !shell.empty()) return shell;
  return "/bin/sh";
}

std::string user_home() {
  if (const char* home = getenv("HOME"); home && home[0] == '/') return home;
  if (std::string home = password_entry(&passwd::pw_dir); !home.empty() && home[0] == '/') return home;
  return "/";
}

Result<ShellProgram, std::string> choose_shell_program(std::string_view shell, std::string_view preferred,
                                                       std::string_view search_path, std::string_view cwd) {
  // The web UI and the stored default speak of Windows interpreters; here "cmd.exe" means the
  // user's default shell: the one chosen in the settings, else the login shell.
  if (is_command_interpreter_name(shell) && !is_command_interpreter_name(preferred)) shell = preferred;
  if (is_powershell_name(shell)) {
    if (auto pwsh = platform::find_program("pwsh", search_path, cwd)) return ShellProgram{pwsh.value(), "pwsh"};
    return locate(user_shell(), search_path, cwd);
  }
  if (is_command_interpreter_name(shell)) return locate(user_shell(), search_path, cwd);
  return locate(std::string(shell), search_path, cwd);
}

Result<std::vector<std::string>, std::string> shell_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  auto set = [&env](std::string_view name, std::string_view value) {
    std::string prefix = std::string(name) + "=";
    auto it = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    std::string entry = prefix + std::string(value);
    if (it != env.end())
      *it = std::move(entry);
    else
      env.push_back(std::move(entry));
  };
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  set("TERM", "xterm-256color");
  set("COLORTERM", "truecolor");
  for (const auto& [name, value] : extra) {  // std::map: ascending order of names
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
      return "invalid environment variable name \"" + name + "\"";
    if (value.find('\0') != std::string::npos) return "the value of " + name + " holds a NUL character";
    set(name, value);
  }
  return env;
}

std::string search_path_of(const std::vector<std::string>& env) {
  for (const auto& e : env)
    if (e.rfind("PATH=", 0) == 0) return e.substr(5);
  return std::string(kDefaultSearchPath);
}

}  // namespace velto::terminal
