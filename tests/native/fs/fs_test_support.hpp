#pragma once
// Helpers of the file-command tests.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "ipc/json.hpp"
#include "platform/atomic_write.hpp"
#include "platform/test_seams/write_faults.hpp"

namespace velto::testing {

// Runs `fn` on a thread of its own that has lost the capabilities to bypass file permissions,
// so an unreadable fixture is unreadable even when the tests run as root. Capabilities belong
// to a thread; the rest of the process keeps them.
inline void run_unprivileged(const std::function<void()>& fn) {
  std::thread worker([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) == 0) {
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
      }
      syscall(SYS_capset, &header, data);
    }
    fn();
  });
  worker.join();
}

// The inode a path names itself (a link's own, not its target's).
inline ino_t inode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_ino;
}

inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// A save of `target` in a child process, stopped just before its new content takes the file's
// place: the child stays there, its temporary file beside the target, until stop() kills it,
// and leaves that file behind.
class SaveUnderWay {
 public:
  explicit SaveUnderWay(const std::filesystem::path& target) {
    // Beside the file a link names.
    auto resolved = platform::resolve_final_symlinks(target);
    const std::filesystem::path folder = resolved ? resolved->parent_path() : target.parent_path();
    int ready[2];
    if (::pipe(ready) != 0) return;
    before_ = names_in(folder);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      platform::AtomicWriteOptions options;
      options.still_current = [&] {
        (void)!::write(ready[1], "r", 1);
        while (true) ::pause();
        return true;
      };
      (void)platform::atomic_write(target, "half way", options);
      ::_exit(1);
    }
    ::close(ready[1]);
    char byte;
    bool started = child_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!started) return;
    for (const auto& name : names_in(folder))
      if (!before_.count(name)) temporary_ = folder / name;
  }
  ~SaveUnderWay() { stop(); }
  // Empty when the save could not be started.
  const std::filesystem::path& temporary() const { return temporary_; }
  void stop() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    child_ = 0;
  }

 private:
  std::set<std::string> before_;
  pid_t child_ = 0;
  std::filesystem::path temporary_;
};

// The temporary file that a save of `target` killed half way leaves beside it.
inline std::filesystem::path leave_killed_save(const std::filesystem::path& target) {
  SaveUnderWay save(target);
  save.stop();
  return save.temporary();
}

// For its lifetime, our temporary files can be marked no more than on a file system that keeps
// no extended attributes: setting the mark fails with ENOTSUP.
class WithoutMarks {
 public:
  WithoutMarks() {
    platform::set_mark_write_for_tests([](int, const char*, const void*, std::size_t, int) {
      errno = ENOTSUP;
      return -1;
    });
  }
  ~WithoutMarks() { platform::set_mark_write_for_tests(nullptr); }
  WithoutMarks(const WithoutMarks&) = delete;
  WithoutMarks& operator=(const WithoutMarks&) = delete;
};

// Runs `body` in a child process that has a ramfs, a file system without extended attributes,
// mounted at the existing folder `at`, in a mount namespace of its own; answers what `body`
// returns. Nothing when this system lets no process mount one (no user namespaces, no rights).
inline std::optional<std::string> run_on_ramfs(const std::filesystem::path& at,
                                               const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) return std::nullopt;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    auto put = [](const char* file, const std::string& text) {
      int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (::unshare(CLONE_NEWNS) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
      put("/proc/self/setgroups", "deny");
      if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
        ::_exit(77);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("ramfs", at.c_str(), "ramfs", 0, "mode=0755") != 0)
      ::_exit(77);
    const std::string out = body();
    (void)!::write(report[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return std::nullopt;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended with status " + std::to_string(status);
  return out;
}

}  // namespace velto::testing
