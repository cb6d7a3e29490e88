#pragma once
// Faults in the way of writes of users' files, for tests: each call below puts a test's own
// writes (platform/file_writes.hpp) in place of the system's. Built into the test programs only
// (velto_write_faults); the editor itself has none of this.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace velto::platform {

// The write of the new content during a rewrite in place goes through this (nullptr: pwrite).
using PositionalWrite = ssize_t (*)(int fd, const void* data, std::size_t size, off_t offset);
void set_in_place_write_for_tests(PositionalWrite write);

// The mark goes on through this (fsetxattr's form; nullptr puts fsetxattr back).
using MarkWrite = int (*)(int fd, const char* name, const void* value, std::size_t size, int flags);
void set_mark_write_for_tests(MarkWrite write);

// false makes temporaries as on a file system that makes no unnamed files.
void set_unnamed_files_for_tests(bool allowed);

}  // namespace velto::platform

namespace velto::fs_ops {

// Saves of these paths (as given) fail with EIO before anything is touched, so that a browser
// test can make a save fail without depending on a fault of the file system.
void set_failing_writes_for_tests(std::vector<std::string> paths);

// The flush of the new content of these files (their paths with links resolved) comes `delay`
// late, as on a disk that many programs write to at once.
void set_slow_writes_for_tests(std::vector<std::string> paths, std::chrono::milliseconds delay);

}  // namespace velto::fs_ops
