#pragma once
// The read-only queries: changed files, the current branch, upstream counts, "is a repository".
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "git_module/runner.hpp"
#include "ipc/json.hpp"

namespace velto::git {

struct GitFileStatus {
  std::string path;  // relative to the top of the work tree
  std::string status;
  bool staged = false;
  std::optional<std::string> old_path;
  std::optional<std::uint64_t> size;
  bool line_endings_only = false;
};

struct BranchStatus {
  bool up_to_date = true;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool has_upstream = false;
  bool fetch_ok = true;
};

Json to_json(const GitFileStatus& entry);
Json to_json(const BranchStatus& status);

// One entry of `status --porcelain=v1 -z`, with the previous path of a rename or copy. The paths
// are the bytes of the listing: read with run_git_bytes, they name the files exactly.
struct PorcelainEntry {
  char index = ' ';
  char worktree = ' ';
  std::string path;
  std::string previous_path;
};
std::vector<PorcelainEntry> parse_porcelain(std::string_view output);

// The listing of the whole work tree, untracked files one by one, paths as bytes.
Result<std::vector<PorcelainEntry>, Fault> porcelain_status(std::string_view repo_path);

// A path left unmerged by a merge (UU, AA, AU, UA, UD, DU, DD).
bool is_conflict(const PorcelainEntry& entry);

// The entries as the web UI reads them (sizes and line-ending flags not yet filled in), one for
// each entry in the same order, their paths decoded as UTF-8.
std::vector<GitFileStatus> file_statuses(const std::vector<PorcelainEntry>& entries);

// The paths whose change is more than one of line endings: those that
// `diff --numstat -z --ignore-cr-at-eol` lists, work-tree changes or staged ones, both names of
// a rename. Paths as bytes.
Result<std::set<std::string>, Fault> numstat_paths(std::string_view repo_path, bool staged);
std::set<std::string> parse_numstat(std::string_view output);

Result<std::vector<GitFileStatus>, Fault> git_status(std::string_view repo_path);
GitResult git_branch(std::string_view repo_path);
BranchStatus git_branch_status(std::string_view repo_path);
bool git_is_repo(std::string_view repo_path);

}  // namespace velto::git
