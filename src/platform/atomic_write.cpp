#include "platform/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "ipc/utf8.hpp"
#include "platform/file_writes.hpp"
#include "platform/private_file.hpp"
#include "platform/temporary_records.hpp"
#include "platform/unique_fd.hpp"

namespace velto::platform {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;
constexpr std::string_view kTemporaryMark = ".velto-";
constexpr std::size_t kSuffixLength = 8;
constexpr std::string_view kUnchanged = "; the file is unchanged";
constexpr std::size_t kNameMax = 255;
// Carried by our temporary files while they are written: a file of the user's named like one
// never has it, so it is never taken for a leftover.
constexpr char kOwnMark[] = "user.velto.temporary";
constexpr char kOwnMarkValue[] = "1";

std::string random_suffix() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[kSuffixLength];
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    auto seed = static_cast<unsigned long long>(::getpid()) ^ reinterpret_cast<std::uintptr_t>(&raw);
    for (auto& b : raw) b = static_cast<unsigned char>(seed >>= 3);
  }
  std::string out;
  for (unsigned char b : raw) out += kAlphabet[b % 36];
  return out;
}

// Hidden, named after the file it is for (its name cut short where the whole would be too long
// for the folder), created exclusively, locked while it lives and marked as ours. The lock comes
// before the mark, so a marked file that nobody holds locked is one whose writer is gone. Where
// the file system keeps no marks the file is recorded instead (temporary_records.hpp); where it
// cannot be locked either, it is never taken for a leftover.
//
// The file is made without a name and linked in only once it is locked and marked (or recorded),
// so that no writer killed at any moment leaves a file under our name that is not known as ours.
// Where the file system makes no unnamed files, the record is made before the file.
Result<std::pair<int, fs::path>, int> create_temporary_named(const fs::path& folder, std::string_view name,
                                                             mode_t mode) {
  const std::string stem(utf8_prefix(name, kNameMax - 1 - kTemporaryMark.size() - kSuffixLength));
  auto candidate = [&] { return folder / ("." + stem + std::string(kTemporaryMark) + random_suffix()); };
  FileWrites& writes = file_writes();
  UniqueFd unnamed(writes.unnamed_files()
                       ? ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)
                       : (errno = EOPNOTSUPP, -1));
  if (!unnamed.valid() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  if (unnamed.valid()) {
    const bool locked = ::flock(unnamed.get(), LOCK_EX | LOCK_NB) == 0;
    const bool marked =
        locked && writes.set_attribute(unnamed.get(), kOwnMark, kOwnMarkValue, sizeof kOwnMarkValue - 1, 0) == 0;
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
      fs::path path = candidate();
      bool recorded = false;
      if (locked && !marked) {
        int r = record_temporary(unnamed.get(), path);
        if (r == EEXIST) continue;  // a file of this very name is being written in another folder
        recorded = r == 0;
      }
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return std::make_pair(unnamed.release(), path);
      err = errno;
      if (recorded) drop_record(unnamed.get());
    }
    if (err != ENOENT) return err;  // ENOENT: no /proc to link it in through; made with its name below
  }
  static std::atomic<int> ahead{-2};  // keys of records made before their file, never a descriptor
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path path = candidate();
    const int key = ahead.fetch_sub(1);
    int recorded = record_temporary(key, path);
    if (recorded == EEXIST) continue;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
      int err = errno;
      if (recorded == 0) drop_record(key);
      if (err == EEXIST) continue;
      return err;
    }
    if (recorded == 0) move_record(key, fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        writes.set_attribute(fd, kOwnMark, kOwnMarkValue, sizeof kOwnMarkValue - 1, 0) == 0 && recorded == 0)
      drop_record(fd);  // marked: the record is not needed
    return std::make_pair(fd, path);
  }
  return EEXIST;
}

// The temporary file beside the target.
Result<std::pair<int, fs::path>, int> create_temporary(const fs::path& target, mode_t mode) {
  return create_temporary_named(target.parent_path(), target.filename().string(), mode);
}

bool has_own_mark(int fd) {
  char value[sizeof kOwnMarkValue];
  ssize_t n = ::fgetxattr(fd, kOwnMark, value, sizeof value);
  return n == static_cast<ssize_t>(sizeof kOwnMarkValue - 1) && std::memcmp(value, kOwnMarkValue, n) == 0;
}

