#include "platform/test_seams/write_faults.hpp"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/file_writes.hpp"

namespace velto::platform {
namespace {

// The system's writes, but for the faults a test asked for. Put in place at the first call and
// left there: with no fault set it behaves as the system's.
class FaultyWrites : public FileWrites {
 public:
  int refusal(const std::string& path) override {
    std::lock_guard lock(mutex_);
    return std::find(failing_.begin(), failing_.end(), path) != failing_.end() ? EIO : 0;
  }
  ssize_t write_at(int fd, const void* data, std::size_t size, off_t offset) override {
    return in_place_.load()(fd, data, size, offset);
  }
  int set_attribute(int fd, const char* name, const void* value, std::size_t size, int flags) override {
    return mark_.load()(fd, name, value, size, flags);
  }
  bool unnamed_files() override { return unnamed_; }
  int flush_data(int fd, const std::string& target) override {
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mutex_);
      if (std::find(slow_.begin(), slow_.end(), target) != slow_.end()) delay = slow_delay_;
    }
    // A disk that many programs write to at once: the flush comes, late.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return ::fdatasync(fd);
  }

  std::mutex mutex_;
  std::vector<std::string> failing_;
  std::vector<std::string> slow_;
  std::chrono::milliseconds slow_delay_{0};
  std::atomic<PositionalWrite> in_place_{::pwrite};
  std::atomic<MarkWrite> mark_{::fsetxattr};
  std::atomic<bool> unnamed_{true};
};

FaultyWrites& faulty() {
  static FaultyWrites writes;
  use_file_writes(&writes);
  return writes;
}

}  // namespace

void set_in_place_write_for_tests(PositionalWrite write) { faulty().in_place_ = write ? write : ::pwrite; }

void set_mark_write_for_tests(MarkWrite write) { faulty().mark_ = write ? write : ::fsetxattr; }

void set_unnamed_files_for_tests(bool allowed) { faulty().unnamed_ = allowed; }

}  // namespace velto::platform

namespace velto::fs_ops {

void set_failing_writes_for_tests(std::vector<std::string> paths) {
  auto& writes = platform::faulty();
  std::lock_guard lock(writes.mutex_);
  writes.failing_ = std::move(paths);
}

void set_slow_writes_for_tests(std::vector<std::string> paths, std::chrono::milliseconds delay) {
  auto& writes = platform::faulty();
  std::lock_guard lock(writes.mutex_);
  writes.slow_ = std::move(paths);
  writes.slow_delay_ = delay;
}

}  // namespace velto::fs_ops
