#pragma once
// The commands that change the work tree or the index, and the two file queries.
// Paths are relative to the top of the work tree, as git_status reports them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_module/runner.hpp"

namespace velto::git {

Result<Unit, std::string> git_add(std::string_view repo_path, const std::vector<std::string>& file_paths);

// The id of the new commit.
GitResult git_commit(std::string_view repo_path, std::string_view message,
                     const std::optional<std::vector<std::string>>& paths);

// Tracked files back to HEAD (index and work tree); the untracked ones among them deleted.
Result<Unit, std::string> git_checkout(std::string_view repo_path, const std::vector<std::string>& file_paths);

GitResult git_show(std::string_view repo_path, std::string_view file_path);
GitResult git_diff(std::string_view repo_path, std::string_view file_path, bool staged);

}  // namespace velto::git
