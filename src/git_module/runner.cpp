#include "git_module/runner.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/log_targets.hpp"
#include "git_module/query_config.hpp"
#include "git_module/query_sandbox.hpp"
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

// A query never reaches a remote, even where a partial clone lacks an object and Git would fetch
// it: no transport is allowed (the list names none, and no configuration can widen it; an alias
// cannot be named after it either), and behind that, no ssh program, credential helper or
// password prompt is there to run. A blob that is not here cannot be read.
const std::vector<std::pair<std::string, std::string>> kQueryEnvironment = {{"GIT_ALLOW_PROTOCOL", "no_transport"},
                                                                            {"GIT_SSH_COMMAND", "false"},
                                                                            {"GIT_SSH_VARIANT", "simple"},
                                                                            {"GIT_ASKPASS", ""},
                                                                            {"SSH_ASKPASS", ""},
                                                                            {"GIT_OPTIONAL_LOCKS", "0"}};

// No hook runs, and the index is never written (a refresh would run the index hook): status
// keeps its refresh to itself without the optional lock, diff only without its own refresh.
const std::vector<std::string> kQueryOptions = {"-c", "core.fsmonitor=false",        "-c", "core.hooksPath=/dev/null",
                                                "-c", "diff.autoRefreshIndex=false", "-c", "credential.helper="};

// The actions running now, by the folder they run in, each with its cancel flag.
std::mutex actions_mutex;
std::multimap<std::string, std::shared_ptr<std::atomic<bool>>> running_actions;

// Holds an action's cancel flag in the list for the length of its run.
class RunningAction {
 public:
  explicit RunningAction(std::string_view repo_path) : flag_(std::make_shared<std::atomic<bool>>(false)) {
    std::lock_guard lock(actions_mutex);
    at_ = running_actions.emplace(std::string(repo_path), flag_);
  }
  ~RunningAction() {
    std::lock_guard lock(actions_mutex);
    running_actions.erase(at_);
  }
  RunningAction(const RunningAction&) = delete;
  RunningAction& operator=(const RunningAction&) = delete;
  const std::shared_ptr<std::atomic<bool>>& flag() const { return flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::multimap<std::string, std::shared_ptr<std::atomic<bool>>>::iterator at_;
};

// How every query runs where the user does not trust the repository: with the environment
// above, and in the sandbox.
platform::ProcessOptions query_options(std::string_view repo_path) {
  platform::ProcessOptions options;
  options.working_dir = std::string(repo_path);
  options.time_limit = git_limits.query;
  options.environment = kBaseEnvironment;
  options.environment.insert(options.environment.end(), kQueryEnvironment.begin(), kQueryEnvironment.end());
  if (query_seams.sandbox) options.sandbox = query_sandbox();
  return options;
}

// A query that reads only the configuration, the index and the attributes, run to learn what
// to override.
std::optional<std::string> plain_query(const std::string& dir, const std::vector<std::string>& args,
                                       const PlainInput& input) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), kQueryOptions.begin(), kQueryOptions.end());
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions options = query_options(dir);
  options.standard_input = input.standard_input;
  options.descriptor_3 = input.descriptor_3;
  auto run = platform::run_process(argv, options);
  if (run && run->timed_out)
    log::module("velto::git_module::runner")
        ->warn("git {} in {} ran past its time limit of {} ms and was ended", args.empty() ? "" : args.front(), dir,
               options.time_limit.count());
  if (!run || !run->succeeded()) return std::nullopt;
  return std::move(run->standard_output);
}

// The subcommand of a Git command line: the first argument after the "-c" pairs.
std::string_view subcommand(const std::vector<std::string>& args, std::size_t& at) {
  at = 0;
  while (at + 1 < args.size() && args[at] == "-c") at += 2;
  return at < args.size() ? std::string_view(args[at]) : std::string_view{};
}

