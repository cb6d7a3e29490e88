#pragma once
// The folder tree of the file tree view: entries sorted folders first, then by name as bytes,
// tool folders left out, filled down to a depth.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs_module/file_node.hpp"

namespace velto::fs_ops {

inline constexpr std::array<std::string_view, 7> kTreeIgnoredNames = {".git",  ".svn",  ".hg",    ".idea",
                                                                      ".next", ".nuxt", ".vscode"};

// Depth 0 lists nothing (and checks nothing). A folder below the top that cannot be listed gets
// an empty list of children; the top folder's own failures are the answer.
AppResult<std::vector<FileNode>> build_tree(const std::string& path, std::uint64_t depth);

}  // namespace velto::fs_ops
