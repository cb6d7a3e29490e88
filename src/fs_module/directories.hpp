#pragma once
// Creating folders with their ancestors and removing whole trees, never through a link.
#include <string>

namespace velto::fs_ops {

// Like mkdir -p: an existing folder (or link to one) is fine. Returns 0 or an errno.
int make_directories(const std::string& path);

// True when the parent folder of `path` exists (a path without one counts as existing).
bool parent_exists(const std::string& path);
std::string parent_of(const std::string& path);

// Removes a folder and everything below it. Links inside are removed, never followed, and each
// folder is entered through its descriptor, so a folder swapped for a link midway is not
// descended. Stops at the first error (what was removed stays removed). Returns 0 or an errno.
int remove_tree(const std::string& path);

}  // namespace velto::fs_ops
