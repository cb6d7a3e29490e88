#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/exec_sandbox.hpp"

extern char** environ;

namespace velto::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    close();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { close(); }
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

Result<Pipe, std::error_code> make_pipe() {
  int fds[2];
  // Close-on-exec from birth, so a child started by another thread meanwhile never inherits it.
  if (pipe2(fds, O_CLOEXEC) != 0) return last_error();
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Our environment with the overrides applied, as NAME=value entries.
std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : options.environment)
      if (key == name) replaced = true;
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [key, value] : options.environment) entries.push_back(key + "=" + value);
  return entries;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int prepare(const ProcessOptions& options, int out_fd, int err_fd) {
    int rc = options.standard_input >= 0
                 ? posix_spawn_file_actions_adddup2(&actions_, options.standard_input, STDIN_FILENO)
                 : posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!rc) rc = posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO);
    if (!rc) rc = posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO);
    int first_closed = STDERR_FILENO + 1;
    if (!rc && options.descriptor_3 >= 0) {
      rc = posix_spawn_file_actions_adddup2(&actions_, options.descriptor_3, 3);
      first_closed = 4;
    }
    // Whatever another part of the program opened without close-on-exec stays ours.
    if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed);
    if (!rc && !options.working_dir.empty())
      rc = posix_spawn_file_actions_addchdir_np(&actions_, options.working_dir.c_str());
    // The child starts with default signal handling and nothing blocked, whatever this thread had.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    if (!rc) rc = posix_spawnattr_setsigdefault(&attributes_, &all);
    if (!rc) rc = posix_spawnattr_setsigmask(&attributes_, &none);
    if (!rc) rc = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    return rc;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// When a child's run is over whether it has ended or not.
struct Bounds {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  const std::atomic<bool>* cancelled = nullptr;
  bool timed_out = false, was_cancelled = false;

  // How long poll may wait before the bounds are looked at again (-1: for ever).
  int wait_ms() const {
    using namespace std::chrono;
    int ms = -1;
    if (deadline != steady_clock::time_point::max()) {
      auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count() + 1;
      ms = static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
    }
    // A cancel has no descriptor to wake poll: it is looked at ten times a second.
    if (cancelled && (ms < 0 || ms > 100)) ms = 100;
    return ms;
  }
  bool over() {
    if (cancelled && cancelled->load())
      was_cancelled = true;
    else if (std::chrono::steady_clock::now() >= deadline)
      timed_out = true;
    return was_cancelled || timed_out;
  }
};

// Reads both pipes until both are closed or the bounds are over; poll keeps a child that fills
// one pipe while we wait on the other from blocking forever.
std::error_code drain(Fd& out, Fd& err, std::string& out_text, std::string& err_text, Bounds& bounds) {
  char buffer[65536];
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    int ready = poll(fds, 2, bounds.wait_ms());
    if (ready == 0) {
      if (bounds.over()) return {};
      continue;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::error_code error = last_error();
      out.close();  // the child then ends on a broken pipe instead of waiting for us
      err.close();
      return error;
    }
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Fd& fd = i == 0 ? out : err;
      ssize_t n = read(fd.get(), buffer, sizeof buffer);
      if (n > 0)
        (i == 0 ? out_text : err_text).append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        fd.close();
    }
  }
  return {};
}

// What a child that enters a sandbox, or leads a group of its own, does between its start and
// its program, all of it made
// ready by the parent: the child shares the parent's memory until it executes (as posix_spawn's
// children do), so it calls nothing but the kernel.
struct SandboxedChild {
  const char* program;
  char* const* argv;
  char* const* envp;
  int standard_input;  // -1: /dev/null
  int out_fd, err_fd, descriptor_3;
  const char* working_dir;     // null: ours
  const ExecSandbox* sandbox;  // null: none
  pid_t parent;                // ours: the child leads a group of its own and ends with this thread
  int error = 0;               // the errno of the step that failed
  const char* step = nullptr;  // which step that was
};

