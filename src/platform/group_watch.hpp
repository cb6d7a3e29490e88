#pragma once
// The watcher's loop (see watch_child_groups in process.hpp), shared by the forked watcher and the
// small program velto-groups that it becomes where it can: told on descriptor 3 each child group
// as it starts and ends, it kills every group still listed once the socket's other end closes.
// Only kernel calls: it may run in the copy of a process with threads.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace velto::platform {

[[noreturn]] inline void run_group_watch() {
  static pid_t groups[8192];
  std::size_t count = 0;
  while (true) {
    std::int32_t record[2];
    ssize_t n = recv(3, record, sizeof record, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (n != sizeof record) continue;
    if (record[0] == 1) {
      if (count < sizeof groups / sizeof groups[0]) groups[count++] = record[1];
    } else {
      for (std::size_t i = 0; i < count; ++i)
        if (groups[i] == record[1]) {
          groups[i] = groups[--count];
          break;
        }
    }
  }
  for (std::size_t i = 0; i < count; ++i) kill(-groups[i], SIGKILL);
  _exit(0);
}

}  // namespace velto::platform
