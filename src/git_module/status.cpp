#include "git_module/status.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <charconv>
#include <future>

#include "git_module/text.hpp"

namespace velto::git {
namespace {

std::vector<std::string_view> split_nul(std::string_view output) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\0', start);
    if (end == std::string_view::npos) end = output.size();
    if (end > start) pieces.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string_view status_word(char letter) {
  switch (letter) {
    case 'A':
      return "added";
    case 'C':
      return "copied";
    case 'D':
      return "deleted";
    case 'R':
      return "renamed";
    case '!':
      return "ignored";
    case '?':
      return "untracked";
    default:
      return "modified";
  }
}

std::optional<std::uint64_t> regular_file_size(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// An unsigned 32-bit decimal number with an optional leading "+"; anything else counts as 0.
std::uint32_t count_field(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size() || field.empty()) return 0;
  return value;
}

std::vector<std::string_view> split_tabs(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\t', start);
    if (end == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

Json to_json(const GitFileStatus& entry) {
  Json j = Json::object();
  j["path"] = entry.path;
  j["status"] = entry.status;
  j["staged"] = entry.staged;
  j["oldPath"] = entry.old_path ? Json(*entry.old_path) : Json(nullptr);
  j["size"] = entry.size ? Json(*entry.size) : Json(nullptr);
  j["lineEndingsOnly"] = entry.line_endings_only;
  return j;
}

Json to_json(const BranchStatus& status) {
  Json j = Json::object();
  j["upToDate"] = status.up_to_date;
  j["ahead"] = status.ahead;
  j["behind"] = status.behind;
  j["hasUpstream"] = status.has_upstream;
  j["fetchOk"] = status.fetch_ok;
  return j;
}

std::vector<PorcelainEntry> parse_porcelain(std::string_view output) {
  std::vector<PorcelainEntry> entries;
  auto pieces = split_nul(output);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    if (piece.size() < 3) continue;
    PorcelainEntry entry{piece[0], piece[1], std::string(piece.substr(3)), {}};
    bool has_previous = entry.index == 'R' || entry.index == 'C' || entry.worktree == 'R' || entry.worktree == 'C';
    if (has_previous) {
      if (i + 1 >= pieces.size()) continue;
      entry.previous_path = std::string(pieces[++i]);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<GitFileStatus> file_statuses(const std::vector<PorcelainEntry>& entries) {
  std::vector<GitFileStatus> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    GitFileStatus s;
    s.path = e.path;
    char letter;
    if ((e.index == '?' || e.index == ' ') && e.worktree == '?') {
      letter = '?';
      s.staged = false;
    } else if (e.worktree != ' ' && e.worktree != '?') {
      letter = e.worktree;
      s.staged = false;
    } else {
      letter = e.index;
      s.staged = true;
    }
    s.status = status_word(letter);
    if (s.status == "renamed") s.old_path = e.previous_path;
    out.push_back(std::move(s));
  }
  return out;
}

std::set<std::string> parse_numstat(std::string_view output) {
  std::set<std::string> paths;
  for (std::string_view piece : split_nul(output)) {
    auto fields = split_tabs(piece);
    if (fields.size() < 3) continue;
    std::string_view path = trim_unicode_space(fields[2]);
    if (path.empty()) continue;
    if (auto arrow = path.find(" => "); arrow != std::string_view::npos) path = path.substr(arrow + 4);
    paths.emplace(path);
  }
  return paths;
}

Result<std::set<std::string>, std::string> numstat_paths(std::string_view repo_path, bool staged) {
  std::vector<std::string> args = {"-c", "core.quotepath=false", "diff", "--numstat", "-z"};
  if (staged) args.emplace_back("--cached");
  auto out = run_git(repo_path, args);
  if (!out) return std::move(out).error();
  return parse_numstat(*out);
}

namespace {

// A folder holding .git is the top of its own work tree, as Git's discovery finds it, so the
// top-folder query is only needed for a workspace below the top (or a repository Git is
// pointed at through the environment).
bool is_top_folder(const std::string& folder) {
  if (getenv("GIT_DIR") || getenv("GIT_WORK_TREE")) return false;
  struct stat st;
  return lstat((folder + "/.git").c_str(), &st) == 0;
}

}  // namespace

Result<std::vector<GitFileStatus>, std::string> git_status(std::string_view repo_path) {
  // The two line-statistics listings (and the top-folder query when it is needed) run beside
  // the status listing: the work-tree listing costs about as long as the status itself, so
  // waiting for the status first would double the time. Their answers are read only when
  // an entry needs them.
  std::string path(repo_path);
  auto worktree = std::async(std::launch::async, [path] { return numstat_paths(path, false); });
  auto staged = std::async(std::launch::async, [path] { return numstat_paths(path, true); });
  std::future<GitResult> top;
  if (!is_top_folder(path)) top = std::async(std::launch::async, [path] { return repo_root(path); });

  auto listing = run_git(repo_path, {"-c", "core.quotepath=false", "status", "--porcelain=v1", "-z", "-uall"});
  if (!listing) return std::move(listing).error();
  std::vector<GitFileStatus> entries = file_statuses(parse_porcelain(*listing));
  if (entries.empty()) return entries;

  // Paths are relative to the top, also when repo_path is a folder below it.
  std::string base = path;
  if (top.valid())
    if (auto root = top.get()) base = *root;
  if (!base.empty() && base.back() != '/') base.push_back('/');
  bool any_modified = false;
  for (auto& e : entries) {
    e.size = regular_file_size(base + e.path);
    if (e.status == "modified") any_modified = true;
  }
  if (!any_modified) return entries;

  auto worktree_paths = worktree.get();
  auto staged_paths = staged.get();
  for (auto& e : entries) {
    if (e.status != "modified") continue;
    bool in_worktree = worktree_paths && worktree_paths->count(e.path);
    bool in_staged = staged_paths && staged_paths->count(e.path);
    e.line_endings_only = !in_worktree && !in_staged;
  }
  return entries;
}

GitResult git_branch(std::string_view repo_path) {
  auto out = run_git(repo_path, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!out) return out;
  return std::string(trim_unicode_space(*out));
}

BranchStatus git_branch_status(std::string_view repo_path) {
  BranchStatus status;
  auto upstream = run_git(repo_path, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (!upstream) return status;
  status.has_upstream = true;
  std::string range = "HEAD..." + std::string(trim_unicode_space(*upstream));
  auto counts = run_git(repo_path, {"rev-list", "--left-right", "--count", range});
  if (!counts) return status;
  auto fields = split_tabs(trim_unicode_space(*counts));
  if (fields.size() == 2) {
    status.ahead = count_field(fields[0]);
    status.behind = count_field(fields[1]);
  }
  status.up_to_date = status.ahead == 0 && status.behind == 0;
  return status;
}

bool git_is_repo(std::string_view repo_path) { return run_git(repo_path, {"rev-parse", "--is-inside-work-tree"}).ok(); }

}  // namespace velto::git
