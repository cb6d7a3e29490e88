#include "fs_module/flat_listing.hpp"

#include <sys/stat.h>

#include <string_view>

#include "fs_module/copy_tree.hpp"
#include "fs_module/file_node.hpp"
#include "fs_module/folder_listing.hpp"
#include "ipc/excluded_paths.hpp"

namespace velto::fs_ops {

namespace {

struct Walk {
  bool include_dirs;
  const ExcludedPaths& excluded;
  std::vector<FileListEntry>& out;

  void folder(const std::string& path, bool top) {
    auto listed = list_folder(path, {.metadata = false,
                                     .skip_unreadable = true,
                                     .no_follow = !top,
                                     .showable_names_only = true,
                                     .hide_own_temporaries = true});
    if (!listed) return;
    for (auto& entry : listed.value()) {
      if (is_excluded_name(entry.name)) continue;
      std::string child = join_entry_path(path, entry.name);
      if (excluded.excludes(child)) continue;
      if (include_dirs || !entry.is_dir) out.push_back({std::move(entry.name), child, entry.is_dir});
      if (entry.is_dir) folder(child, false);
    }
  }
};

}  // namespace

Json to_json(const FileListEntry& entry) {
  Json out = Json::object();
  out["name"] = entry.name;
  out["path"] = entry.path;
  out["is_dir"] = entry.is_dir;
  return out;
}

bool is_below_path(const std::string& path, const std::string& excluded) { return is_at_or_below(path, excluded); }

AppResult<std::vector<FileListEntry>> list_all_files(const std::string& root, const FlatListOptions& options) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return AppError::not_found(root);
  std::vector<FileListEntry> out;
  const ExcludedPaths excluded(options.excluded_paths);
  Walk walk{options.include_dirs, excluded, out};
  walk.folder(root, true);
  return out;
}

}  // namespace velto::fs_ops
