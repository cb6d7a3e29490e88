#pragma once
// FileNode: one file or folder as the file commands describe it, and the path helpers that
// every listing shares.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/app_error.hpp"
#include "ipc/json.hpp"
#include "ipc/lexical_path.hpp"

namespace velto::fs_ops {

struct FileNode {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::optional<std::vector<FileNode>> children;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> modified;
  // The part of the last-write time below the second; only `get_file_info` reports it.
  std::uint32_t modified_nsec = 0;
};

// Exactly six members in a fixed order; absent values are null.
Json to_json(const FileNode& node);

// What `get_file_info` answers: the six members and `modified_nsec`, so that the editor can tell
// two writes within one second apart.
Json to_json_with_nsec(const FileNode& node);

// Describes `path` with links followed; children null.
AppResult<FileNode> build_file_node(const std::string& path);

// Whole seconds since the epoch; nullopt before it.
std::optional<std::uint64_t> unix_seconds(const struct timespec& t);

// The last component ("" when there is none: "/", "..", "a/.."); trailing slashes and "." are
// not components.
std::string final_name(std::string_view path);

// Whether a lexical path names no entry a command may remove or move: ".", ".." (and "../..")
// or "/".
bool names_no_entry(std::string_view lexical);

// A listed entry's path: the folder as given, "/" unless it already ends with one, the name.
std::string join_entry_path(std::string_view folder, std::string_view name);

}  // namespace velto::fs_ops
