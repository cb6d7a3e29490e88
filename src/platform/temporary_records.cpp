#include "platform/temporary_records.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "platform/private_file.hpp"

namespace velto::platform {
namespace fs = std::filesystem;

namespace {

std::atomic<RecordsFolder> g_records_folder{nullptr};

struct HeldRecord {
  UniqueFd fd;
  fs::path path;
};

// The records this process holds, by the descriptor of the temporary file each one names.
std::mutex g_held_mutex;
std::map<int, HeldRecord> g_held;

// The whole path a record holds: the folder's real path, so that any spelling of it matches.
std::optional<std::string> real_path_of(const fs::path& folder, const std::string& name) {
  char buffer[PATH_MAX];
  if (!::realpath(folder.empty() ? "." : folder.c_str(), buffer)) return std::nullopt;
  std::string out = buffer;
  if (out.back() != '/') out += '/';
  return out + name;
}

std::optional<std::string> real_path_of(int folder_fd, const char* name) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(folder_fd);
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer)) return std::nullopt;
  std::string out(buffer, static_cast<std::size_t>(n));
  if (out.back() != '/') out += '/';
  return out + name;
}

std::string content_of(int fd) {
  std::string text(PATH_MAX + 1, '\0');
  ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

}  // namespace

void set_temporary_records_folder(RecordsFolder folder) { g_records_folder = folder; }

std::optional<fs::path> temporary_records_folder() {
  RecordsFolder folder = g_records_folder;
  return folder ? folder() : std::nullopt;
}

int record_temporary(int fd, const fs::path& path) {
  auto folder = temporary_records_folder();
  if (!folder) return ENOENT;
  const std::string name = path.filename().string();
  auto whole = real_path_of(path.parent_path(), name);
  if (!whole) return errno;
  // The records and the data folder above them are the user's alone.
  std::error_code ec;
  fs::create_directories(folder->parent_path().parent_path(), ec);
  ::mkdir(folder->parent_path().c_str(), 0700);
  ::mkdir(folder->c_str(), 0700);
  const fs::path record_path = *folder / name;
  UniqueFd record(::open(record_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!record.valid()) return errno;
  // Locked before it says anything; a look that comes in between finds it empty and passes.
  int err = ::flock(record.get(), LOCK_EX) == 0 ? write_all(record.get(), *whole) : errno;
  if (err) {
    ::unlink(record_path.c_str());
    return err;
  }
  std::lock_guard lock(g_held_mutex);
  g_held[fd] = HeldRecord{std::move(record), record_path};
  return 0;
}

void drop_record(int fd) {
  std::lock_guard lock(g_held_mutex);
  auto it = g_held.find(fd);
  if (it == g_held.end()) return;
  // Gone before the lock is let go: one who waited for it finds no record standing.
  ::unlink(it->second.path.c_str());
  g_held.erase(it);
}

void move_record(int from, int to) {
  std::lock_guard lock(g_held_mutex);
  auto node = g_held.extract(from);
  if (node.empty()) return;
  node.key() = to;
  g_held.insert(std::move(node));
}

RecordState find_record(const fs::path& records, int folder_fd, const char* name, UniqueFd& record) {
  UniqueFd found(::open((records / name).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!found.valid()) return RecordState::None;
  struct stat st;
  if (::fstat(found.get(), &st) != 0 || !S_ISREG(st.st_mode)) return RecordState::None;
  auto whole = real_path_of(folder_fd, name);
  if (!whole) return RecordState::None;
  const bool held = ::flock(found.get(), LOCK_EX | LOCK_NB) != 0;
  // A file of the same name in another folder is not the one recorded.
  if (content_of(found.get()) != *whole) return RecordState::None;
  if (held) return RecordState::Held;
  record = std::move(found);
  return RecordState::Orphan;
}

bool record_stands(const UniqueFd& record) {
  struct stat st;
  return ::fstat(record.get(), &st) == 0 && st.st_nlink > 0;
}

void remove_record(const fs::path& records, const UniqueFd& record, const char* name) {
  const fs::path path = records / name;
  struct stat mine, named;
  if (::fstat(record.get(), &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
      mine.st_ino == named.st_ino)
    ::unlink(path.c_str());
}

}  // namespace velto::platform
