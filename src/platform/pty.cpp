#include "platform/pty.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "ipc/app_error.hpp"

namespace velto::platform {
namespace {

using Clock = std::chrono::steady_clock;

// What a child that could not start writes into the error pipe before it exits.
enum class Stage : int { Chdir = 1, Exec = 2, Fork = 3 };
struct ChildFailure {
  Stage stage;
  int error;
};

// Everything the child needs, made before fork: after it only async-signal-safe calls are allowed.
struct ChildPlan {
  const char* program;
  const char* cwd;
  std::vector<char*> argv;
  std::vector<char*> envp;
  int slave = -1;       // pty mode: becomes the controlling terminal and the standard streams
  int dev_null = -1;    // detached mode: the standard streams
  bool detach = false;  // fork once more so the program is not our child
  int error_pipe = -1;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::vector<char*> c_string_pointers(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& item : items) out.push_back(const_cast<char*>(item.c_str()));
  out.push_back(nullptr);
  return out;
}

[[noreturn]] void child_fail(int error_pipe, Stage stage, int error) {
  ChildFailure failure{stage, error};
  ssize_t ignored = ::write(error_pipe, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void run_child(const ChildPlan& plan) {
  // Ignored signals and the blocked mask survive exec; the shell must start with the defaults.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  setsid();
  if (plan.detach) {
    pid_t grandchild = fork();
    if (grandchild < 0) child_fail(plan.error_pipe, Stage::Fork, errno);
    if (grandchild > 0) _exit(0);
  }
  int streams = plan.slave >= 0 ? plan.slave : plan.dev_null;
  if (plan.slave >= 0) ioctl(plan.slave, TIOCSCTTY, 0);
  if (streams >= 0) {
    dup2(streams, STDIN_FILENO);
    dup2(streams, STDOUT_FILENO);
    dup2(streams, STDERR_FILENO);
  }
  // Descriptors opened elsewhere in the process without close-on-exec must not reach the program.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536) limit = 65536;
    for (int fd = 3; fd < limit; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (chdir(plan.cwd) != 0) child_fail(plan.error_pipe, Stage::Chdir, errno);
  execve(plan.program, plan.argv.data(), plan.envp.data());
  child_fail(plan.error_pipe, Stage::Exec, errno);
}

pid_t wait_retrying(pid_t pid, int* status, int flags) {
  pid_t r;
  do r = waitpid(pid, status, flags);
  while (r < 0 && errno == EINTR);
  return r;
}

// Forks and runs `plan`; returns the child's pid, or the error text of what failed.
Result<pid_t, std::string> start_child(ChildPlan& plan, const ProcessSpec& spec) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("cannot create a pipe: ") + os_error_text(errno);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  plan.error_pipe = write_end.get();

  pid_t pid = fork();
  if (pid < 0) return std::string("cannot fork: ") + os_error_text(errno);
  if (pid == 0) run_child(plan);
  write_end.reset();

  ChildFailure failure{};
  std::size_t got = 0;
  while (got < sizeof failure) {
    ssize_t n = ::read(read_end.get(), reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return pid;  // the pipe closed on exec: the program runs

  int status = 0;
  wait_retrying(pid, &status, 0);
  if (got < sizeof failure) return std::string("cannot start ") + spec.program + ": the child ended unexpectedly";
  switch (failure.stage) {
    case Stage::Chdir:
      return "cannot change to folder " + spec.cwd + ": " + os_error_text(failure.error);
    case Stage::Fork:
      return std::string("cannot fork: ") + os_error_text(failure.error);
    case Stage::Exec:
      break;
  }
  return "cannot start " + spec.program + ": " + os_error_text(failure.error);
}

std::string check_spec(const ProcessSpec& spec) {
  if (spec.program.empty()) return "no program given";
  if (has_nul(spec.program) || has_nul(spec.cwd)) return "the program or folder holds a NUL character";
  for (const auto& a : spec.argv)
    if (has_nul(a)) return "an argument holds a NUL character";
  for (const auto& e : spec.env)
    if (has_nul(e) || e.find('=') == std::string::npos || e.front() == '=') return "invalid environment entry";
  return {};
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

// ---- the child ----

PtyChild::~PtyChild() { terminate(); }

bool PtyChild::reap_locked(bool block) {
  if (reaped_) return true;
  int status = 0;
  pid_t r = wait_retrying(pid_, &status, block ? 0 : WNOHANG);
  // ECHILD: reaped already (SIGCHLD ignored by someone); either way nothing is left to wait for.
  if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

bool PtyChild::try_reap() {
  std::lock_guard lock(mutex_);
  return reap_locked(false);
}

void PtyChild::wait_briefly(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (reap_locked(false)) return;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    wait_for_exit(static_cast<int>(left));  // unlocked, so terminate() is never held up by this
  }
}

void PtyChild::wait_for_exit(int timeout_ms) const {
  if (exit_watch_.valid()) {
    pollfd p{exit_watch_.get(), POLLIN, 0};
    poll(&p, 1, timeout_ms);
  } else {
    usleep(static_cast<useconds_t>(std::min(timeout_ms, 2) * 1000));
  }
}

void PtyChild::terminate(std::chrono::milliseconds grace) {
  std::lock_guard lock(mutex_);
  if (reap_locked(false)) return;
  // The shell leads its own process group (setsid), so -pid reaches it and what shares its group.
  kill(-pid_, SIGHUP);
  kill(-pid_, SIGCONT);
  auto deadline = Clock::now() + grace;
  while (!reap_locked(false)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      kill(-pid_, SIGKILL);
      reap_locked(true);
      return;
    }
    wait_for_exit(static_cast<int>(left));
  }
}

// ---- output ----

PtyOutput::PtyOutput(UniqueFd master, UniqueFd released_watch, std::shared_ptr<PtyChild> child)
    : master_(std::move(master)),
      released_watch_(std::move(released_watch)),
      child_(std::move(child)),
      watching_child_(child_ && child_->exit_watch_fd() >= 0) {}

std::optional<ReadOutcome> PtyOutput::read_ready(char* buffer, std::size_t capacity) {
  while (true) {
    ssize_t n = ::read(master_.get(), buffer, capacity);
    if (n > 0) return ReadOutcome{static_cast<std::size_t>(n), 0};
    if (n == 0) return ReadOutcome{};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    if (errno == EIO) return ReadOutcome{};  // Linux: every holder of the slave side has closed it
    return ReadOutcome{0, errno};
  }
}

ReadOutcome PtyOutput::read(char* buffer, std::size_t capacity) {
  ReadOutcome got = read_or_end(buffer, capacity);
  if (got.bytes == 0 && child_) {
    // The slave side closes a moment before the shell becomes a zombie; give it that moment.
    // A program that closed its terminal and runs on is left to terminate() instead.
    child_->wait_briefly(kReapWait);
    watching_child_ = false;
  }
  return got;
}

void PtyOutput::reap_if_ended() {
  if (child_ && child_->try_reap()) watching_child_ = false;
}

ReadOutcome PtyOutput::read_or_end(char* buffer, std::size_t capacity) {
  while (true) {
    if (released_) {
      // The master is gone: hand out what is still buffered, then the end.
      pollfd p{master_.get(), POLLIN, 0};
      int r = poll(&p, 1, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return {0, errno};
      if (r == 0) return {};
      return read_ready(buffer, capacity).value_or(ReadOutcome{});
    }
    pollfd fds[3] = {{master_.get(), POLLIN, 0}, {released_watch_.get(), POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 2;
    if (watching_child_) fds[count++].fd = child_->exit_watch_fd();
    int r = poll(fds, count, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return {0, errno};
    if (watching_child_ && fds[2].revents) {
      // Reap at once, even while something else still holds the slave side open.
      child_->try_reap();
      watching_child_ = false;
    }
    if (fds[0].revents) {
      if (auto got = read_ready(buffer, capacity)) return *got;
      continue;
    }
    if (fds[1].revents) released_ = true;
  }
}

// ---- writer ----

Result<std::size_t, int> PtyWriter::write_some(std::string_view data) {
  std::size_t taken = 0;
  while (taken < data.size()) {
    ssize_t n = ::write(fd_.get(), data.data() + taken, data.size() - taken);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return Err(errno);
    }
    taken += static_cast<std::size_t>(n);
  }
  return taken;
}

// ---- master ----

PtyMaster::PtyMaster(UniqueFd master, UniqueFd released_read, UniqueFd released_write)
    : master_(std::move(master)),
      released_read_(std::move(released_read)),
      released_write_(std::move(released_write)) {}

Result<Unit, std::string> PtyMaster::resize(PtySize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) return os_error_text(errno);
  return Unit{};
}

Result<PtyWriter, std::string> PtyMaster::clone_writer() const {
  int fd = fcntl(master_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return os_error_text(errno);
  return PtyWriter(UniqueFd(fd));
}

Result<PtyOutput, std::string> PtyMaster::clone_reader(std::shared_ptr<PtyChild> child) const {
  UniqueFd master(fcntl(master_.get(), F_DUPFD_CLOEXEC, 0));
  if (!master.valid()) return os_error_text(errno);
  UniqueFd watch(fcntl(released_read_.get(), F_DUPFD_CLOEXEC, 0));
  if (!watch.valid()) return os_error_text(errno);
  return PtyOutput(std::move(master), std::move(watch), std::move(child));
}

// ---- creating and starting ----

Result<PtyPair, std::string> open_pty(PtySize size) {
  // posix_openpt with O_CLOEXEC rather than openpty(): no window in which a fork on another
  // thread could inherit the pair and keep the terminal open behind our back.
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) return os_error_text(errno);
  // Writes into a program that does not read must never wait; readers wait in poll() instead.
  int flags = fcntl(master.get(), F_GETFL);
  if (flags < 0 || fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return os_error_text(errno);
  if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) return os_error_text(errno);
  char name[128];
  if (ptsname_r(master.get(), name, sizeof name) != 0) return os_error_text(errno);
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) return os_error_text(errno);

  termios tio{};
  if (tcgetattr(slave.get(), &tio) == 0) {
    tio.c_iflag |= IUTF8;  // erase in the line editor removes whole characters
    tcsetattr(slave.get(), TCSANOW, &tio);
  }
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return os_error_text(errno);

  int released[2];
  if (pipe2(released, O_CLOEXEC) != 0) return os_error_text(errno);
  return PtyPair{PtyMaster(std::move(master), UniqueFd(released[0]), UniqueFd(released[1])), std::move(slave)};
}

Result<std::shared_ptr<PtyChild>, std::string> spawn_on_pty(const UniqueFd& slave, const ProcessSpec& spec) {
  if (auto bad = check_spec(spec); !bad.empty()) return bad;
  ChildPlan plan{spec.program.c_str(), spec.cwd.c_str(), c_string_pointers(spec.argv), c_string_pointers(spec.env)};
  plan.slave = slave.get();
  auto started = start_child(plan, spec);
  if (!started) return std::move(started.error());
  pid_t pid = started.value();
  // Close-on-exec by default; -1 on old kernels, where the child is reaped at the end of output.
  int watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return std::make_shared<PtyChild>(pid, watch);
}

Result<Unit, std::string> spawn_detached(const ProcessSpec& spec) {
  if (auto bad = check_spec(spec); !bad.empty()) return bad;
  UniqueFd dev_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  ChildPlan plan{spec.program.c_str(), spec.cwd.c_str(), c_string_pointers(spec.argv), c_string_pointers(spec.env)};
  plan.dev_null = dev_null.get();
  plan.detach = true;
  auto started = start_child(plan, spec);
  if (!started) return std::move(started.error());
  int status = 0;
  wait_retrying(started.value(), &status, 0);  // the intermediate child, gone at once
  return Unit{};
}

Result<std::string, int> find_program(std::string_view name, std::string_view search_path, std::string_view base_dir) {
  if (name.empty()) return ENOENT;
  if (name.find('/') != std::string_view::npos) return std::string(name);
  int error = ENOENT;
  while (true) {
    auto colon = search_path.find(':');
    std::string_view entry = search_path.substr(0, colon);
    std::string dir(entry.empty() ? "." : entry);
    if (dir.front() != '/') dir = std::string(base_dir) + "/" + dir;
    std::string candidate = dir + "/" + std::string(name);
    if (is_executable_file(candidate)) return candidate;
    if (access(candidate.c_str(), F_OK) == 0) error = EACCES;
    if (colon == std::string_view::npos) break;
    search_path.remove_prefix(colon + 1);
  }
  return error;
}

}  // namespace velto::platform
