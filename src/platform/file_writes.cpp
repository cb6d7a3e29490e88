#include "platform/file_writes.hpp"

#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>

namespace velto::platform {
namespace {

FileWrites g_system;
std::atomic<FileWrites*> g_in_use{&g_system};

}  // namespace

int FileWrites::refusal(const std::string&) { return 0; }

ssize_t FileWrites::write_at(int fd, const void* data, std::size_t size, off_t offset) {
  return ::pwrite(fd, data, size, offset);
}

int FileWrites::set_attribute(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return ::fsetxattr(fd, name, value, size, flags);
}

bool FileWrites::unnamed_files() { return true; }

int FileWrites::flush_data(int fd, const std::string&) { return ::fdatasync(fd); }

FileWrites& file_writes() { return *g_in_use.load(std::memory_order_acquire); }

void use_file_writes(FileWrites* writes) { g_in_use.store(writes ? writes : &g_system, std::memory_order_release); }

}  // namespace velto::platform
