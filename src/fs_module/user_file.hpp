#pragma once
// The one writer of users' files: the file commands, Replace All, the Git commands that edit a
// .gitignore and the host's writes of held edits at the end all go through it, so how a user's file is
// written is decided here once.
// The new content goes through a temporary file renamed over the old one (platform/atomic_write).
#include <functional>
#include <string>
#include <string_view>

#include "ipc/app_error.hpp"
#include "platform/atomic_write.hpp"

namespace velto::fs_ops {

struct UserFileWrite {
  // "." and ".." in the path are taken by their text, as the file commands take them. Off: as
  // the system resolves them, for a caller that read the file by that very path.
  bool dots_by_text = true;
  // Missing parent folders are made first.
  bool create_parents = false;
  // When the folder refuses a new file while the file itself takes writes, the file is rewritten
  // in place, its old content kept in the spare-copies folder until the new content is on disk.
  // Off: such a write fails and changes nothing (a caller that relies on the old file living on
  // under its descriptor, as Replace All does for late appends).
  bool in_place_allowed = true;
  // Flush the folder after the rename; a caller writing many files at once may leave that to the
  // system (a crash then leaves the old content, whole).
  bool flush_folder = true;
  // Once written, remove what killed saves and copies left in the file's folder.
  bool sweep_leftovers = true;
  // Asked just before the new content takes the file's place; false stops the write, which then
  // fails with platform::kChangedMeanwhile and leaves the file as it is.
  std::function<bool()> still_current;
};

enum class WrittenAs { Replaced, InPlace };

// Writes `bytes` as the whole content of `path`. Errors are
// Io; a failure leaves an existing file as it was, or says where its old content was kept.
AppResult<WrittenAs> write_user_file(const std::string& path, std::string_view bytes, const UserFileWrite& how = {});

// write_user_file in two steps, for a caller whose write must be quick when it comes: the new
// content goes to disk beside the file now, and takes its place at the commit. Refused where only
// a rewrite in place would do. `how` is the same for both steps.
AppResult<platform::PreparedWrite> prepare_user_file(const std::string& path, std::string_view bytes,
                                                     const UserFileWrite& how = {});
AppResult<WrittenAs> commit_user_file(platform::PreparedWrite& prepared, const std::string& path,
                                      const UserFileWrite& how = {});

}  // namespace velto::fs_ops
