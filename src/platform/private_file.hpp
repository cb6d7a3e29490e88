#pragma once
// Files of the program's own that only it reads (the bridge's port and token files): written to
// a temporary file beside the target, flushed and renamed over it, never through a link.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "ipc/app_error.hpp"

namespace velto {

// Replaces `path` with `bytes`, mode 0600. On failure the old file is untouched.
AppResult<Unit> write_private_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Writes every byte, retrying short writes and interrupts; 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// Far beyond anything the editor writes for itself; a link to /dev/zero or a huge file put
// in the place of one of its files costs no more than this.
inline constexpr std::uint64_t kOwnFileLimit = 64u << 20;

// The whole content of a regular file, through links; Io errors otherwise (EISDIR for a folder,
// EINVAL for a FIFO or a device, which is never opened, EFBIG beyond `limit` bytes).
AppResult<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t limit = kOwnFileLimit);

}  // namespace velto
