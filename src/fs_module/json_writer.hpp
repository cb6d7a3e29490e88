#pragma once
// Writes the answer of a long listing straight to text: building a JSON value of a hundred
// thousand entries first costs several times the walk itself. The text is what
// success_response writes for the same list.
#include <string>
#include <string_view>
#include <vector>

#include "fs_module/flat_listing.hpp"
#include "ipc/json.hpp"

namespace velto::fs_ops {

// {"ok":true,"data":[{"name":…,"path":…,"is_dir":…},…]}
std::string file_list_answer(const std::vector<FileListEntry>& entries);

}  // namespace velto::fs_ops
