#pragma once
// The pseudo-terminal layer: a pty pair, a program started on its slave side as the leader of a
// session of its own, the master's reader and writer, and the end and reaping of the child.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.hpp"
#include "platform/unique_fd.hpp"

namespace velto::platform {

struct PtySize {
  std::uint16_t rows = 30;
  std::uint16_t cols = 120;
};

// What to run: the program's path (taken as it is; see find_program), its argument vector, the
// folder to start in and the whole environment as NAME=value entries.
struct ProcessSpec {
  std::string program;
  std::vector<std::string> argv;
  std::string cwd;
  std::vector<std::string> env;
};

// A program started on a pty. Reaped by whoever sees it end first; ended and reaped at the latest
// when its last owner lets go, so no zombie stays behind.
class PtyChild {
 public:
  static constexpr std::chrono::milliseconds kGrace{200};

  PtyChild(pid_t pid, int exit_watch_fd) : pid_(pid), exit_watch_(exit_watch_fd) {}
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const { return pid_; }
  // Readable once the child has ended; -1 when the kernel offers no such descriptor.
  int exit_watch_fd() const { return exit_watch_.get(); }
  // Reaps the child when it has ended; true once it is reaped.
  bool try_reap();
  // SIGHUP to the child's process group, SIGKILL when it has not ended within `grace`;
  // the child is reaped when this returns.
  void terminate(std::chrono::milliseconds grace = kGrace);
  // Waits up to `limit` for the child to end and reaps it if it did.
  void wait_briefly(std::chrono::milliseconds limit);

 private:
  bool reap_locked(bool block);
  void wait_for_exit(int timeout_ms) const;

  const pid_t pid_;
  UniqueFd exit_watch_;
  std::mutex mutex_;
  bool reaped_ = false;
};

struct ReadOutcome {
  std::size_t bytes = 0;  // 0 with error 0: the end of output
  int error = 0;          // errno of a failed read
};

// A reader of the master's output that waits in poll() until output is there. The output ends
// when every holder of the slave side has closed it (the master then reads EIO) or when the
// master it was cloned from is released. It also reaps the child the moment it ends.
class PtyOutput {
 public:
  PtyOutput(UniqueFd master, UniqueFd released_watch, std::shared_ptr<PtyChild> child);
  ReadOutcome read(char* buffer, std::size_t capacity);
  // Reaps the child if it has ended, without reading (for a reader that is held back).
  void reap_if_ended();

 private:
  static constexpr std::chrono::milliseconds kReapWait{500};
  ReadOutcome read_or_end(char* buffer, std::size_t capacity);
  // Nothing when the master had nothing to read after all.
  std::optional<ReadOutcome> read_ready(char* buffer, std::size_t capacity);

  UniqueFd master_;
  UniqueFd released_watch_;
  std::shared_ptr<PtyChild> child_;
  bool watching_child_;
  bool released_ = false;
};

// The writer into the pty's input. It never waits: the master is non-blocking.
class PtyWriter {
 public:
  explicit PtyWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  // Writes what the pty takes now and gives the count of bytes taken, which is smaller than
  // `data` when its input queue is full; the error is an errno.
  Result<std::size_t, int> write_some(std::string_view data);
  // To wait on for room in the input queue.
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// The master side of a pty pair.
class PtyMaster {
 public:
  PtyMaster(UniqueFd master, UniqueFd released_read, UniqueFd released_write);

  Result<Unit, std::string> resize(PtySize size);
  Result<PtyWriter, std::string> clone_writer() const;
  Result<PtyOutput, std::string> clone_reader(std::shared_ptr<PtyChild> child) const;

 private:
  UniqueFd master_;
  // Closing the write end (with this object) tells every cloned reader that the master is gone.
  UniqueFd released_read_;
  UniqueFd released_write_;
};

struct PtyPair {
  PtyMaster master;
  UniqueFd slave;
};

// A new pty pair of the given size; every descriptor is close-on-exec and the master (with every
// clone of it) non-blocking. The error is the system's text.
Result<PtyPair, std::string> open_pty(PtySize size);

// Starts `spec` with the slave as its controlling terminal and standard streams, as the leader of
// a new session. A failed chdir or exec comes back as the error text with its reason.
Result<std::shared_ptr<PtyChild>, std::string> spawn_on_pty(const UniqueFd& slave, const ProcessSpec& spec);

// Starts `spec` in a session of its own, detached: it is not our child and needs no reaping.
// Its standard streams are /dev/null.
Result<Unit, std::string> spawn_detached(const ProcessSpec& spec);

// Looks `name` up along `search_path` (colon-separated; relative entries count from `base_dir`).
// A name holding a slash is taken as it is. The error is ENOENT or EACCES.
Result<std::string, int> find_program(std::string_view name, std::string_view search_path, std::string_view base_dir);

}  // namespace velto::platform
