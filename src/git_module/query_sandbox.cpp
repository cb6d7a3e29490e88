#include "git_module/query_sandbox.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "git_module/runner.hpp"
#include "git_module/text.hpp"
#include "platform/process.hpp"

namespace velto::git {
namespace {

namespace fs = std::filesystem;

std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

struct Made {
  std::string key;  // the git it was made for: its path, file and exec folder
  std::shared_ptr<const platform::ExecSandbox> sandbox;
  std::string why_not;
  std::vector<fs::path> allowed;  // what it allows to execute
};

// A program to allow, with what the kernel executes to start it: an ELF program's loader, or a
// script's interpreter (and that one's loader). Paths that do not resolve add nothing.
void add_program(std::vector<fs::path>& allowed, const std::string& program, int depth = 0) {
  std::string path = canonical(program);
  if (path.empty()) return;
  allowed.emplace_back(path);
  if (auto loader = platform::program_loader(path)) {
    if (!loader->empty() && !canonical(loader->string()).empty()) allowed.emplace_back(canonical(loader->string()));
    return;
  }
  if (depth > 0) return;
  std::ifstream file(path, std::ios::binary);
  std::string line;
  std::getline(file, line);
  if (line.rfind("#!", 0) != 0) return;
  std::string_view rest = std::string_view(line).substr(2);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::string interpreter(rest.substr(0, rest.find_first_of(" \t\r")));
  if (!interpreter.empty() && interpreter.front() == '/') add_program(allowed, interpreter, depth + 1);
}

Made make_for(const std::string& git, std::string key) {
  Made made{std::move(key), nullptr, {}};
  if (platform::landlock_abi() < 1) {
    made.why_not = "the kernel offers no Landlock";
    return made;
  }
  auto loader = platform::program_loader(git);
  if (!loader) {
    made.why_not = git + " is no program the kernel loads itself (a script?)";
    return made;
  }
  // Git's own programs, as Git itself names their folder.
  platform::ProcessOptions options;
  options.working_dir = "/";
  options.time_limit = git_limits.query;
  auto exec_path = platform::run_process({git, "--exec-path"}, options);
  std::string exec_dir =
      exec_path && exec_path->succeeded() ? canonical(std::string(trim_unicode_space(exec_path->standard_output))) : "";
  if (exec_dir.empty()) {
    made.why_not = "git --exec-path gave no folder";
    return made;
  }
  std::vector<fs::path> allowed = {canonical(git), exec_dir};
  if (!loader->empty()) allowed.push_back(canonical(loader->string()));
  for (const auto& path : allowed)
    if (path.empty()) {
      made.why_not = "a path to allow does not resolve";
      return made;
    }
  auto sandbox = platform::ExecSandbox::create(allowed);
  if (!sandbox)
    made.why_not = "the rules could not be made: " + sandbox.error().message();
  else
    made.sandbox = std::move(*sandbox);
  made.allowed = std::move(allowed);
  return made;
}

// Git's own programs and those the user's filters start: the shell Git runs a command line with,
// and the first program of each line.
Made make_with_filters(const Made& base, const std::vector<std::string>& users_filters, std::string key) {
  Made made{std::move(key), nullptr, base.why_not, base.allowed};
  if (!base.sandbox) return made;
  add_program(made.allowed, "/bin/sh");
  for (const auto& command : users_filters) {
    std::string program = first_program(command);
    if (!program.empty()) add_program(made.allowed, program);
  }
  auto sandbox = platform::ExecSandbox::create(made.allowed);
  if (!sandbox)
    made.why_not = "the rules could not be made: " + sandbox.error().message();
  else
    made.sandbox = std::move(*sandbox);
  return made;
}

}  // namespace

std::string first_program(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && blank(line[at])) ++at;
    // One word, as the shell unquotes it; a word with expansions or operators names no program
    // that can be told beforehand.
    std::string word;
    bool quoted = false;
    for (; at < line.size() && !blank(line[at]); ++at) {
      char c = line[at];
      if (c == '\'' || c == '"') {
        std::size_t end = line.find(c, at + 1);
        if (end == std::string_view::npos) return {};
        word.append(line.substr(at + 1, end - at - 1));
        at = end;
        quoted = true;
      } else if (c == '\\' && at + 1 < line.size()) {
        word += line[++at];
      } else if (std::string_view("$`|&;<>()*?[~").find(c) != std::string_view::npos) {
        return {};
      } else {
        word += c;
      }
    }
    if (word.empty()) return {};
    // A variable assignment before the command.
    std::size_t equals = word.find('=');
    if (!quoted && equals != std::string::npos && equals > 0 &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") == equals)
      continue;
    if (word.find('/') != std::string::npos) return word.front() == '/' ? word : std::string();
    return platform::find_program(word);
  }
}

std::shared_ptr<const platform::ExecSandbox> query_sandbox(const std::vector<std::string>& users_filters,
                                                           std::string* why_not) {
  static std::mutex mutex;
  static Made made;
  static std::map<std::string, Made> with_filters;
  std::string git = platform::find_program("git");
  if (git.empty()) {
    if (why_not) *why_not = "git is not on PATH";
    return nullptr;
  }
  struct stat st {};
  stat(git.c_str(), &st);
  const char* exec_path = getenv("GIT_EXEC_PATH");
  std::string key = git + '\0' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
                    std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + '\0' +
                    (exec_path ? exec_path : "\x01");
  // PATH too: it decides which program a filter's command line starts.
  std::string filters_key = key + '\0' + (getenv("PATH") ? getenv("PATH") : "");
  for (const auto& command : users_filters) filters_key += '\0' + command;
  Made base;
  {
    std::lock_guard lock(mutex);
    if (made.key == key) {
      if (users_filters.empty()) {
        if (why_not) *why_not = made.why_not;
        return made.sandbox;
      }
      if (auto it = with_filters.find(filters_key); it != with_filters.end()) {
        if (why_not) *why_not = it->second.why_not;
        return it->second.sandbox;
      }
      base = made;
    }
  }
  // Made without the lock, which no Git run holds: two queries may each make one at first.
  if (base.key != key) {
    base = make_for(git, key);
    std::lock_guard lock(mutex);
    made = base;
    with_filters.clear();
  }
  if (users_filters.empty()) {
    if (why_not) *why_not = base.why_not;
    return base.sandbox;
  }
  Made fresh = make_with_filters(base, users_filters, filters_key);
  if (why_not) *why_not = fresh.why_not;
  std::lock_guard lock(mutex);
  if (with_filters.size() > 16) with_filters.clear();
  with_filters[filters_key] = fresh;
  return fresh.sandbox;
}

}  // namespace velto::git
