#pragma once
// The flat list of every file under a folder (go to file): depth first, folders before their
// contents, tool and build folders and the user's excluded subtrees left out.
#include <string>
#include <vector>

#include "ipc/app_error.hpp"
#include "ipc/json.hpp"

namespace velto::fs_ops {

struct FileListEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
};
Json to_json(const FileListEntry& entry);

struct FlatListOptions {
  bool include_dirs = false;
  std::vector<std::string> excluded_paths;
};

// NotFound when `root` is missing or no folder. Folders below it that cannot be listed, and
// entries that cannot be read, are left out silently. Links are listed, never entered.
AppResult<std::vector<FileListEntry>> list_all_files(const std::string& root, const FlatListOptions& options);

// Whether `path` is `excluded` or lies below it, by the rule every excluded path follows
// (ipc/excluded_paths.hpp).
bool is_below_path(const std::string& path, const std::string& excluded);

}  // namespace velto::fs_ops