// The command line and options of a query in a repository the user does not trust. The
// overrides file, when there is one, is held in `overrides` for the length of the run.
std::vector<std::string> untrusted_query(std::string_view repo_path, const std::vector<std::string>& args,
                                         platform::ProcessOptions& options, QueryOverrides& overrides) {
  options = query_options(repo_path);
  std::size_t at = 0;
  std::string_view command = subcommand(args, at);
  // Those that read the work tree's files through their filters, also in submodules.
  bool filtered = command == "status" || command == "diff";
  if (filtered) overrides = query_overrides(std::string(repo_path), plain_query);
  if (!overrides.users_filters.empty() && query_seams.sandbox) options.sandbox = query_sandbox(overrides.users_filters);
  std::vector<std::string> argv = {"git"};
  if (!query_seams.overrides) {
    options.environment = kBaseEnvironment;
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  argv.insert(argv.end(), kQueryOptions.begin(), kQueryOptions.end());
  argv.insert(argv.end(), args.begin(), args.end());
  at += argv.size() - args.size();
  if (command == "diff" || command == "show")
    argv.insert(argv.begin() + static_cast<std::ptrdiff_t>(at) + 1, {"--no-ext-diff", "--no-textconv"});
  // The overrides travel as one file that each Git process below includes: thousands of entries
  // in the environment would be looked up one by one by each of them.
  if (filtered) {
    if (overrides.file) {
      options.descriptor_3 = overrides.file->get();
      add_config_entries(options.environment, {{"include.path", std::string(kOverridesPath)}});
    } else {
      add_config_entries(options.environment, overrides.entries);
    }
  }
  return argv;
}

// A limit in seconds, as few digits as it needs ("10", "0.3").
std::string seconds_text(std::chrono::milliseconds limit) {
  long long ms = limit.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

}  // namespace

std::size_t cancel_actions(std::string_view repo_path) {
  std::lock_guard lock(actions_mutex);
  auto [first, last] = running_actions.equal_range(std::string(repo_path));
  std::size_t count = 0;
  for (auto it = first; it != last; ++it, ++count) it->second->store(true);
  return count;
}

GitResult run_git_bytes(std::string_view repo_path, const std::vector<std::string>& args, GitRun kind) {
  platform::ProcessOptions options;
  QueryOverrides overrides;
  std::vector<std::string> argv;
  std::optional<RunningAction> action;
  if (kind == GitRun::query && !trusted_repository(std::string(repo_path), plain_query)) {
    argv = untrusted_query(repo_path, args, options, overrides);
  } else {
    options.working_dir = std::string(repo_path);
    options.environment = kBaseEnvironment;
    // Trusted, a query still leaves the index to the user's own Git runs.
    if (kind == GitRun::query) options.environment.emplace_back("GIT_OPTIONAL_LOCKS", "0");
    options.time_limit = kind == GitRun::query ? git_limits.query : git_limits.action;
    if (kind == GitRun::action) options.cancelled = action.emplace(repo_path).flag();
    argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
  }
  options.own_group = true;
  auto run = platform::run_process(argv, options);
  std::size_t at = 0;
  std::string command(subcommand(args, at));
  if (run && run->timed_out) {
    log::module("velto::git_module::runner")
        ->warn("git {} in {} ran past its time limit of {} ms; it and its process group were ended", command, repo_path,
               options.time_limit.count());
    return Fault(errors::GitTimedOut, {{"command", command}, {"seconds", seconds_text(options.time_limit)}});
  }
  if (run && run->cancelled) {
    log::module("velto::git_module::runner")->info("git {} in {} was cancelled", command, repo_path);
    return Fault(errors::GitCancelled, {{"command", command}});
  }
  if (!run) {
    const char* step = platform::start_failure_step();
    log::module("velto::git_module::runner")
        ->warn("git {} in {} could not start{}{}: {}", command, repo_path, step ? " at " : "", step ? step : "",
               run.error().message());
    // A folder that is gone fails the child's chdir with the same errno as a missing git. The
    // step tells them apart: a look at the folder afterwards may find it made again meanwhile.
    int code = run.error().value();
    bool at_folder = step && std::string_view(step) == platform::kWorkingFolderStep;
    std::error_code ec;
    if ((at_folder && (code == ENOENT || code == ENOTDIR)) ||
        (!at_folder && !repo_path.empty() && !std::filesystem::is_directory(std::filesystem::path(repo_path), ec)))
      return Fault(errors::GitFolderMissing, {{"path", std::string(repo_path)}});
    return Fault(errors::GitCannotRun, {{"reason", os_error_text(run.error().value())}});
  }
  if (run->succeeded()) return std::move(run->standard_output);
  std::string err = decode_lossy_utf8(run->standard_error);
  if (!err.empty()) return Err{std::string(trim_unicode_space(err))};
  return Err{std::string(trim_unicode_space(decode_lossy_utf8(run->standard_output)))};
}

GitResult run_git(std::string_view repo_path, const std::vector<std::string>& args, GitRun kind) {
  auto out = run_git_bytes(repo_path, args, kind);
  if (!out) return out;
  return decode_lossy_utf8(*out);
}

std::optional<RepositoryPrograms> repo_programs(std::string_view repo_path) {
  return repository_programs(std::string(repo_path), plain_query);
}

void prepare_queries() {
  platform::watch_child_groups();
  remove_leftover_override_folders();
  std::string why_not;
  auto log = log::module("velto::git_module::runner");
  if (auto sandbox = query_sandbox({}, &why_not))
    log->info("Git queries run in the kernel's sandbox (Landlock ABI {}{})", sandbox->abi(),
              sandbox->limits_network() ? ", TCP denied" : ", TCP not limited by this kernel");
  else
    log->warn("Git queries run without the kernel's sandbox, with their configuration overrides only: {}", why_not);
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
