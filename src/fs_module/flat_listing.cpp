#include "fs_module/flat_listing.hpp"

#include <sys/stat.h>

#include <string_view>

#include "fs_module/copy_tree.hpp"
#include "fs_module/file_node.hpp"
#include "fs_module/folder_listing.hpp"

namespace velto::fs_ops {

namespace {

using Components = std::vector<std::string_view>;

Components components_of(std::string_view path) {
  Components out;
  if (!path.empty() && path.front() == '/') out.push_back(path.substr(0, 1));  // absolute differs from relative
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") out.push_back(part);
    pos = slash + 1;
  }
  return out;
}

bool starts_with_components(const Components& path, const Components& prefix) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (path[i] != prefix[i]) return false;
  return true;
}

struct Walk {
  bool include_dirs;
  std::vector<Components> excluded;
  std::vector<FileListEntry>& out;

  bool is_excluded_path(const std::string& path) const {
    if (excluded.empty()) return false;
    Components parts = components_of(path);
    for (const auto& prefix : excluded)
      if (starts_with_components(parts, prefix)) return true;
    return false;
  }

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
      if (is_excluded_path(child)) continue;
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

bool is_below_path(const std::string& path, const std::string& excluded) {
  return starts_with_components(components_of(path), components_of(excluded));
}

AppResult<std::vector<FileListEntry>> list_all_files(const std::string& root, const FlatListOptions& options) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return AppError::not_found(root);
  std::vector<FileListEntry> out;
  Walk walk{options.include_dirs, {}, out};
  for (const auto& excluded : options.excluded_paths) {
    // A blank entry in the settings would otherwise be a prefix of every path and hide them all.
    if (Components parts = components_of(excluded); !parts.empty()) walk.excluded.push_back(std::move(parts));
  }
  walk.folder(root, true);
  return out;
}

}  // namespace velto::fs_ops
