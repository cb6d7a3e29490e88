#include "git_module/changes.hpp"

#include <algorithm>
#include <set>

#include "git_module/status.hpp"
#include "git_module/text.hpp"

namespace velto::git {
namespace {

std::vector<std::string> with_paths(std::vector<std::string> args, const std::vector<std::string>& paths) {
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

// The old names of staged renames whose new name is among `paths` and whose old name is not:
// committing only the new name would leave the removal of the old one staged on its own.
std::vector<std::string> rename_sources(std::string_view top, const std::vector<std::string>& paths) {
  auto listing = run_git(top, {"-c", "core.quotepath=false", "status", "--porcelain=v1", "-z", "-uno"});
  if (!listing) return {};
  std::set<std::string_view> given(paths.begin(), paths.end());
  std::vector<std::string> sources;
  for (const auto& e : parse_porcelain(*listing)) {
    if (e.index != 'R' || !given.count(e.path) || given.count(e.previous_path)) continue;
    if (std::find(sources.begin(), sources.end(), e.previous_path) == sources.end()) sources.push_back(e.previous_path);
  }
  return sources;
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
      return Err{spec + " 的内容 (对象 " + *object + ") 不在本地仓库中, 查询不会从远端获取"};
  return failed;
}

}  // namespace

Result<Unit, std::string> git_add(std::string_view repo_path, const std::vector<std::string>& file_paths) {
  auto top = repo_root(repo_path);
  if (!top) return std::move(top).error();
  auto out = run_git(*top, with_paths({"-c", "core.quotepath=false", "add", "--"}, file_paths), GitRun::action);
  if (!out) return std::move(out).error();
  return Unit{};
}

GitResult git_commit(std::string_view repo_path, std::string_view message,
                     const std::optional<std::vector<std::string>>& paths) {
  auto top = repo_root(repo_path);
  if (!top) return top;
  std::string text(trim_unicode_space(message));
  if (text.empty()) text = "auto";
  std::vector<std::string> args = {"-c", "core.quotepath=false", "commit", "-m", text};
  if (paths && !paths->empty()) {
    args.emplace_back("-o");
    args.emplace_back("--");
    args.insert(args.end(), paths->begin(), paths->end());
    for (auto& source : rename_sources(*top, *paths)) args.push_back(std::move(source));
  }
  auto committed = run_git(*top, args, GitRun::action);
  if (!committed) return committed;
  auto head = run_git(*top, {"rev-parse", "HEAD"});
  if (!head) return committed;
  return std::string(trim_unicode_space(*head));
}

Result<Unit, std::string> git_checkout(std::string_view repo_path, const std::vector<std::string>& file_paths) {
  if (file_paths.empty()) return Unit{};
  auto top = repo_root(repo_path);
  if (!top) return std::move(top).error();
  // Untracked files one by one (-uall): a new file inside a new folder is its own entry, so it
  // is cleaned as asked instead of being handed to checkout.
  auto listing = run_git(*top, {"-c", "core.quotepath=false", "status", "--porcelain=v1", "-z", "-uall"});
  if (!listing) return std::move(listing).error();
  std::set<std::string> untracked_set;
  for (const auto& e : parse_porcelain(*listing))
    if (e.index == '?' && e.worktree == '?') untracked_set.insert(e.path);

  std::vector<std::string> tracked, untracked;
  for (const auto& p : file_paths) (untracked_set.count(p) ? untracked : tracked).push_back(p);

  if (!tracked.empty()) {
    auto out =
        run_git(*top, with_paths({"-c", "core.quotepath=false", "checkout", "HEAD", "--"}, tracked), GitRun::action);
    if (!out) return std::move(out).error();
  }
  if (!untracked.empty()) {
    // Only the given paths, read literally, so nothing else untracked is ever removed.
    auto out =
        run_git(*top, with_paths({"-c", "core.quotepath=false", "clean", "-fd", "--"}, untracked), GitRun::action);
    if (!out) return std::move(out).error();
  }
  return Unit{};
}

GitResult git_show(std::string_view repo_path, std::string_view file_path) {
  std::string spec = "HEAD:" + std::string(file_path);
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
