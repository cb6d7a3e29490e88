#include "fs_module/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "fs_module/file_node.hpp"
#include "platform/atomic_write.hpp"
#include "platform/entry_names.hpp"

namespace velto::fs_ops {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Result<std::vector<ListedEntry>, int> list_folder(const std::string& path, ListOptions options) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (options.no_follow ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return Err{errno};
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    int err = errno;
    ::close(fd);
    return Err{err};
  }
  std::vector<ListedEntry> entries;
  std::size_t unshowable = 0;
  while (true) {
    errno = 0;
    struct dirent* d = ::readdir(dir.get());
    if (!d) {
      if (errno != 0) return Err{errno};
      break;
    }
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (options.showable_names_only && !platform::is_showable_name(name)) {
      ++unshowable;
      continue;
    }
    if (options.hide_own_temporaries && platform::remove_if_own_leftover(fd, name) != platform::Leftover::NotOurs)
      continue;
    ListedEntry entry;
    entry.name = name;
    if (options.metadata || d->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since it was listed: as if it had never been there.
        if (errno == ENOENT || options.skip_unreadable) continue;
        return Err{errno};
      }
      entry.is_dir = S_ISDIR(st.st_mode);
      entry.is_symlink = S_ISLNK(st.st_mode);
      entry.size = static_cast<std::uint64_t>(st.st_size);
      entry.modified = unix_seconds(st.st_mtim);
    } else {
      entry.is_dir = d->d_type == DT_DIR;
      entry.is_symlink = d->d_type == DT_LNK;
    }
    entries.push_back(std::move(entry));
  }
  platform::report_unshowable_names(path, unshowable);
  return entries;
}

}  // namespace velto::fs_ops
