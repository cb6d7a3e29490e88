#include "fs_module/directories.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace velto::fs_ops {

namespace {

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Empties the folder open at `fd` (consumed).
int empty_folder(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return err;
  }
  std::vector<std::pair<std::string, bool>> entries;
  while (true) {
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) {
        int err = errno;
        ::closedir(dir);
        return err;
      }
      break;
    }
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    bool folder = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st;
      folder = ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::move(name), folder);
  }
  int result = 0;
  for (const auto& [name, folder] : entries) {
    if (folder) {
      int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0 && errno != ENOENT) {
        result = errno;
        break;
      }
      if (child >= 0) {
        if ((result = empty_folder(child)) != 0) break;
      }
    }
    if (::unlinkat(::dirfd(dir), name.c_str(), folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
      result = errno;
      break;
    }
  }
  ::closedir(dir);
  return result;
}

}  // namespace

std::string parent_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

bool parent_exists(const std::string& path) {
  std::string parent = parent_of(path);
  if (parent.empty()) return true;
  struct stat st;
  return ::stat(parent.c_str(), &st) == 0;
}

int make_directories(const std::string& path) {
  if (path.empty()) return ENOENT;
  if (is_folder(path)) return 0;
  std::string parent = parent_of(path);
  if (!parent.empty() && parent != path) {
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0) {
      if (int err = make_directories(parent)) return err;
    }
  }
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  // Someone else made it meanwhile, or the path ends in "." or "/": fine when it is a folder now.
  if (err == EEXIST && is_folder(path)) return 0;
  return err;
}

int remove_tree(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  if (int err = empty_folder(fd)) return err;
  return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace velto::fs_ops
