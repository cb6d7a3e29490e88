#pragma once
#include <cstddef>
#include <functional>
#include <memory>

namespace velto::shell {

// The async runtime: worker threads for task commands and a separate pool for blocking work
// (hook scripts), so a long script never starves the commands.
class Runtime {
 public:
  explicit Runtime(std::size_t workers = 0, std::size_t blocking = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace velto::shell
