#include "git_module/status.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

// Runs `work` on a thread of its own. Unlike a future of std::async, the answer may be left
// unread: dropping it does not wait for the work to end.
template <class T, class F>
std::future<T> start_beside(F work) {
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
  std::future<T> answer = task->get_future();
  try {
    std::thread([task] { (*task)(); }).detach();
  } catch (const std::system_error&) {
    (*task)();  // no thread to be had: the work is done here, before the status listing
  }
  return answer;
}

using PathSet = Result<std::set<std::string>, std::string>;

// A work-tree listing costs mostly the reading and comparing of the changed files. Up to this
// many bytes of them, one whole listing started beside the status listing is the quickest;
// above it, the files are shared out over a few runs side by side, each comparing about as many
// bytes as the others.
constexpr std::uint64_t kBytesPerRun = 256 * 1024;
constexpr std::size_t kMaxRuns = 4;
// Beyond this many bytes of paths on the command lines, the work tree is listed whole.
constexpr std::size_t kMaxPathBytes = 256 * 1024;

struct ChangedFile {
  std::string path;
  std::uint64_t bytes = 0;
};

// The work-tree changes that `diff --numstat -z` lists, asked for `files` (relative to the top
// folder `top`) only, in `runs` runs side by side. A change that is neither an addition nor a
// deletion is listed under its own path, so for these files the answer is that of the whole
// listing. A failed run fails the set.
PathSet worktree_numstat_of(const std::string& top, std::vector<ChangedFile> files, std::size_t runs) {
  std::sort(files.begin(), files.end(), [](const ChangedFile& a, const ChangedFile& b) { return a.bytes > b.bytes; });
  std::vector<std::vector<std::string>> shares(runs);
  std::vector<std::uint64_t> load(runs, 0);
  for (auto& f : files) {
    std::size_t lightest = std::min_element(load.begin(), load.end()) - load.begin();
    load[lightest] += f.bytes + 1;
    shares[lightest].push_back(std::move(f.path));
  }
  auto run_share = [top](const std::vector<std::string>& paths) -> PathSet {
    std::vector<std::string> args = {"-c", "core.quotepath=false", "diff", "--numstat", "-z", "--"};
    args.insert(args.end(), paths.begin(), paths.end());  // literal: run_git sets GIT_LITERAL_PATHSPECS
    auto out = run_git(top, args);
    if (!out) return std::move(out).error();
    return parse_numstat(*out);
  };
  std::vector<std::future<PathSet>> others;
  for (std::size_t i = 1; i < runs; ++i)
    if (!shares[i].empty())
      others.push_back(start_beside<PathSet>([run_share, paths = std::move(shares[i])] { return run_share(paths); }));
  PathSet all = run_share(shares[0]);
  for (auto& other : others) {
    PathSet more = other.get();
    if (!all) continue;
    if (!more)
      all = std::move(more);
    else
      all->merge(*more);
  }
  return all;
}

// What the last status of a work tree needed of the line statistics, to guess what the next
// one will: the listings a status is not expected to need are not started beside it (they are
// run after it when it does need them), and changes of many bytes are shared out at once.
enum class Needed { none, whole, shared };

class LastNeeds {
 public:
  Needed of(const std::string& folder) {
    std::lock_guard lock(mutex_);
    auto it = needs_.find(folder);
    return it == needs_.end() ? Needed::whole : it->second;
  }
  void note(const std::string& folder, Needed needed) {
    std::lock_guard lock(mutex_);
    if (needs_.size() >= 64 && !needs_.count(folder)) needs_.clear();  // a few work trees are open at a time
    needs_[folder] = needed;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Needed> needs_;
};
LastNeeds last_needs;

}  // namespace

Result<std::vector<GitFileStatus>, std::string> git_status(std::string_view repo_path) {
  // The line statistics (and the top-folder query when it is needed) start beside the status
  // listing, so the command costs about the slowest of them, not their sum; they are waited for
  // only when an entry is "modified", otherwise left to end on their own. When the modified
  // files are many bytes, the work-tree statistics are shared out over several runs instead.
  // Which of them start beside it follows what the last status of the folder needed.
  std::string path(repo_path);
  Needed expected = last_needs.of(path);
  std::future<PathSet> staged, whole;
  if (expected != Needed::none) staged = start_beside<PathSet>([path] { return numstat_paths(path, true); });
  if (expected == Needed::whole) whole = start_beside<PathSet>([path] { return numstat_paths(path, false); });
  bool at_top = is_top_folder(path);
  std::future<GitResult> top;
  if (!at_top) top = start_beside<GitResult>([path] { return repo_root(path); });

  auto listing = run_git(repo_path, {"-c", "core.quotepath=false", "status", "--porcelain=v1", "-z", "-uall"});
  if (!listing) return std::move(listing).error();
  std::vector<GitFileStatus> entries = file_statuses(parse_porcelain(*listing));

  // Paths are relative to the top, also when repo_path is a folder below it.
  std::string top_folder = path;
  bool top_known = at_top;
  if (!entries.empty() && top.valid())
    if (auto root = top.get()) top_folder = *root, top_known = true;
  std::string base = top_folder;
  if (!base.empty() && base.back() != '/') base.push_back('/');
  std::vector<ChangedFile> modified;
  std::uint64_t modified_bytes = 0;
  std::size_t path_bytes = 0;
  for (auto& e : entries) {
    e.size = regular_file_size(base + e.path);
    if (e.status != "modified") continue;
    modified.push_back({e.path, e.size.value_or(0)});
    modified_bytes += e.size.value_or(0);
    path_bytes += e.path.size() + 1;
  }
  bool large = modified_bytes > kBytesPerRun;
  last_needs.note(path, modified.empty() ? Needed::none : large ? Needed::shared : Needed::whole);
  if (modified.empty()) return entries;

  // Shared out, the paths are named from the top folder; without it, or with too many paths for
  // the command lines, the whole listing is read.
  bool share_out = (large || !whole.valid()) && top_known && path_bytes <= kMaxPathBytes;
  std::size_t runs = std::clamp<std::size_t>((modified_bytes + kBytesPerRun - 1) / kBytesPerRun, 1, kMaxRuns);
  auto worktree_paths = share_out       ? worktree_numstat_of(top_folder, std::move(modified), runs)
                        : whole.valid() ? whole.get()
                                        : numstat_paths(path, false);
  auto staged_paths = staged.valid() ? staged.get() : numstat_paths(path, true);
  // A partial clone may lack a blob the statistics need, and a query never fetches one: what is
  // not known is not called a change of line endings.
  bool unknown = (!worktree_paths || !staged_paths) && run_git(path, {"config", "--get", "extensions.partialClone"});
  for (auto& e : entries) {
    if (e.status != "modified") continue;
    bool in_worktree = worktree_paths && worktree_paths->count(e.path);
    bool in_staged = staged_paths && staged_paths->count(e.path);
    e.line_endings_only = !unknown && !in_worktree && !in_staged;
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
