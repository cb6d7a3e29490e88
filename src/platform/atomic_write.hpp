#pragma once
// Replaces a file's content all at once: the bytes go to a new file in the same folder, are
// flushed to disk and renamed over the target, so a crash or a full disk never leaves the old
// file truncated. Used for every file that holds the user's data.
#include <filesystem>
#include <string_view>

#include "ipc/app_error.hpp"

namespace velto::platform {

struct AtomicWriteOptions {
  // An existing target keeps its permission bits (and owner, where we may set it); otherwise
  // the new file gets 0666 less the umask, like any newly created file.
  bool keep_mode = true;
};

// Writes `bytes` to `path`. A symbolic link is followed to the file it names, which is replaced
// (the link stays a link). A target that exists but cannot be opened for writing is refused
// (EACCES, EROFS, …), as is one that is not a regular file. When the folder refuses a new file
// while the target itself is writable, the bytes are written in place instead. Errors are Io.
AppResult<Unit> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                             AtomicWriteOptions options = {});

// The file a chain of symbolic links ends at (the path itself when it is no link); only the
// final component is resolved. ELOOP after 40 links.
AppResult<std::filesystem::path> resolve_final_symlinks(const std::filesystem::path& path);

}  // namespace velto::platform
