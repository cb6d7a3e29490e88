#pragma once
// Reads one folder's entries in the order the system lists them, links never followed: a
// symbolic link is never a folder here. Every walk of the module (tree, flat list, copy) uses it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/result.hpp"

namespace velto::fs_ops {

struct ListedEntry {
  std::string name;
  bool is_dir = false;
  bool is_symlink = false;
  // Filled only when metadata was asked for.
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;
};

struct ListOptions {
  // One fstatat (AT_SYMLINK_NOFOLLOW, relative to the open folder) per entry for size and time;
  // otherwise the type comes from the listing alone, with fstatat only where it gives none.
  bool metadata = false;
  // An entry whose metadata cannot be read is left out instead of failing the listing.
  bool skip_unreadable = false;
  // Refuse to open `path` when it is itself a symbolic link (for folders found by a walk).
  bool no_follow = false;
  // Leave out entries whose names are not UTF-8 (listings shown to the user; a copy takes all).
  bool showable_names_only = false;
  // Leave out the temporary files of our own writes and copies, removing those whose writer is
  // gone: what a killed save or paste left behind.
  bool hide_own_temporaries = false;
};

// "." and ".." are left out. The error is the errno of opening or reading the folder.
Result<std::vector<ListedEntry>, int> list_folder(const std::string& path, ListOptions options);

}  // namespace velto::fs_ops
