#include "platform/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/regular_file.hpp"

namespace velto {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

AppResult<Unit> write_private_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return AppError::io(errno);
  int err = write_all(fd, bytes);
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    return AppError::io(err);
  }
  // The rename itself is durable only once the folder is flushed.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Unit{};
}

AppResult<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t limit) {
  auto read = platform::read_regular_file(path.string(), limit, true);
  if (read) return std::move(*read);
  int failure = read.error();
  return AppError::io(failure == platform::kNotRegularFile ? EINVAL
                      : failure == platform::kFileTooLarge ? EFBIG
                                                           : failure);
}

}  // namespace velto
