#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ipc/app_error.hpp"
#include "platform/atomic_write.hpp"

namespace velto::platform {

namespace {

int type_failure(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return 0;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  return kNotRegularFile;
}

}  // namespace

std::string open_failure_text(int failure) {
  if (failure == kNotRegularFile) return "not a regular file";
  if (failure == kFileTooLarge) return "larger than the editor reads";
  return os_error_text(failure);
}

Result<OpenedFile, int> open_regular_file(const std::string& path, bool follow_link) {
  std::string target = path;
  if (follow_link) {
    auto resolved = resolve_final_symlinks(path);
    if (!resolved) return Err{ELOOP};
    target = resolved->string();
  }
  OpenedFile out;
  if (::lstat(target.c_str(), &out.st) != 0) return Err{errno};
  if (int err = type_failure(out.st)) return Err{err};
  out.fd.reset(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!out.fd.valid()) return Err{errno};
  if (::fstat(out.fd.get(), &out.st) != 0) return Err{errno};
  if (int err = type_failure(out.st)) return Err{err};
  return out;
}

Result<std::string, int> read_regular_file(const std::string& path, std::uint64_t limit, bool follow_link) {
  auto opened = open_regular_file(path, follow_link);
  if (!opened) return Err{opened.error()};
  if (static_cast<std::uint64_t>(opened->st.st_size) > limit) return Err{kFileTooLarge};
  std::string out;
  out.reserve(static_cast<std::size_t>(opened->st.st_size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(opened->fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{errno};
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) return Err{kFileTooLarge};
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace velto::platform
