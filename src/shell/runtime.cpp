#include "shell/runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace velto::shell {

// The Git runs of each folder: how many hold a thread of the Git pool, and those waiting for one.
struct FolderQueue {
  std::size_t running = 0;
  std::deque<std::function<void()>> waiting;
};

struct Runtime::Pools {
  asio::thread_pool workers;
  asio::thread_pool blocking;
  asio::thread_pool git;
  std::mutex folders_mutex;
  std::map<std::string, FolderQueue, std::less<>> folders;
  Pools(std::size_t w, std::size_t b, std::size_t g) : workers(w), blocking(b), git(g) {}

  // Runs `task` on the Git pool, then the next that waits for the same folder, if any.
  void post_git(std::string folder, std::function<void()> task) {
    asio::post(git, [this, folder = std::move(folder), task = std::move(task)]() mutable {
      struct Next {
        Pools& pools;
        std::string& folder;
        ~Next() { pools.next_git(std::move(folder)); }
      } next{*this, folder};
      task();
    });
  }

  void next_git(std::string folder) {
    std::function<void()> task;
    {
      std::lock_guard lock(folders_mutex);
      auto it = folders.find(folder);
      if (it == folders.end()) return;
      if (it->second.waiting.empty()) {
        if (--it->second.running == 0) folders.erase(it);
        return;
      }
      task = std::move(it->second.waiting.front());
      it->second.waiting.pop_front();
    }
    post_git(std::move(folder), std::move(task));
  }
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
  // Enough for the few queries the panel asks of its folder at once.
  git_per_folder_ = std::max<std::size_t>(1, git / 2);
}

Runtime::~Runtime() {
  pools_->workers.join();
  pools_->blocking.join();
  pools_->git.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(pools_->workers, std::move(task)); }
void Runtime::spawn_blocking(std::function<void()> task) { asio::post(pools_->blocking, std::move(task)); }

void Runtime::spawn_git(std::string folder, std::function<void()> task) {
  {
    std::lock_guard lock(pools_->folders_mutex);
    FolderQueue& queue = pools_->folders[folder];
    if (queue.running >= git_per_folder_) {
      queue.waiting.push_back(std::move(task));
      return;
    }
    ++queue.running;
  }
  pools_->post_git(std::move(folder), std::move(task));
}

}  // namespace velto::shell
