#pragma once
// Opening a file to read it: only ever a regular file, never blocking, whatever was swapped in
// under its name since it was listed or checked.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "ipc/result.hpp"
#include "platform/unique_fd.hpp"

namespace velto::platform {

struct OpenedFile {
  UniqueFd fd;
  struct stat st {};  // of the open descriptor
};

// Failure values beside the errno values: a FIFO, device or socket (a folder is EISDIR); a file
// longer than the reader's bound.
inline constexpr int kNotRegularFile = -1;
inline constexpr int kFileTooLarge = -2;
// "not a regular file", "larger than … bytes", or the system's text with its number.
std::string open_failure_text(int failure);

// Opens `path` read-only. The type is checked before opening (opening a FIFO or a device can
// block or act on the device) and again on the descriptor. With `follow_link` a chain of links
// in the last component is resolved first (a path the user named); without, a link there is
// refused with ELOOP (an entry found by a walk that links are not to be followed in).
Result<OpenedFile, int> open_regular_file(const std::string& path, bool follow_link);

// The whole content of the regular file at `path` (opened as open_regular_file does), for the
// files the editor reads on its own behalf. More than `limit` bytes is kFileTooLarge, also when
// the file grows past it while it is read.
Result<std::string, int> read_regular_file(const std::string& path, std::uint64_t limit, bool follow_link);

}  // namespace velto::platform