// Spare copies being written or kept by a write going on in this process: a save of the same
// file that ends meanwhile must not remove them.
std::mutex g_live_spares_mutex;
std::set<std::string> g_live_spares;

constexpr std::string_view kSpareNote = ".for";

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The absolute form, which the spare notes record and compare.
std::string absolute_text(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal().string();
}

std::optional<std::string> read_small_file(int folder_fd, const char* name) {
  UniqueFd fd(::openat(folder_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  std::string text(PATH_MAX + 1, '\0');
  ssize_t n = ::read(fd.get(), text.data(), text.size());
  if (n < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// Removes the spare copies, and their notes, that killed writes of `target` left in `folder`.
void drop_spares_of(const fs::path& folder, const fs::path& target) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string wanted = absolute_text(target);
  std::vector<std::string> notes;
  while (dirent* entry = ::readdir(dir))
    if (ends_with(entry->d_name, kSpareNote)) notes.emplace_back(entry->d_name);
  for (const auto& note : notes) {
    if (read_small_file(::dirfd(dir), note.c_str()) != wanted) continue;
    std::string spare = note.substr(0, note.size() - kSpareNote.size());
    {
      std::lock_guard lock(g_live_spares_mutex);
      if (g_live_spares.count((folder / spare).string())) continue;
    }
    bool removed = ::unlinkat(::dirfd(dir), spare.c_str(), 0) == 0;
    ::unlinkat(::dirfd(dir), note.c_str(), 0);
    if (removed)
      spdlog::info("removed {}: the old content of {} kept there is out of date, the file saved again",
                   (folder / spare).string(), wanted);
  }
  ::closedir(dir);
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename is already visible
  ::close(fd);
}

AppResult<Unit> unchanged_failure(int err) { return AppError::io_text(os_error_text(err) + std::string(kUnchanged)); }

// Copies `size` bytes from the start of `in` to the start of `out`; 0 or an errno.
int copy_from_start(int in, int out, off_t size) {
  char buffer[64 * 1024];
  for (off_t done = 0; done < size;) {
    std::size_t want = static_cast<std::size_t>(std::min<off_t>(sizeof buffer, size - done));
    ssize_t n = ::pread(in, buffer, want, done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // shorter than it was a moment ago
    for (ssize_t put = 0; put < n;) {
      ssize_t w = ::pwrite(out, buffer + put, static_cast<std::size_t>(n - put), done + put);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      if (w == 0) return EIO;
      put += w;
    }
    done += n;
  }
  return 0;
}

int write_from_start(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t w = file_writes().write_at(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

// The old content of a file rewritten in place, kept in the spare folder until the new content
// is on disk.
class SpareCopy {
 public:
  ~SpareCopy() { forget(); }

  // 0 or an errno; nothing is left behind on failure.
  int make(const fs::path& folder, const fs::path& target, int source, off_t size) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    // Room for the six letters and the note's ending after the name.
    const std::string whole = target.filename().string();
    path_ = (folder / (std::string(utf8_prefix(whole, kNameMax - 7 - kSpareNote.size())) + ".XXXXXX")).string();
    fd_.reset(::mkostemp(path_.data(), O_CLOEXEC));  // 0600
    if (!fd_.valid()) {
      path_.clear();
      return errno;
    }
    {
      std::lock_guard lock(g_live_spares_mutex);
      g_live_spares.insert(path_);
    }
    size_ = size;
    // Which file this is the old content of, for the next start when this write never ends.
    int err = 0;
    {
      UniqueFd note(::open((path_ + std::string(kSpareNote)).c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      err = note.valid() ? write_all(note.get(), absolute_text(target)) : errno;
    }
    if (!err) err = copy_from_start(source, fd_.get(), size);
    if (!err && ::fsync(fd_.get()) != 0) err = errno;
    if (err) drop();
    return err;
  }

  // Writes the old content back over whatever the target holds now; 0 or an errno.
  int put_back(int target) const {
    if (int err = copy_from_start(fd_.get(), target, size_)) return err;
    if (::ftruncate(target, size_) != 0) return errno;
    return ::fsync(target) == 0 ? 0 : errno;
  }

  void drop() {
    fd_.reset();
    if (!path_.empty()) {
      ::unlink(path_.c_str());
      ::unlink((path_ + std::string(kSpareNote)).c_str());
    }
    forget();
  }

  const std::string& path() const { return path_; }

 private:
  // Kept (the old content could not be put back): it stays until the file saves again.
  void forget() {
    if (path_.empty()) return;
    std::lock_guard lock(g_live_spares_mutex);
    g_live_spares.erase(path_);
    path_.clear();
  }

  UniqueFd fd_;
  std::string path_;
  off_t size_ = 0;
};

// The target's folder refuses a new file: the target is rewritten in place, its old content
// kept aside first, the new size reserved before a byte of it changes, and the old content put
// back on any failure. `writer` is open for writing on the target.
AppResult<Unit> rewrite_in_place(const fs::path& target, int writer, const struct stat& st, std::string_view bytes,
                                 const AtomicWriteOptions& options) {
  UniqueFd reader(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!reader.valid()) return unchanged_failure(errno);
  SpareCopy spare;
  if (int err = spare.make(options.spare_folder, target, reader.get(), st.st_size)) return unchanged_failure(err);
  if (options.still_current && !options.still_current()) {
    spare.drop();
    return AppError::io_text(std::string(kChangedMeanwhile));
  }

  auto undo = [&](int err) -> AppResult<Unit> {
    if (int lost = spare.put_back(writer)) {
      std::string kept = spare.path();
      return AppError::io_text(os_error_text(err) + "; putting the old content back failed too (" +
                               os_error_text(lost) + "); it is kept in " + kept);
    }
    spare.drop();
    return unchanged_failure(err);
  };
  const off_t new_size = static_cast<off_t>(bytes.size());
  // Space for the new content first: a full disk is found before anything is overwritten.
  if (new_size > 0 && ::fallocate(writer, 0, 0, new_size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    int err = errno;
    struct stat now;
    if (::fstat(writer, &now) == 0 && now.st_size != st.st_size) return undo(err);
    spare.drop();
    return unchanged_failure(err);
  }
  if (int err = write_from_start(writer, bytes)) return undo(err);
  if (::ftruncate(writer, new_size) != 0) return undo(errno);
  if (::fsync(writer) != 0) return undo(errno);
  spare.drop();
  return Unit{};
}

bool is_temporary_suffix(std::string_view suffix) {
  if (suffix.size() != kSuffixLength) return false;
  for (char c : suffix)
    if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

AppResult<fs::path> resolve_final_symlinks(const fs::path& path) {
  fs::path current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return AppError::io(errno);
    target.resize(static_cast<std::size_t>(n));
    fs::path next(target);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return AppError::io(ELOOP);
}

namespace {

// What a rewrite in place needs when the folder refuses the temporary file.
struct InPlace {
  bool needed = false;
  fs::path target;
  UniqueFd existing;
  struct stat st {};
};

}  // namespace

// The writer's own way into a prepared write's parts.
struct PreparedWriteParts {
  static PreparedWrite make(UniqueFd fd, fs::path temp, fs::path target, bool exists) {
    PreparedWrite prepared;
    prepared.fd_ = std::move(fd);
    prepared.temp_ = std::move(temp);
    prepared.target_ = std::move(target);
    prepared.exists_ = exists;
    return prepared;
  }
  static int fd(const PreparedWrite& prepared) { return prepared.fd_.get(); }
};

PreparedWrite::PreparedWrite(PreparedWrite&& other) noexcept
    : fd_(std::move(other.fd_)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      exists_(other.exists_) {
  other.temp_.clear();
}

PreparedWrite& PreparedWrite::operator=(PreparedWrite&& other) noexcept {
  if (this == &other) return *this;
  drop();
  fd_ = std::move(other.fd_);
  temp_ = std::move(other.temp_);
  target_ = std::move(other.target_);
  exists_ = other.exists_;
  other.temp_.clear();
  return *this;
}

PreparedWrite::~PreparedWrite() { drop(); }

void PreparedWrite::drop() {
  if (!fd_.valid()) return;
  unmark_temporary(fd_.get());
  fd_.reset();
  ::unlink(temp_.c_str());
  temp_.clear();
}

AppResult<Unit> PreparedWrite::commit(const AtomicWriteOptions& options) {
  if (!fd_.valid()) return AppError::io_text("the prepared write was committed or dropped already");
  if (options.still_current && !options.still_current()) {
    drop();
    return AppError::io_text(std::string(kChangedMeanwhile));
  }
  // Marked and locked until it has taken the target's place, so a writer killed before that
  // leaves a file known as ours; the mark comes off the target at once.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    drop();
    return exists_ ? unchanged_failure(err) : AppResult<Unit>(AppError::io(err));
  }
  temp_.clear();
  unmark_temporary(fd_.get());
  if (::close(fd_.release()) != 0) return AppError::io(errno);
  if (options.flush_folder) sync_folder(target_.parent_path());
  if (!options.spare_folder.empty()) drop_spares_of(options.spare_folder, target_);
  return Unit{};
}

namespace {

// atomic_write up to the flush of the new content. Where the folder refuses the temporary file
// and `in_place` is given, it is told what a rewrite in place needs instead.
AppResult<PreparedWrite> prepare_write(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options,
                                       InPlace* in_place) {
  auto resolved = resolve_final_symlinks(path);
  if (!resolved) return resolved.error();
  const fs::path& target = resolved.value();

  struct stat st;
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return AppError::io(errno);
  UniqueFd existing;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return AppError::io(EISDIR);
    if (!S_ISREG(st.st_mode)) return AppError::io_text("not a regular file");
    // The rename would slip past the file's own mode; ask the kernel whether we may write it.
    existing.reset(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!existing.valid()) return AppError::io(errno);
  }
  auto failed = [&](int err) { return exists ? unchanged_failure(err) : AppResult<Unit>(AppError::io(err)); };

  mode_t mode = exists && options.keep_mode ? (st.st_mode & 07777) : options.new_file_mode;
  auto temporary = create_temporary(target, mode);
  if (!temporary) {
    int err = temporary.error();
    if (in_place && exists && (err == EACCES || err == EPERM) && !options.spare_folder.empty()) {
      *in_place = InPlace{true, target, std::move(existing), st};
      return AppError::io(err);
    }
    return failed(err).error();
  }
  PreparedWrite prepared = PreparedWriteParts::make(UniqueFd(temporary->first), temporary->second, target, exists);
  int fd = PreparedWriteParts::fd(prepared);
  auto fail = [&](int err) -> AppResult<PreparedWrite> {
    prepared.drop();
    return failed(err).error();
  };

  if (exists && options.keep_mode) {
    // O_CREAT's mode went through the umask; put back the exact bits, and the owner when allowed.
    if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
    struct stat mine;
    if (::fstat(fd, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid))
      (void)::fchown(fd, st.st_uid, st.st_gid);
  }
  if (int err = write_all(fd, bytes)) return fail(err);
  if (file_writes().flush_data(fd, target.string()) != 0) return fail(errno);
  return prepared;
}

}  // namespace

AppResult<PreparedWrite> prepare_atomic_write(const fs::path& path, std::string_view bytes,
                                              const AtomicWriteOptions& options) {
  return prepare_write(path, bytes, options, nullptr);
}

AppResult<Unit> atomic_write(const fs::path& path, std::string_view bytes, AtomicWriteOptions options) {
  InPlace in_place;
  auto prepared = prepare_write(path, bytes, options, &in_place);
  if (in_place.needed) {
    auto rewritten = rewrite_in_place(in_place.target, in_place.existing.get(), in_place.st, bytes, options);
    if (rewritten) drop_spares_of(options.spare_folder, in_place.target);
    if (rewritten && options.rewritten_in_place) *options.rewritten_in_place = true;
    return rewritten;
  }
  if (!prepared) return prepared.error();
  return prepared->commit(options);
}

bool is_own_temporary_name(std::string_view name) {
  if (name.size() < 2 + kTemporaryMark.size() + kSuffixLength || name[0] != '.') return false;
  std::size_t mark = name.size() - kSuffixLength - kTemporaryMark.size();
  return name.substr(mark, kTemporaryMark.size()) == kTemporaryMark &&
         is_temporary_suffix(name.substr(mark + kTemporaryMark.size()));
}

Result<std::pair<int, fs::path>, int> create_temporary_beside(const fs::path& folder, std::string_view name,
                                                              mode_t mode) {
  return create_temporary_named(folder, name, mode);
}

void unmark_temporary(int fd) {
  if (fd < 0) return;
  (void)::fremovexattr(fd, kOwnMark);
  drop_record(fd);
}

namespace {

// remove_if_own_leftover, with the records looked for in `records` (asked for when unset).
Leftover remove_leftover(std::optional<fs::path> records, int folder_fd, const char* name) {
  if (!is_own_temporary_name(name)) return Leftover::NotOurs;
  struct stat st;
  if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Leftover::Removed : Leftover::NotOurs;
  if (!S_ISREG(st.st_mode)) return Leftover::NotOurs;
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  UniqueFd fd(::openat(folder_fd, name, O_RDONLY | kFlags));
  if (!fd.valid() && errno == EACCES) fd.reset(::openat(folder_fd, name, O_WRONLY | kFlags));
  if (!fd.valid()) return errno == ENOENT ? Leftover::Removed : Leftover::NotOurs;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Leftover::NotOurs;
  const bool marked = has_own_mark(fd.get());
  // Without a mark, only a record of ours tells it from a file of the user's.
  UniqueFd record;
  if (!marked) {
    if (!records) records = temporary_records_folder();
    if (!records) return Leftover::NotOurs;
    switch (find_record(*records, folder_fd, name, record)) {
      case RecordState::None:
        return Leftover::NotOurs;
      case RecordState::Held:
        return Leftover::InUse;
      case RecordState::Orphan:
        break;
    }
  }
  // Its writer, in this editor or another, holds the lock until the file takes its place.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return Leftover::InUse;
  struct stat named;
  if (::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return Leftover::Removed;
  if (named.st_dev != st.st_dev || named.st_ino != st.st_ino) return Leftover::NotOurs;
  // A writer that ended while we waited took the mark, or its record, off before letting go.
  if (marked ? !has_own_mark(fd.get()) : !record_stands(record)) return Leftover::NotOurs;
  if (::unlinkat(folder_fd, name, 0) == 0) spdlog::info("removed {}: a save or copy that was cut short left it", name);
  if (!marked) remove_record(*records, record, name);
  return Leftover::Removed;
}

}  // namespace

Leftover remove_if_own_leftover(int folder_fd, const char* name) {
  return remove_leftover(std::nullopt, folder_fd, name);
}

void remove_own_leftovers_in(const fs::path& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir))
    if (is_own_temporary_name(entry->d_name)) names.emplace_back(entry->d_name);
  for (const auto& name : names) remove_if_own_leftover(::dirfd(dir), name.c_str());
  ::closedir(dir);
}

void remove_recorded_leftovers(const fs::path& records) {
  DIR* dir = ::opendir(records.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir))
    if (is_own_temporary_name(entry->d_name)) names.emplace_back(entry->d_name);
  for (const auto& name : names) {
    UniqueFd record(::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!record.valid() || ::flock(record.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer lives
    const std::string recorded = read_small_file(::dirfd(dir), name.c_str()).value_or(std::string());
    const fs::path file(recorded);
    if (file.filename() == name) {
      UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!folder.valid()) continue;  // not there to look in now
      struct stat st;
      if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        record.reset();  // taken again there
        remove_leftover(records, folder.get(), name.c_str());
        continue;
      }
      if (errno != ENOENT) continue;
    }
    // Names no file, or one that is gone. A record with nothing in it yet is being written right
    // now, or was left by a writer killed at that moment.
    struct stat st;
    if (recorded.empty() && (::fstat(record.get(), &st) != 0 || std::time(nullptr) - st.st_mtim.tv_sec < 60)) continue;
    ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without it: a new link fails when the name is taken.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  return errno;
}

std::vector<SpareCopyFound> find_spare_copies(const fs::path& spare_folder) {
  std::vector<SpareCopyFound> found;
  DIR* dir = ::opendir(spare_folder.c_str());
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || ends_with(name, kSpareNote)) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    {
      std::lock_guard lock(g_live_spares_mutex);
      if (g_live_spares.count((spare_folder / name).string())) continue;
    }
    std::string note = std::string(name) + std::string(kSpareNote);
    auto target = read_small_file(::dirfd(dir), note.c_str());
    found.push_back({target ? fs::path(*target) : fs::path(), spare_folder / name});
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.kept < b.kept; });
  return found;
}

}  // namespace velto::platform
