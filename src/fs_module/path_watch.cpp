#include "fs_module/path_watch.hpp"

#include <gio/gio.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>

namespace velto::fs_watch {
namespace {

// The loop answers at once unless it is gone (shutting down); a task never waits longer.
constexpr auto kLoopWait = std::chrono::seconds(5);

struct Listener {
  std::weak_ptr<AppCore> core;  // weak: the state that owns the watch lives in the core
  std::string path;
  bool folder = false;
};

void on_changed(GFileMonitor*, GFile* file, GFile*, GFileMonitorEvent event, gpointer data) {
  if (event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT || event == G_FILE_MONITOR_EVENT_UNMOUNTED) return;
  auto* listener = static_cast<Listener*>(data);
  auto core = listener->core.lock();
  if (!core) return;
  std::string changed = listener->path;
  if (listener->folder && file) {
    g_autofree char* entry = g_file_get_path(file);
    if (entry) changed = entry;
  }
  AppHandle(core).emit(kFileChangedEvent, Json{{"path", changed}});
}

// Runs fn on the event loop and waits for it; false when the loop did not run it in time.
template <class Fn>
bool on_loop(const AppHandle& app, Fn fn) {
  if (app.on_loop_thread()) {
    fn();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  app.post([done, fn]() mutable {
    fn();
    done->set_value();
  });
  return finished.wait_for(kLoopWait) == std::future_status::ready;
}

// On the loop thread: the monitor reports in the loop's context.
bool start_on_loop(const AppHandle& app, const std::string& path, bool folder, std::string& error) {
  auto watched = app.state<SharedWatchedPaths>();
  {
    auto guard = watched->lock();
    if (guard->by_path.count(path)) return true;
    if (guard->by_path.size() >= kMaxWatchedPaths) {
      error = "too many watched paths";
      return false;
    }
  }
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autoptr(GError) failure = nullptr;
  g_main_context_push_thread_default(app.loop_context());
  GFileMonitor* monitor = folder ? g_file_monitor_directory(file, G_FILE_MONITOR_NONE, nullptr, &failure)
                                 : g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, &failure);
  g_main_context_pop_thread_default(app.loop_context());
  if (!monitor) {
    error = failure ? failure->message : "the path cannot be watched";
    return false;
  }
  auto* listener = new Listener{app.core(), path, folder};
  unsigned long handler = g_signal_connect_data(
      monitor, "changed", G_CALLBACK(on_changed), listener,
      [](gpointer data, GClosure*) { delete static_cast<Listener*>(data); }, GConnectFlags(0));
  auto watch = std::make_shared<PathWatch>(monitor, handler);
  watched->lock()->by_path.emplace(path, std::move(watch));
  return true;
}

}  // namespace

PathWatch::~PathWatch() {
  g_signal_handler_disconnect(monitor_, handler_);
  g_file_monitor_cancel(monitor_);
  g_object_unref(monitor_);
}

bool watch_path(const AppHandle& app, const std::string& path, std::string& error) {
  // Looked at here, off the loop: a path on a slow mount holds only this task.
  struct stat st {};
  const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  auto outcome = std::make_shared<std::pair<bool, std::string>>();
  // A late run (after the wait gave up) writes into its own copy of the outcome.
  bool ran = on_loop(
      app, [app, path, folder, outcome] { outcome->first = start_on_loop(app, path, folder, outcome->second); });
  if (!ran) {
    error = "the event loop did not answer";
    return false;
  }
  if (!outcome->first) error = outcome->second;
  return outcome->first;
}

void unwatch_path(const AppHandle& app, const std::string& path) {
  on_loop(app, [app, path] {
    std::shared_ptr<PathWatch> gone;
    {
      auto guard = app.state<SharedWatchedPaths>()->lock();
      auto it = guard->by_path.find(path);
      if (it == guard->by_path.end()) return;
      gone = std::move(it->second);
      guard->by_path.erase(it);
    }
    // Released outside the lock: the monitor is cancelled and freed here, on the loop.
  });
}

}  // namespace velto::fs_watch
