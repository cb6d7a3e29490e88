#pragma once
// The commands that change the work tree or the index, and the two file queries.
// Paths are relative to the top of the work tree, as git_status reports them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_module/runner.hpp"

namespace velto::git {

// A file left unmerged is staged (marked resolved) only once it holds no conflict markers.
Result<Unit, Fault> git_add(std::string_view repo_path, const std::vector<std::string>& file_paths);

// The id of the new commit. Refused while a path is unmerged, naming them; while a merge (or a
// cherry-pick) is under way, the whole index is committed, whatever `paths` says.
GitResult git_commit(std::string_view repo_path, std::string_view message,
                     const std::optional<std::vector<std::string>>& paths);

// Each file back to what HEAD has, in the index and the work tree: restored, or removed when HEAD
// does not have it; untracked ones deleted. An error when a path is not back to HEAD afterwards,
// or when none of them had a change.
Result<Unit, Fault> git_checkout(std::string_view repo_path, const std::vector<std::string>& file_paths);

// What the next commit concludes: "merge", "cherry-pick", "revert", or "" when none is under way.
GitResult git_operation(std::string_view repo_path);

GitResult git_show(std::string_view repo_path, std::string_view file_path);
GitResult git_diff(std::string_view repo_path, std::string_view file_path, bool staged);

}  // namespace velto::git
