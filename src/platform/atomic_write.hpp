#pragma once
// Replaces a file's content all at once: the bytes go to a new file in the same folder, are
// flushed to disk and renamed over the target, so a crash or a full disk never leaves the old
// file truncated. Used for every file that holds the user's data (users' own files through
// fs_module/user_file.hpp).
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/app_error.hpp"
#include "platform/unique_fd.hpp"

namespace velto::platform {

struct AtomicWriteOptions {
  // An existing target keeps its permission bits (and owner, where we may set it).
  bool keep_mode = true;
  // A target that does not exist yet is made with these bits, less the umask.
  mode_t new_file_mode = 0666;
  // When the folder refuses a new file while the target itself takes writes, the target is
  // rewritten in place, and a copy of its old content is kept in this folder until the new
  // content is on disk, with a note naming the file it belongs to. A write that succeeds removes
  // the copies that killed writes of the same file left here. Empty: no rewrite in place; such a
  // write fails and changes nothing.
  std::filesystem::path spare_folder;
  // Flush the folder after the rename, so the new name survives a crash; a caller writing many
  // files at once may leave that to the system (a crash then leaves the old content, whole).
  bool flush_folder = true;
  // Asked just before the new content takes the target's place; false stops the write, which
  // then fails with kChangedMeanwhile and leaves the target as it is.
  std::function<bool()> still_current;
  // Set to whether the write went in place (see spare_folder), when not null.
  bool* rewritten_in_place = nullptr;
};

inline constexpr std::string_view kChangedMeanwhile = "the file changed meanwhile";

// Writes `bytes` to `path`. A symbolic link is followed to the file it names, which is replaced
// (the link stays a link). A target that exists but cannot be opened for writing is refused
// (EACCES, EROFS, …), as is one that is not a regular file. Errors are Io; once an existing
// target was found writable, the text of a failure says that the file is unchanged, or where
// its old content was kept when even putting it back failed.
AppResult<Unit> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                             AtomicWriteOptions options = {});

// The new content of a file already on disk in its temporary file beside it, ready to take the
// file's place: the slow part of a write (the flush) made ahead of a moment when the write must be
// quick. Dropped, the temporary file removed, when it goes uncommitted.
class PreparedWrite {
 public:
  PreparedWrite(PreparedWrite&& other) noexcept;
  PreparedWrite& operator=(PreparedWrite&& other) noexcept;
  ~PreparedWrite();

  // The rest of atomic_write: `still_current` asked, the rename, the folder flushed (as
  // `options` say). Once.
  AppResult<Unit> commit(const AtomicWriteOptions& options);
  void drop();

 private:
  friend struct PreparedWriteParts;
  PreparedWrite() = default;

  UniqueFd fd_;
  std::filesystem::path temp_, target_;
  bool exists_ = false;
};

// atomic_write up to the flush of the new content, which then waits to be committed. Fails where
// only a rewrite in place would do (the folder refuses new files).
AppResult<PreparedWrite> prepare_atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                              const AtomicWriteOptions& options = {});

// The file a chain of symbolic links ends at (the path itself when it is no link); only the
// final component is resolved. ELOOP after 40 links.
AppResult<std::filesystem::path> resolve_final_symlinks(const std::filesystem::path& path);

// Whether `name` is named like the temporary files the writers and copies of this program make
// beside their target ("." + name + ".velto-" + 8 letters or digits), whatever the target. A
// file of the user's may be named so too; only the mark tells ours.
bool is_own_temporary_name(std::string_view name);

// A new, empty temporary file in `folder` for a file named `name` (cut short, on a UTF-8
// boundary, when the whole name would be too long for the folder), created exclusively with
// `mode`, locked for as long as the descriptor is open and marked as ours. The error is an errno.
Result<std::pair<int, std::filesystem::path>, int> create_temporary_beside(const std::filesystem::path& folder,
                                                                           std::string_view name, mode_t mode);

// Takes the mark off a temporary file about to take its target's place; called before the
// descriptor is closed, so the mark never outlives the lock.
void unmark_temporary(int fd);

// For an entry of the folder open at `folder_fd` named like our temporary files: NotOurs unless
// it is a regular file that carries our mark, or that a record of ours names where the file
// system keeps no marks (temporary_records.hpp); InUse while a writer of any running editor
// holds it; otherwise its writer is gone, and it is removed.
enum class Leftover { NotOurs, InUse, Removed };
Leftover remove_if_own_leftover(int folder_fd, const char* name);

// Every leftover temporary file of ours in `folder`, whatever its target.
void remove_own_leftovers_in(const std::filesystem::path& folder);

// The leftovers that the records in `records` name, wherever they are, and the records of files
// no longer there; a record whose folder is not there to look in (a stick unplugged) stays. For
// the start; it may wait on a mount that does not answer.
void remove_recorded_leftovers(const std::filesystem::path& records);

// rename() that never replaces: EEXIST when `to` exists. 0 or an errno.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A copy of a file's old content that a save killed half way left in the spare folder: the
// file it belongs to (empty when an older version left no record of it) and where it is kept.
struct SpareCopyFound {
  std::filesystem::path target;
  std::filesystem::path kept;
};
std::vector<SpareCopyFound> find_spare_copies(const std::filesystem::path& spare_folder);

}  // namespace velto::platform
