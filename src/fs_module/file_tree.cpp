#include "fs_module/file_tree.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/log_targets.hpp"
#include "fs_module/folder_listing.hpp"

namespace velto::fs_ops {

namespace {

bool is_tree_ignored(std::string_view name) {
  return std::find(kTreeIgnoredNames.begin(), kTreeIgnoredNames.end(), name) != kTreeIgnoredNames.end();
}

std::shared_ptr<spdlog::logger> tree_log() { return log::module("velto::fs_module::file_tree"); }

}  // namespace

AppResult<std::vector<FileNode>> build_tree(const std::string& path, std::uint64_t depth) {
  if (depth == 0) return std::vector<FileNode>{};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    tree_log()->warn("build_tree: path not found: {}", path);
    return AppError::not_found(path);
  }
  if (!S_ISDIR(st.st_mode)) {
    tree_log()->warn("build_tree: not a directory: {}", path);
    return AppError::invalid_argument(path + " is not a directory");
  }
  auto listed = list_folder(path, {.metadata = true, .showable_names_only = true, .hide_own_temporaries = true});
  if (!listed) return AppError::io(listed.error());
  std::vector<ListedEntry>& entries = listed.value();
  tree_log()->debug("build_tree: found {} entries in {}", entries.size(), path);

  // std::string compares as unsigned bytes, so "B" < "a" and ASCII sorts before other letters.
  std::stable_sort(entries.begin(), entries.end(), [](const ListedEntry& a, const ListedEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });

  std::vector<FileNode> nodes;
  nodes.reserve(entries.size());
  std::size_t ignored = 0;
  for (auto& entry : entries) {
    if (is_tree_ignored(entry.name)) {
      tree_log()->trace("build_tree: ignoring {}", entry.name);
      ++ignored;
      continue;
    }
    FileNode node;
    node.path = join_entry_path(path, entry.name);
    node.is_dir = entry.is_dir;
    node.modified = entry.modified;
    if (entry.is_dir) {
      if (depth > 1) {
        auto children = build_tree(node.path, depth - 1);
        node.children = children ? std::move(children.value()) : std::vector<FileNode>{};
      }
    } else {
      node.size = entry.size;
    }
    node.name = std::move(entry.name);
    nodes.push_back(std::move(node));
  }
  tree_log()->debug("build_tree: returning {} nodes ({} ignored) from {}", nodes.size(), ignored, path);
  return nodes;
}

}  // namespace velto::fs_ops
