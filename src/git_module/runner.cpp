#include "git_module/runner.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "git_module/text.hpp"
#include "ipc/app_error.hpp"
#include "platform/process.hpp"

namespace velto::git {
namespace {

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Drops the first `count` code points of valid UTF-8.
std::string_view drop_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  while (count > 0 && i < text.size()) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --count;
  }
  return text.substr(i);
}

// No credential prompt can wait on a terminal nobody sees; and paths the web UI sends are file
// names, never pathspec magic (no command of ours uses any).
const std::vector<std::pair<std::string, std::string>> kBaseEnvironment = {{"GIT_TERMINAL_PROMPT", "0"},
                                                                           {"GIT_LITERAL_PATHSPECS", "1"}};

// The settings of one filter driver that a query overrides.
constexpr std::string_view kFilterSettings[] = {"clean", "smudge", "process", "required"};

// Configuration entries, each added after those our own environment may already carry, so that
// they count for the child above every file.
void add_config_entries(std::vector<std::pair<std::string, std::string>>& environment,
                        const std::vector<std::pair<std::string, std::string>>& entries) {
  if (entries.empty()) return;
  std::size_t first = 0;
  if (const char* count = std::getenv("GIT_CONFIG_COUNT")) first = std::strtoul(count, nullptr, 10);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    environment.emplace_back("GIT_CONFIG_KEY_" + std::to_string(first + i), entries[i].first);
    environment.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(first + i), entries[i].second);
  }
  environment.emplace_back("GIT_CONFIG_COUNT", std::to_string(first + entries.size()));
}

// The filter drivers that the repository's own configuration (its config file, a work-tree
// config and the files they include) defines, set back to what the user's and the system's
// configuration say of them, or to nothing. A checkout's own filter programs never run, while
// one the user installed (a large-file store, say) keeps working. Only the settings the
// repository gives are set: an empty "process" would also switch off the user's "clean".
std::vector<std::pair<std::string, std::string>> repository_filters_undone(const platform::ProcessOptions& options) {
  auto run = platform::run_process({"git", "config", "--show-scope", "-z", "--get-regexp", "^filter\\."}, options);
  if (!run || !run->succeeded()) return {};          // none defined (exit code 1), or no repository there
  std::map<std::string, std::set<std::string>> own;  // "filter.<name>." → the settings it gives
  std::map<std::string, std::string> users;          // "filter.<name>.<setting>" → the user's value
  std::string_view out = run->standard_output;
  while (!out.empty()) {
    std::size_t end = out.find('\0');
    std::string_view scope = out.substr(0, end);
    out = end == std::string_view::npos ? std::string_view{} : out.substr(end + 1);
    end = out.find('\0');
    std::string_view entry = out.substr(0, end);
    out = end == std::string_view::npos ? std::string_view{} : out.substr(end + 1);
    std::string_view key = entry.substr(0, entry.find('\n'));
    std::string_view value = key.size() < entry.size() ? entry.substr(key.size() + 1) : std::string_view{};
    std::size_t dot = key.rfind('.');
    if (dot == std::string_view::npos || dot <= std::string_view("filter.").size()) continue;
    std::string_view setting = key.substr(dot + 1);
    if (std::find(std::begin(kFilterSettings), std::end(kFilterSettings), setting) == std::end(kFilterSettings))
      continue;
    if (scope == "local" || scope == "worktree")
      own[std::string(key.substr(0, dot + 1))].emplace(setting);
    else
      users[std::string(key)] = std::string(value);
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [driver, settings] : own) {
    bool emptied = false;
    for (std::string_view setting : kFilterSettings) {
      if (setting == "required" || !settings.count(std::string(setting))) continue;
      auto it = users.find(driver + std::string(setting));
      emptied = emptied || it == users.end();
      entries.emplace_back(driver + std::string(setting), it != users.end() ? it->second : "");
    }
    // A required filter without its program would fail every query.
    auto required = users.find(driver + "required");
    if (emptied)
      entries.emplace_back(driver + "required", "false");
    else if (settings.count("required"))
      entries.emplace_back(driver + "required", required != users.end() ? required->second : "false");
  }
  return entries;
}

// The subcommand of a Git command line: the first argument after the "-c" pairs.
std::string_view subcommand(const std::vector<std::string>& args, std::size_t& at) {
  at = 0;
  while (at + 1 < args.size() && args[at] == "-c") at += 2;
  return at < args.size() ? std::string_view(args[at]) : std::string_view{};
}

}  // namespace

GitResult run_git(std::string_view repo_path, const std::vector<std::string>& args, GitRun kind) {
  platform::ProcessOptions options;
  options.working_dir = std::string(repo_path);
  options.environment = kBaseEnvironment;
  std::vector<std::string> argv;
  argv.reserve(args.size() + 9);
  argv.emplace_back("git");
  if (kind == GitRun::query) {
    // No hook runs, and the index is never written (a refresh would run the index hook): status
    // keeps its refresh to itself without the optional lock, diff only without its own refresh.
    argv.insert(argv.end(),
                {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c", "diff.autoRefreshIndex=false"});
    options.environment.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  }
  argv.insert(argv.end(), args.begin(), args.end());
  if (kind == GitRun::query) {
    std::size_t at = 0;
    std::string_view command = subcommand(args, at);
    at += argv.size() - args.size();
    if (command == "diff" || command == "show")
      argv.insert(argv.begin() + static_cast<std::ptrdiff_t>(at) + 1, {"--no-ext-diff", "--no-textconv"});
    // Those that read the work tree's files through their filters.
    if (command == "status" || command == "diff")
      add_config_entries(options.environment, repository_filters_undone(options));
  }
  auto run = platform::run_process(argv, options);
  if (!run) {
    // A folder that is gone fails the child's chdir with the same errno as a missing git.
    std::error_code ec;
    if (!repo_path.empty() && !std::filesystem::is_directory(std::filesystem::path(repo_path), ec))
      return Err{"文件夹不存在: " + std::string(repo_path)};
    return Err{std::string("无法执行 git 命令: ") + os_error_text(run.error().value())};
  }
  if (run->succeeded()) return decode_lossy_utf8(run->standard_output);
  std::string err = decode_lossy_utf8(run->standard_error);
  if (!err.empty()) return Err{std::string(trim_unicode_space(err))};
  return Err{std::string(trim_unicode_space(decode_lossy_utf8(run->standard_output)))};
}

GitResult repo_root(std::string_view repo_path) {
  auto out = run_git(repo_path, {"rev-parse", "--show-toplevel"});
  if (!out) return out;
  return forward_slashes(trim_unicode_space(*out));
}

std::string relative_to_top(std::string_view top, std::string_view file_path) {
  std::string normalised = forward_slashes(file_path);
  std::string lowered_top = unicode_lower(top);
  std::size_t top_length = code_point_count(top);
  std::string_view head = normalised;
  head = head.substr(0, head.size() - drop_code_points(head, top_length).size());
  if (unicode_lower(head) == lowered_top && code_point_count(head) == top_length) {
    std::string_view rest = drop_code_points(normalised, top_length);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return std::string(rest);
  }
  std::string_view rest = normalised;
  while (rest.substr(0, 2) == "./") rest.remove_prefix(2);
  return std::string(rest);
}

GitResult repo_relative_path(std::string_view repo_path, std::string_view file_path) {
  auto top = repo_root(repo_path);
  if (!top) return top;
  return relative_to_top(*top, file_path);
}

}  // namespace velto::git
