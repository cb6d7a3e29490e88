#pragma once
// Adding a path to, and removing it from, the .gitignore at the top of the work tree.
// `file_path` may be absolute or relative to the top. Neither command writes through a
// .gitignore that is a symbolic link.
#include <string>
#include <string_view>

#include "ipc/result.hpp"

namespace velto::git {

// Adds the entry (a folder gets a trailing "/") unless present, then stops tracking the path. The
// entry is the path escaped so that it matches that name only. A path holding a line break, one
// outside the work tree and the top of the work tree itself are refused.
Result<Unit, Fault> git_add_to_gitignore(std::string_view repo_path, std::string_view file_path);

// Drops every line naming the path (escaped as the add writes it), with or without a trailing "/";
// the index is left alone.
Result<Unit, Fault> git_remove_from_gitignore(std::string_view repo_path, std::string_view file_path);

}  // namespace velto::git
