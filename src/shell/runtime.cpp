#include "shell/runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace velto::shell {

struct Runtime::Pools {
  asio::thread_pool workers;
  asio::thread_pool blocking;
  asio::thread_pool git;
  Pools(std::size_t w, std::size_t b, std::size_t g) : workers(w), blocking(b), git(g) {}
};

Runtime::Runtime(std::size_t workers, std::size_t blocking, std::size_t git) {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  if (workers == 0) workers = std::max<std::size_t>(4, cores);
  if (blocking == 0) blocking = 8;
  // The panel asks a few things at once; each run has a time limit, so the queue always moves.
  if (git == 0) git = 8;
  pools_ = std::make_unique<Pools>(workers, blocking, git);
  workers_ = workers;
  blocking_ = blocking;
  git_ = git;
}

Runtime::~Runtime() {
  pools_->workers.join();
  pools_->blocking.join();
  pools_->git.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(pools_->workers, std::move(task)); }
void Runtime::spawn_blocking(std::function<void()> task) { asio::post(pools_->blocking, std::move(task)); }
void Runtime::spawn_git(std::function<void()> task) { asio::post(pools_->git, std::move(task)); }

}  // namespace velto::shell
