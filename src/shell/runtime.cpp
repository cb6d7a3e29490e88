#include "shell/runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace velto::shell {

struct Runtime::Pools {
  asio::thread_pool workers;
  asio::thread_pool blocking;
  Pools(std::size_t w, std::size_t b) : workers(w), blocking(b) {}
};

Runtime::Runtime(std::size_t workers, std::size_t blocking) {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  if (workers == 0) workers = std::max<std::size_t>(4, cores);
  if (blocking == 0) blocking = 8;
  pools_ = std::make_unique<Pools>(workers, blocking);
  workers_ = workers;
  blocking_ = blocking;
}

Runtime::~Runtime() {
  pools_->workers.join();
  pools_->blocking.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(pools_->workers, std::move(task)); }
void Runtime::spawn_blocking(std::function<void()> task) { asio::post(pools_->blocking, std::move(task)); }

}  // namespace velto::shell
