#include "git_module/changes.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "git_module/status.hpp"
#include "git_module/text.hpp"

namespace velto::git {
namespace {

std::vector<std::string> with_paths(std::vector<std::string> args, const std::vector<std::string>& paths) {
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

std::string listed_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += decode_lossy_utf8(name);
  }
  return out;
}

// A refusal that names the files it stopped at.
Fault naming(const ErrorKey& key, const std::vector<std::string>& names) {
  return Fault(key, {{"files", listed_names(names)}});
}

// The listing's entries for the paths the web UI sends. The UI holds each name decoded as UTF-8,
// so a name that is not UTF-8 is found by its decoded text; when two files decode alike, which one
// was meant cannot be told and the call is refused.
struct Requested {
  std::vector<const PorcelainEntry*> entries;
  std::vector<std::string> names;     // the given paths as Git must read them, in order
  std::vector<std::string> unlisted;  // given paths with no change
};

Result<Requested, Fault> find_requested(const std::vector<PorcelainEntry>& listed,
                                        const std::vector<std::string>& paths) {
  std::map<std::string, std::vector<const PorcelainEntry*>> by_text;
  for (const auto& e : listed) by_text[decode_lossy_utf8(e.path)].push_back(&e);
  Requested found;
  std::vector<std::string> ambiguous;
  for (const auto& text : paths) {
    auto it = by_text.find(text);
    if (it == by_text.end()) {
      found.names.push_back(text);
      found.unlisted.push_back(text);
      continue;
    }
    const std::string& name = it->second.front()->path;
    bool one_file = std::all_of(it->second.begin(), it->second.end(), [&](auto* e) { return e->path == name; });
    if (!one_file) ambiguous.push_back(text);
    found.names.push_back(name);
    found.entries.insert(found.entries.end(), it->second.begin(), it->second.end());
  }
  if (!ambiguous.empty()) return naming(errors::GitAmbiguousName, ambiguous);
  return found;
}

// A merge's markers, in their order, each at the start of a line: what Git writes into a file it
// could not merge, and what a resolved file no longer holds.
bool holds_conflict_markers(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  constexpr std::string_view kMarkers[] = {"<<<<<<<", "=======", ">>>>>>>"};
  std::size_t next = 0;
  std::string line;
  while (next < 3 && std::getline(in, line)) {
    std::string_view text = line;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.substr(0, 7) != kMarkers[next]) continue;
    // "=======" stands alone; the others are followed by a blank and a label, or by nothing.
    if (text.size() == 7 || (next != 1 && text[7] == ' ')) ++next;
  }
  return next == 3;
}

// The old names of staged renames whose new name is among `names` and whose old name is not:
// committing only the new name would leave the removal of the old one staged on its own.
std::vector<std::string> rename_sources(const std::vector<PorcelainEntry>& listed,
                                        const std::vector<std::string>& names) {
  std::set<std::string_view> given(names.begin(), names.end());
  std::vector<std::string> sources;
  for (const auto& e : listed) {
    if (e.index != 'R' || !given.count(e.path) || given.count(e.previous_path)) continue;
    if (std::find(sources.begin(), sources.end(), e.previous_path) == sources.end()) sources.push_back(e.previous_path);
  }
  return sources;
}

// Git ends a merge, or a cherry-pick that stopped, with a commit of the whole index: it refuses one
// of chosen paths while either is under way.
bool concluding_a_merge(std::string_view top) {
  for (const char* ref : {"MERGE_HEAD", "CHERRY_PICK_HEAD"})
    if (run_git(top, {"rev-parse", "-q", "--verify", ref})) return true;
  return false;
}

