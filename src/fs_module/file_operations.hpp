#pragma once
// The commands that change the file system for the file tree: create, rename or move, delete
// and copy. None of them destroys an existing entry it was not asked to remove.
#include <optional>
#include <string>

#include "fs_module/failure.hpp"
#include "fs_module/file_node.hpp"

namespace velto::fs_ops {

// A file (with `content`, empty when absent) or a folder, with missing parent folders. Refuses a
// path where anything exists.
FsResult<FileNode> create_file(const std::string& path, bool is_dir, const std::optional<std::string>& content);

// The folder with its ancestors; an existing folder is fine.
AppResult<FileNode> create_dir(const std::string& path);

// Renames or moves within one file system; an existing `new_path` is never replaced.
AppResult<FileNode> rename_path(const std::string& old_path, const std::string& new_path);

// A file, an empty folder or (recursive) a whole tree. A symbolic link is removed itself, never
// what it points to.
AppResult<Unit> delete_path(const std::string& path, bool recursive);

// Copies a file or folder tree into the folder `dest` (or a file to the path `dest`). Single
// entries that fail are answered together as IO_PARTIAL; what was copied stays.
FsResult<Unit> copy_path(const std::string& src, const std::string& dest);

// "a; b; …" of at most eight failure lines, with the total when there are more.
std::string join_failures(const std::vector<std::string>& lines);

}  // namespace velto::fs_ops
