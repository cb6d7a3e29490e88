#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace velto::shell {
namespace {

// Work for one folder that never ends on its own takes that folder's share of the Git pool; the
// rest of it waits without a thread, another folder's work runs meanwhile, and once released the
// waiting work all runs, never more of it at once than the share.
TEST(RuntimeGitPool, OneFolderTakesItsShareAndTheRestWaitsForTurns) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false, other_ran = false;
  int running = 0, most = 0;
  std::vector<int> started;
  Runtime runtime(1, 1, 4);
  // Whatever fails below, what waits is let go before the pool is joined.
  struct Release {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& released;
    ~Release() {
      std::lock_guard lock(mutex);
      released = true;
      changed.notify_all();
    }
  } release{mutex, changed, released};
  ASSERT_EQ(runtime.git_per_folder(), 2u);
  for (int i = 0; i < 6; ++i)
    runtime.spawn_git("/work/stuck", [&, i] {
      std::unique_lock lock(mutex);
      started.push_back(i);
      most = std::max(most, ++running);
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      --running;
      changed.notify_all();
    });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return running == 2; }));
  lock.unlock();
  runtime.spawn_git("/work/other", [&] {
    std::lock_guard inner(mutex);
    other_ran = true;
    changed.notify_all();
  });
  lock.lock();
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return other_ran; }));
  EXPECT_EQ(std::set<int>(started.begin(), started.end()), (std::set<int>{0, 1}));
  released = true;
  changed.notify_all();
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return started.size() == 6 && running == 0; }));
  EXPECT_EQ(most, 2);
}

}  // namespace
}  // namespace velto::shell