// Which of `names` the last commit holds (none before the first commit).
Result<std::set<std::string>, Fault> in_head(std::string_view top, const std::vector<std::string>& names) {
  std::set<std::string> held;
  if (names.empty() || !run_git(top, {"rev-parse", "-q", "--verify", "HEAD"})) return held;
  auto out = run_git_bytes(top, with_paths({"ls-tree", "-r", "-z", "--full-tree", "--name-only", "HEAD", "--"}, names));
  if (!out) return std::move(out).error();
  std::string_view rest = *out;
  while (!rest.empty()) {
    std::size_t end = std::min(rest.find('\0'), rest.size());
    if (end > 0) held.emplace(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return held;
}

// The object that `spec` (HEAD:path, or :path for the index) names when Git can name it but not
// read it: a blob that a partial clone has left on its remote, and that a query does not fetch.
std::optional<std::string> unreadable_object(std::string_view dir, const std::string& spec) {
  auto id = run_git(dir, {"rev-parse", "--verify", "--quiet", spec});
  if (!id) return std::nullopt;
  std::string object(trim_unicode_space(*id));
  if (object.empty() || run_git(dir, {"cat-file", "-e", object})) return std::nullopt;
  return object;
}

// A query that failed for want of an object says so, in place of Git's report of the fetch it
// was not allowed to make.
GitResult explained(GitResult failed, std::string_view dir, const std::vector<std::string>& specs) {
  if (failed) return failed;
  for (const auto& spec : specs)
    if (auto object = unreadable_object(dir, spec))
      return Fault(errors::GitObjectNotLocal, {{"spec", spec}, {"object", *object}});
  return failed;
}

}  // namespace

Result<Unit, Fault> git_add(std::string_view repo_path, const std::vector<std::string>& file_paths) {
  auto top = repo_root(repo_path);
  if (!top) return std::move(top).error();
  auto listed = porcelain_status(*top);
  if (!listed) return std::move(listed).error();
  auto requested = find_requested(*listed, file_paths);
  if (!requested) return std::move(requested).error();
  // Staging a file Git could not merge marks it resolved: not while it still holds the markers.
  std::vector<std::string> unresolved;
  for (const auto* e : requested->entries)
    if (is_conflict(*e) && holds_conflict_markers(std::filesystem::path(*top) / e->path)) unresolved.push_back(e->path);
  if (!unresolved.empty()) return naming(errors::GitMarkersLeft, unresolved);
  auto out = run_git(*top, with_paths({"-c", "core.quotepath=false", "add", "--"}, requested->names), GitRun::action);
  if (!out) return std::move(out).error();
  return Unit{};
}

GitResult git_commit(std::string_view repo_path, std::string_view message,
                     const std::optional<std::vector<std::string>>& paths) {
  auto top = repo_root(repo_path);
  if (!top) return top;
  std::string text(trim_unicode_space(message));
  if (text.empty()) text = "auto";
  auto listed = porcelain_status(*top);
  if (!listed) return Err{std::move(listed).error()};
  std::vector<std::string> conflicts;
  for (const auto& e : *listed)
    if (is_conflict(e)) conflicts.push_back(e.path);
  if (!conflicts.empty()) return naming(errors::GitConflictsLeft, conflicts);

  std::vector<std::string> args = {"-c", "core.quotepath=false", "commit", "-m", text};
  if (paths && !paths->empty() && !concluding_a_merge(*top)) {
    auto requested = find_requested(*listed, *paths);
    if (!requested) return Err{std::move(requested).error()};
    // A path with no change left (a file added, then deleted, whose staging emptied it out) is
    // one Git knows nothing of: it would fail the commit of the others.
    std::set<std::string> unlisted(requested->unlisted.begin(), requested->unlisted.end());
    std::vector<std::string> names;
    for (auto& name : requested->names)
      if (!unlisted.count(name)) names.push_back(std::move(name));
    if (names.empty()) {
      auto head = run_git(*top, {"rev-parse", "HEAD"});
      if (!head) return head;
      return std::string(trim_unicode_space(*head));
    }
    args.emplace_back("-o");
    args.emplace_back("--");
    for (auto& source : rename_sources(*listed, names)) names.push_back(std::move(source));
    args.insert(args.end(), names.begin(), names.end());
  }
  auto committed = run_git(*top, args, GitRun::action);
  if (!committed) return committed;
  auto head = run_git(*top, {"rev-parse", "HEAD"});
  if (!head) return committed;
  return std::string(trim_unicode_space(*head));
}

Result<Unit, Fault> git_checkout(std::string_view repo_path, const std::vector<std::string>& file_paths) {
  if (file_paths.empty()) return Unit{};
  auto top = repo_root(repo_path);
  if (!top) return std::move(top).error();
  // Untracked files one by one (-uall), as git_status lists them.
  auto listed = porcelain_status(*top);
  if (!listed) return std::move(listed).error();
  auto requested = find_requested(*listed, file_paths);
  if (!requested) return std::move(requested).error();
  if (requested->entries.empty()) return naming(errors::GitNothingToRevert, requested->unlisted);

  // Each path goes back to what the last commit has: restored when it has the path, removed from
  // the index and the work tree when it has not (an added file, a rename's new name, a path
  // left by a merge that only the other side has); untracked ones are cleaned.
  std::vector<std::string> tracked, untracked;
  for (const auto* e : requested->entries) {
    if (e->index == '?' && e->worktree == '?') {
      untracked.push_back(e->path);
      continue;
    }
    tracked.push_back(e->path);
    if (e->index == 'R' || e->worktree == 'R') tracked.push_back(e->previous_path);
  }
  auto held = in_head(*top, tracked);
  if (!held) return std::move(held).error();
  std::vector<std::string> restore, remove;
  for (const auto& path : tracked) {
    auto& list = held->count(path) ? restore : remove;
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
  }
  // A rename's old name may be taken by a new untracked file meanwhile: restoring it would lose it.
  std::vector<std::string> taken;
  for (const auto& e : *listed)
    if (e.index == '?' && held->count(e.path) &&
        std::find(untracked.begin(), untracked.end(), e.path) == untracked.end() &&
        std::find(restore.begin(), restore.end(), e.path) != restore.end())
      taken.push_back(e.path);
  if (!taken.empty()) return naming(errors::GitWouldOverwrite, taken);

  if (!remove.empty()) {
    auto out =
        run_git(*top, with_paths({"-c", "core.quotepath=false", "rm", "-q", "-f", "--"}, remove), GitRun::action);
    if (!out) return std::move(out).error();
  }
  if (!restore.empty()) {
    auto out =
        run_git(*top, with_paths({"-c", "core.quotepath=false", "checkout", "HEAD", "--"}, restore), GitRun::action);
    if (!out) return std::move(out).error();
  }
  if (!untracked.empty()) {
    // Only the given paths, read literally, so nothing else untracked is ever removed. Twice
    // forced: an untracked folder holding a repository of its own goes too.
    auto out =
        run_git(*top, with_paths({"-c", "core.quotepath=false", "clean", "-ffdq", "--"}, untracked), GitRun::action);
    if (!out) return std::move(out).error();
  }

  // Git may leave a path as it was and still succeed (a clean that skips it): only what is back to
  // the last commit counts as discarded.
  auto after = porcelain_status(*top);
  if (!after) return std::move(after).error();
  std::set<std::string> touched(tracked.begin(), tracked.end());
  touched.insert(untracked.begin(), untracked.end());
  std::vector<std::string> left;
  for (const auto& e : *after)
    if (touched.count(e.path) || (!e.previous_path.empty() && touched.count(e.previous_path))) left.push_back(e.path);
  if (!left.empty()) return naming(errors::GitStillChanged, left);
  return Unit{};
}

GitResult git_operation(std::string_view repo_path) {
  auto top = repo_root(repo_path);
  if (!top) return top;
  constexpr std::pair<const char*, const char*> kUnderWay[] = {
      {"MERGE_HEAD", "merge"}, {"CHERRY_PICK_HEAD", "cherry-pick"}, {"REVERT_HEAD", "revert"}};
  for (const auto& [ref, name] : kUnderWay)
    if (run_git(*top, {"rev-parse", "-q", "--verify", ref})) return std::string(name);
  return std::string();
}

GitResult git_show(std::string_view repo_path, std::string_view file_path) {
  // Git reads a pathspec (diff, add) from the root folder too when it lies in the work tree, but
  // "HEAD:<path>" only as a name below the top.
  std::string path(file_path);
  if (!path.empty() && path.front() == '/') {
    auto top = repo_root(repo_path);
    if (!top) return top;
    if (path.size() > top->size() && path.compare(0, top->size(), *top) == 0 && path[top->size()] == '/')
      path.erase(0, top->size() + 1);
  }
  std::string spec = "HEAD:" + path;
  return explained(run_git(repo_path, {"-c", "core.quotepath=false", "show", spec}), repo_path, {spec});
}

GitResult git_diff(std::string_view repo_path, std::string_view file_path, bool staged) {
  // The path is relative to the top, and a pathspec is read relative to where Git runs.
  auto top = repo_root(repo_path);
  if (!top) return top;
  std::vector<std::string> args = {"-c", "core.quotepath=false", "diff", "--no-color"};
  if (staged) args.emplace_back("--cached");
  args.emplace_back("--");
  args.emplace_back(file_path);
  std::string path(file_path);
  std::vector<std::string> read = {":" + path};
  if (staged) read.insert(read.begin(), "HEAD:" + path);
  return explained(run_git(*top, args), *top, read);
}

}  // namespace velto::git
