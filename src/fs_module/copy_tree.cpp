#include "fs_module/copy_tree.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fs_module/directories.hpp"
#include "fs_module/file_node.hpp"
#include "fs_module/folder_listing.hpp"
#include "ipc/app_error.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_copy.hpp"

namespace velto::fs_ops {

namespace {

constexpr int kNotRegularFile = -1;  // our own code beside the errno values
constexpr int kAttempts = 5;
constexpr std::chrono::milliseconds kRetryWaits[] = {std::chrono::milliseconds(80), std::chrono::milliseconds(200),
                                                     std::chrono::milliseconds(400), std::chrono::milliseconds(700)};

std::string error_text(int code) { return code == kNotRegularFile ? "not a regular file" : os_error_text(code); }

// Errors that can pass while we wait: a file busy or locked by another program.
bool is_retried(int code) { return code == EAGAIN || code == EBUSY || code == ETXTBSY; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int close_checked() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int copy_bytes(int in, int out) {
  bool kernel_copy = true;
  while (kernel_copy) {
    ssize_t n = platform::copy_piece(in, out, 1 << 30);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM) return errno;
    kernel_copy = false;  // this pair of file systems cannot; copy through a buffer from here on
  }
  std::vector<char> buffer(128 * 1024);
  while (true) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
  }
}

int copy_file_once(const std::string& source, const std::string& dest) {
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;  // FIFOs and devices would hang or never end
  Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  if (::fstat(in.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  // Copied under a temporary name beside the target and renamed into place once whole, so a
  // copy cut short (the editor killed) never leaves a shorter file that looks complete.
  std::filesystem::path target(dest);
  struct stat taken;
  if (::lstat(dest.c_str(), &taken) == 0) return EEXIST;
  auto temporary = platform::create_temporary_beside(target.parent_path(), target.filename().string(), 0600);
  if (!temporary) return temporary.error();
  Fd out(temporary->first);
  const std::filesystem::path& temp_path = temporary->second;
  int err = copy_bytes(in.get(), out.get());
  if (!err && ::fchmod(out.get(), st.st_mode & 0777) != 0) err = errno;
  if (!err) err = platform::rename_no_replace(temp_path, target);  // never over an existing file
  // Marked until it has its place, so a copy killed before that leaves a file known as ours.
  platform::unmark_temporary(out.get());
  if (int close_err = out.close_checked(); !err) err = close_err;
  if (err) ::unlink(temp_path.c_str());
  return err;
}

Result<Unit, std::string> copy_link(const std::string& source, const std::string& dest) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
  if (n < 0) return os_error_text(errno);
  target.resize(static_cast<std::size_t>(n));
  if (::symlink(target.c_str(), dest.c_str()) != 0) return os_error_text(errno);
  return Unit{};
}

Result<Unit, std::string> copy_folder(const std::string& source, const std::string& dest, bool top,
                                      std::vector<std::string>& failures) {
  if (int err = make_directories(dest)) return os_error_text(err);
  auto listed = list_folder(source, {.metadata = false, .skip_unreadable = false, .no_follow = !top});
  if (!listed) return os_error_text(listed.error());
  for (const auto& entry : listed.value()) {
    if (is_excluded_name(entry.name)) continue;
    std::string child_source = join_entry_path(source, entry.name);
    std::string child_dest = join_entry_path(dest, entry.name);
    Result<Unit, std::string> copied = entry.is_dir       ? copy_folder(child_source, child_dest, false, failures)
                                       : entry.is_symlink ? copy_link(child_source, child_dest)
                                                          : copy_file_with_retry(child_source, child_dest);
    if (!copied) failures.push_back(child_source + ": " + copied.error());
  }
  return Unit{};
}

// The components of the real path of `path`, which need not exist: its deepest existing
// ancestor resolved, the rest appended as written.
std::vector<std::string> resolved_components(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path existing = fs::absolute(fs::path(path), ec).lexically_normal();
  std::vector<std::string> rest;
  std::vector<std::string> out;
  while (true) {
    char buf[PATH_MAX];
    if (::realpath(existing.c_str(), buf)) {
      for (const auto& part : fs::path(buf)) out.push_back(part.string());
      break;
    }
    if (!existing.has_relative_path()) {
      for (const auto& part : existing) out.push_back(part.string());
      break;
    }
    rest.push_back(existing.filename().string());
    existing = existing.parent_path();
  }
  out.insert(out.end(), rest.rbegin(), rest.rend());
  std::erase_if(out, [](const std::string& part) { return part.empty() || part == "."; });
  return out;
}

bool is_same_or_inside(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace

bool is_excluded_name(std::string_view name) {
  return std::find(kExcludedNames.begin(), kExcludedNames.end(), name) != kExcludedNames.end();
}

Result<Unit, std::string> copy_file_with_retry(const std::string& source, const std::string& dest) {
  int err = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kRetryWaits[attempt - 1]);
    err = copy_file_once(source, dest);
    if (!err) return Unit{};
    if (!is_retried(err)) break;
  }
  return error_text(err);
}

Result<Unit, std::string> copy_recursive(const std::string& source, const std::string& dest,
                                         std::vector<std::string>& failures) {
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return os_error_text(errno);
  if (S_ISLNK(st.st_mode)) return copy_link(source, dest);
  if (!S_ISDIR(st.st_mode)) return copy_file_with_retry(source, dest);
  return copy_folder(source, dest, true, failures);
}

std::string copy_refusal(const std::string& source, const std::string& target) {
  struct stat src, dst;
  if (::lstat(source.c_str(), &src) != 0) return os_error_text(errno);
  bool target_exists = ::lstat(target.c_str(), &dst) == 0;
  if (S_ISDIR(src.st_mode)) {
    if (is_same_or_inside(resolved_components(target), resolved_components(source)))
      return "cannot copy a folder into itself: " + target;
  } else if (target_exists) {
    struct stat a, b;
    if (::stat(source.c_str(), &a) == 0 && ::stat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
      return "source and target are the same file: " + target;
  }
  if (target_exists) return "target already exists: " + target;
  return {};
}

}  // namespace velto::fs_ops
