#include "git_module/status.hpp"

#include <pthread.h>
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

// Line endings are a matter of a file's text: a submodule (a folder) or a link has none.
bool is_plain_file(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The line statistics with a carriage return before a line end ignored: a change of line endings
// alone is not listed, whatever Git's own line-end conversion is set to; any other change is
// (a mode change, a rename, a binary file as "-").
const std::vector<std::string> kNumstatArgs = {"-c", "core.quotepath=false", "diff", "--numstat",
                                               "-z", "--ignore-cr-at-eol"};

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

Result<std::vector<PorcelainEntry>, Fault> porcelain_status(std::string_view repo_path) {
  auto listing = run_git_bytes(repo_path, {"-c", "core.quotepath=false", "status", "--porcelain=v1", "-z", "-uall"});
  if (!listing) return std::move(listing).error();
  return parse_porcelain(*listing);
}

bool is_conflict(const PorcelainEntry& e) {
  if (e.index == 'U' || e.worktree == 'U') return true;
  return (e.index == 'A' && e.worktree == 'A') || (e.index == 'D' && e.worktree == 'D');
}

std::vector<GitFileStatus> file_statuses(const std::vector<PorcelainEntry>& entries) {
  std::vector<GitFileStatus> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    GitFileStatus s;
    s.path = decode_lossy_utf8(e.path);
    if (is_conflict(e)) {
      s.status = "conflicted";
      out.push_back(std::move(s));
      continue;
    }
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
    if (s.status == "renamed") s.old_path = decode_lossy_utf8(e.previous_path);
    out.push_back(std::move(s));
  }
  return out;
}

// Each record is "added TAB deleted TAB path NUL", or for a rename "added TAB deleted TAB NUL old
// NUL new NUL". The path is all that follows the second tab: a name may hold tabs, blanks at
// either end and " => ".
std::set<std::string> parse_numstat(std::string_view output) {
  std::set<std::string> paths;
  std::size_t at = 0;
  auto next_field = [&]() -> std::optional<std::string_view> {
    if (at >= output.size()) return std::nullopt;
    std::size_t end = std::min(output.find('\0', at), output.size());
    std::string_view field = output.substr(at, end - at);
    at = end + 1;
    return field;
  };
  while (auto record = next_field()) {
    std::size_t first = record->find('\t');
    std::size_t second = first == std::string_view::npos ? first : record->find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    if (std::string_view path = record->substr(second + 1); !path.empty()) {
      paths.emplace(path);
      continue;
    }
    for (int name = 0; name < 2; ++name)
      if (auto renamed = next_field(); renamed && !renamed->empty()) paths.emplace(*renamed);
  }
  return paths;
}

Result<std::set<std::string>, Fault> numstat_paths(std::string_view repo_path, bool staged) {
  std::vector<std::string> args = kNumstatArgs;
  if (staged) args.emplace_back("--cached");
  auto out = run_git_bytes(repo_path, args);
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
    std::thread beside([task] { (*task)(); });
    // Named, so that whoever watches the process can tell work left to end on its own.
    pthread_setname_np(beside.native_handle(), "git-beside");
    beside.detach();
  } catch (const std::system_error&) {
    (*task)();  // no thread to be had: the work is done here, before the status listing
  }
  return answer;
}

using PathSet = Result<std::set<std::string>, Fault>;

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
    std::vector<std::string> args = kNumstatArgs;
    args.emplace_back("--");
    args.insert(args.end(), paths.begin(), paths.end());  // literal: run_git sets GIT_LITERAL_PATHSPECS
    auto out = run_git_bytes(top, args);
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

Result<std::vector<GitFileStatus>, Fault> git_status(std::string_view repo_path) {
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

  auto listing = porcelain_status(repo_path);
  if (!listing) return std::move(listing).error();
  // The listing's own bytes name the files on disk and in the statistics; the entries carry them
  // decoded.
  const std::vector<PorcelainEntry>& listed = *listing;
  std::vector<GitFileStatus> entries = file_statuses(listed);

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
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& e = entries[i];
    const std::string& name = listed[i].path;
    e.size = regular_file_size(base + name);
    if (e.status != "modified") continue;
    modified.push_back({name, e.size.value_or(0)});
    modified_bytes += e.size.value_or(0);
    path_bytes += name.size() + 1;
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
  // What is not known is not called a change of line endings: a failed run (a partial clone
  // lacking a blob the statistics need, which a query never fetches) leaves every entry unmarked.
  bool unknown = !worktree_paths || !staged_paths;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& e = entries[i];
    if (e.status != "modified") continue;
    const std::string& name = listed[i].path;
    bool in_worktree = worktree_paths && worktree_paths->count(name);
    bool in_staged = staged_paths && staged_paths->count(name);
    e.line_endings_only = !unknown && !in_worktree && !in_staged && is_plain_file(base + name);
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
