#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace velto::shell {

// The async runtime: worker threads for task commands and separate pools for blocking work
// (hook scripts) and for Git runs, so a long script or a Git run that hangs never starves the
// commands.
class Runtime {
 public:
  explicit Runtime(std::size_t workers = 0, std::size_t blocking = 0, std::size_t git = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  // Git runs of one folder take turns for at most git_per_folder() threads of the Git pool,
  // the rest waiting in that folder's own queue without holding a thread: a folder whose every
  // Git run hangs until its time limit leaves the others most of the pool.
  void spawn_git(std::string folder, std::function<void()> task);
  // The pools' sizes: the test host reports them so a test can fill a pool on any machine.
  std::size_t workers() const { return workers_; }
  std::size_t blocking() const { return blocking_; }
  std::size_t git() const { return git_; }
  std::size_t git_per_folder() const { return git_per_folder_; }

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
  std::size_t workers_ = 0, blocking_ = 0, git_ = 0, git_per_folder_ = 0;
};

}  // namespace velto::shell
