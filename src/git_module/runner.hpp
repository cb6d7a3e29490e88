#pragma once
// Running the git tool, and the two path routines built on it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_module/query_config.hpp"
#include "ipc/fault.hpp"
#include "ipc/result.hpp"

namespace velto::git {

// Git's standard output, or the failure: Git's own message as it is, or one of ours (git cannot
// run, `repo_path` is no folder, the run timed out or was cancelled).
using GitResult = Result<std::string, Fault>;

// A query only reads, so it must not start a program that a repository's own configuration names,
// nor reach a remote. It runs in a sandbox the kernel enforces, where one is to be had: Git and
// everything it starts may execute only Git's own programs and open no TCP connection. Inside,
// the same again by configuration: no file-system monitor or hooks, the index never written,
// no transport allowed (a partial clone's missing blob is not fetched), a status or diff without
// the filters the repository itself or one of its submodules defines, and a diff or show also
// without external diffs and text conversion. A repository the user trusts is queried as Git
// queries it, programs included. An action the user asked for (add, commit, checkout, clean, rm)
// runs as it would in a terminal, with the user's hooks and signing.
enum class GitRun { query, action };

// For tests: queries without the overrides and the options that switch programs off, so the
// sandbox alone holds; or without the sandbox, as where the kernel offers none.
struct QuerySeams {
  bool overrides = true;
  bool sandbox = true;
};
inline QuerySeams query_seams;

// How long a Git run may take before its whole process group is ended and it answers a timeout:
// a query only reads and ends in moments; an action may wait on a signing program or a remote.
// Tests make them short.
struct GitLimits {
  std::chrono::milliseconds query{10'000};
  std::chrono::milliseconds action{10 * 60'000};
};
inline GitLimits git_limits;

// Runs `git` from PATH in `repo_path` with `args`, each one argument, no shell. The child never
// prompts and reads every pathspec literally. It leads a process group of its own, which ends at
// the run's time limit, on cancel_actions and when the editor ends, however it ends.
GitResult run_git(std::string_view repo_path, const std::vector<std::string>& args, GitRun kind = GitRun::query);

// As run_git, with the standard output as Git printed it: the paths of a -z listing keep the bytes
// of names that are not UTF-8, so they can be handed back to Git and found on disk.
GitResult run_git_bytes(std::string_view repo_path, const std::vector<std::string>& args, GitRun kind = GitRun::query);

// Ends the actions running now in `repo_path` (the folder they were started in), each with its
// process group; they answer that they were cancelled. Answers how many there were.
std::size_t cancel_actions(std::string_view repo_path);

// The top folder of the work tree holding `repo_path`, with forward slashes.
GitResult repo_root(std::string_view repo_path);

// `file_path` relative to the top folder of `repo_path`'s work tree, with forward slashes.
GitResult repo_relative_path(std::string_view repo_path, std::string_view file_path);

// The text part of repo_relative_path, given the top folder.
std::string relative_to_top(std::string_view top, std::string_view file_path);

// What the repository at `repo_path` defines that Git would run for a status, and whether the
// user trusts it (see query_config.hpp); nullopt outside a work tree.
std::optional<RepositoryPrograms> repo_programs(std::string_view repo_path);

// Once at start: logs whether queries run in the kernel's sandbox (one line), and removes what
// earlier runs left in the temporary folder.
void prepare_queries();

}  // namespace velto::git
