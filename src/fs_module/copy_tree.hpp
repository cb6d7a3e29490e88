#pragma once
// The recursive copy shared by copy_path and the clipboard paste: tool and build folders are
// skipped, files that are briefly busy are retried, and failures of single entries are collected
// instead of ending the copy.
#include <sys/types.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.hpp"

namespace velto::fs_ops {

inline constexpr std::array<std::string_view, 12> kExcludedNames = {
    ".git", ".svn", ".hg", ".idea", ".vscode", ".next", ".nuxt", "node_modules", "dist", "build", "out", "target"};

bool is_excluded_name(std::string_view name);

// Copies a file to `dest`, or a folder tree into the folder `dest`. A symbolic link is copied as
// a link, never followed or descended into. Entries inside a folder that fail add
// "<source entry>: <error>" to `failures`; a failure at the top is the error (system text).
Result<Unit, std::string> copy_recursive(const std::string& source, const std::string& dest,
                                         std::vector<std::string>& failures);

// One file's content and permission bits; never replaces an existing `dest`. The content goes
// to a hidden temporary file beside `dest`, renamed to `dest` once complete. Busy files are
// retried up to five times (waits 80, 200, 400, 700 ms).
Result<Unit, std::string> copy_file_with_retry(const std::string& source, const std::string& dest);

// Why copying `source` to `target` must not start: the target is the source itself or lies
// inside the source folder (the copy would never end or would destroy the source), or the
// target exists. Empty when the copy may go ahead.
std::string copy_refusal(const std::string& source, const std::string& target);

}  // namespace velto::fs_ops
