#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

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

// Reads both pipes until both are closed; poll keeps a child that fills one pipe while we
// wait on the other from blocking forever.
std::error_code drain(Fd& out, Fd& err, std::string& out_text, std::string& err_text) {
  char buffer[65536];
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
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

// The limit lasts as long as the thread that entered it, so a thread is made for each child.
template <class Spawn>
int spawn_in(const ExecSandbox& sandbox, Spawn spawn) {
  int rc = 0;
  try {
    std::thread([&] {
      std::error_code entered = sandbox.restrict_calling_thread();
      rc = entered ? entered.value() : spawn();
    }).join();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return rc;
}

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
  if (argv.empty()) return std::make_error_code(std::errc::invalid_argument);
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();

  SpawnSetup setup;
  if (int rc = setup.prepare(options, out->write_end.get(), err->write_end.get()))
    return std::error_code(rc, std::generic_category());

  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(options);
  auto arg_pointers = c_strings(args);
  auto env_pointers = c_strings(env);
  pid_t pid = -1;
  // glibc's posix_spawnp reports the errno of a failed chdir or exec as its result.
  auto spawn = [&] {
    return posix_spawnp(&pid, args[0].c_str(), setup.actions(), setup.attributes(), arg_pointers.data(),
                        env_pointers.data());
  };
  int rc = options.sandbox ? spawn_in(*options.sandbox, spawn) : spawn();
  if (rc != 0) return std::error_code(rc, std::generic_category());
  out->write_end.close();
  err->write_end.close();

  ProcessOutput result;
  std::error_code read_error = drain(out->read_end, err->read_end, result.standard_output, result.standard_error);
  auto status = wait_for(pid);
  if (read_error) return read_error;
  if (!status) return status.error();
  if (WIFSIGNALED(*status))
    result.signal = WTERMSIG(*status);
  else
    result.exit_code = WEXITSTATUS(*status);
  return result;
}

Result<ProcessOutput, std::error_code> run_shell_command(const std::string& command_line,
                                                         const ProcessOptions& options) {
  return run_process({"/bin/sh", "-c", command_line}, options);
}

}  // namespace velto::platform
