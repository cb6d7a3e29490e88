#include "search_module/file_buffer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velto {

void FileBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

int FileBuffer::read(const std::string& path) {
  size_ = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  std::size_t expected = 0;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && st.st_size > 0) expected = static_cast<std::size_t>(st.st_size);
  // One byte more than the size, so a file that grew is noticed without an extra call.
  reserve(std::max<std::size_t>(expected + 1, 16 * 1024));
  int result = 0;
  for (;;) {
    if (size_ == capacity_) reserve(capacity_ * 2);
    ssize_t n = ::read(fd, data_.get() + size_, capacity_ - size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    if (n == 0) break;
    size_ += static_cast<std::size_t>(n);
    // A regular file that gave exactly its size when asked for more is at its end: spare the
    // call that would read nothing.
    if (regular && size_ == expected && expected > 0) break;
  }
  ::close(fd);
  if (result) size_ = 0;
  return result;
}

}  // namespace velto