// The step at which the last start on this thread failed (see start_failure_step).
thread_local const char* failed_step = nullptr;

int sandboxed_child_main(void* argument) {
  auto* child = static_cast<SandboxedChild*>(argument);
  auto fail = [&] {
    child->error = errno;
    _exit(127);
  };
  // Each step names itself before it runs: a start that fails says where.
  child->step = "the signal set-up";
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(sig, &action, nullptr);  // the library's own signals refuse it, as they may
  }
  if (child->parent > 0) {
    child->step = "the process group";
    if (setpgid(0, 0) != 0) fail();
    // The last resort, should the watcher be gone: the kernel ends the child with the thread
    // that started it (which waits for it), or at once if we ended before this line.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail();
    if (getppid() != child->parent) _exit(127);
  }
  // While the sandbox's own descriptor is still open.
  child->step = "entering the sandbox";
  if (child->sandbox && (errno = child->sandbox->enter()) != 0) fail();
  child->step = "the descriptors";
  // Out of the way first, so that no descriptor is put in place over one still to be moved.
  int in = child->standard_input >= 0 ? child->standard_input : open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0) fail();
  int sources[4] = {in, child->out_fd, child->err_fd, child->descriptor_3};
  int count = child->descriptor_3 >= 0 ? 4 : 3;
  for (int i = 0; i < count; ++i)
    if ((sources[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 10)) < 0) fail();
  for (int i = 0; i < count; ++i)
    if (dup2(sources[i], i) < 0) fail();
  if (close_range(static_cast<unsigned>(count), ~0U, 0) != 0) fail();
  child->step = kWorkingFolderStep.data();
  if (child->working_dir && chdir(child->working_dir) != 0) fail();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  child->step = "executing the program";
  execve(child->program, child->argv, child->envp);
  fail();
  return 127;
}

// Starts the child with vfork's sharing of memory and a stack of its own, every signal blocked
// until it has put back the default handling. Answers 0 or the errno of the failed step.
int spawn_sandboxed(pid_t& pid, SandboxedChild& child) {
  constexpr std::size_t kStack = 64 * 1024;
  auto stack = std::make_unique<char[]>(kStack);
  auto top = reinterpret_cast<std::uintptr_t>(stack.get() + kStack) & ~std::uintptr_t{15};
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid = clone(sandboxed_child_main, reinterpret_cast<void*>(top), CLONE_VM | CLONE_VFORK | SIGCHLD, &child);
  int error = pid < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (error) return error;
  if (child.error) {
    waitpid(pid, nullptr, 0);
    failed_step = child.step;
    return child.error;
  }
  return 0;
}

// The watcher: a process of its own, forked once, that is told each child group as it starts and
// ends, and kills every group still listed when its end of the socket closes, which the kernel
// does when we end, however we end (a crash, SIGKILL). Between fork and its end it calls only
// the kernel, as a child of a process with threads must.
class GroupWatcher {
 public:
  static GroupWatcher& instance() {
    static GroupWatcher& watcher = *new GroupWatcher;  // used up to the very end
    return watcher;
  }

  void start() {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
    // Without the fork handlers of the libraries we hold, which the child could not run safely.
    pid_t pid = _Fork();
    if (pid == 0) watch(ends[1]);
    ::close(ends[1]);
    if (pid < 0) {
      ::close(ends[0]);
      return;
    }
    socket_ = ends[0];
  }

  void tell(bool started, pid_t group) {
    if (socket_ < 0) return;
    std::int32_t record[2] = {started ? 1 : 0, static_cast<std::int32_t>(group)};
    while (send(socket_, record, sizeof record, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }

 private:
  [[noreturn]] static void watch(int socket) {
    // Only our end of the socket: the watcher holds no pipe, terminal or file of ours open.
    if (socket != 3 && dup2(socket, 3) < 0) _exit(1);
    close_range(0, 2, 0);
    close_range(4, ~0U, 0);
    // A terminal's Ctrl+C or a SIGTERM to our group must not end it before us.
    setpgid(0, 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_NAME, "velto-groups", 0, 0, 0);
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

  std::mutex mutex_;
  bool started_ = false;
  int socket_ = -1;
};

Result<int, std::error_code> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return last_error();
  }
  return status;
}

}  // namespace

Result<ProcessOutput, std::error_code> run_process(const std::vector<std::string>& argv,
                                                   const ProcessOptions& options) {
  failed_step = nullptr;
  if (argv.empty()) return std::make_error_code(std::errc::invalid_argument);
  bool own_group = options.own_group || options.time_limit.count() > 0 || options.cancelled;
  if (own_group) GroupWatcher::instance().start();
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();

  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(options);
  auto arg_pointers = c_strings(args);
  auto env_pointers = c_strings(env);
  pid_t pid = -1;
  int rc = 0;
  if (options.sandbox || own_group) {
    std::string program = find_program(args[0]);
    if (program.empty()) {
      failed_step = "looking the program up on PATH";
      return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    std::string dir = options.working_dir.string();
    SandboxedChild child{
        program.c_str(),       arg_pointers.data(),     env_pointers.data(),  options.standard_input,
        out->write_end.get(),  err->write_end.get(),    options.descriptor_3, dir.empty() ? nullptr : dir.c_str(),
        options.sandbox.get(), own_group ? getpid() : 0};
    rc = spawn_sandboxed(pid, child);
  } else {
    SpawnSetup setup;
    rc = setup.prepare(options, out->write_end.get(), err->write_end.get());
    // glibc's posix_spawnp reports the errno of a failed chdir or exec as its result.
    if (!rc)
      rc = posix_spawnp(&pid, args[0].c_str(), setup.actions(), setup.attributes(), arg_pointers.data(),
                        env_pointers.data());
  }
  if (rc != 0) return std::error_code(rc, std::generic_category());
  if (own_group) GroupWatcher::instance().tell(true, pid);
  out->write_end.close();
  err->write_end.close();

  Bounds bounds;
  if (options.time_limit.count() > 0) bounds.deadline = std::chrono::steady_clock::now() + options.time_limit;
  bounds.cancelled = options.cancelled.get();
  ProcessOutput result;
  std::error_code read_error =
      drain(out->read_end, err->read_end, result.standard_output, result.standard_error, bounds);
  if (own_group) {
    // Past its bounds the whole group ends at once. Otherwise, once the child has ended (and
    // before it is reaped, so that the group's number is still its own), whatever it left
    // running in its group ends with it.
    if (bounds.timed_out || bounds.was_cancelled || read_error) kill(-pid, SIGKILL);
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    kill(-pid, SIGKILL);
    GroupWatcher::instance().tell(false, pid);
  }
  out->read_end.close();
  err->read_end.close();
  auto status = wait_for(pid);
  if (read_error) return read_error;
  if (!status) return status.error();
  if (WIFSIGNALED(*status))
    result.signal = WTERMSIG(*status);
  else
    result.exit_code = WEXITSTATUS(*status);
  result.timed_out = bounds.timed_out;
  result.cancelled = bounds.was_cancelled;
  return result;
}

void watch_child_groups() { GroupWatcher::instance().start(); }

const char* start_failure_step() { return failed_step; }

std::string find_program(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  while (true) {
    std::size_t end = dirs.find(':');
    std::string_view dir = dirs.substr(0, end);
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string_view::npos) return {};
    dirs.remove_prefix(end + 1);
  }
}

Result<ProcessOutput, std::error_code> run_shell_command(const std::string& command_line,
                                                         const ProcessOptions& options) {
  return run_process({"/bin/sh", "-c", command_line}, options);
}

}  // namespace velto::platform
