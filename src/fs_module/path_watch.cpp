#include "fs_module/path_watch.hpp"

#include <gio/gio.h>
#include <spdlog/spdlog.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "core/app_state.hpp"
#include "fs_module/file_node.hpp"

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

// Asks the system for a watch on `folder` and gives it back at once: 0 when one can be had, else
// the errno. GLib answers a monitor it could get no watch for all the same, one that never reports.
int probe_system_watch(const std::string& folder) {
  // One instance for the run, apart from GLib's.
  static const int probe = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (probe < 0) return 0;  // nothing to ask with: GLib is left to try
  int wd = inotify_add_watch(probe, folder.c_str(), IN_ATTRIB);
  if (wd < 0) return errno;
  inotify_rm_watch(probe, wd);
  // The removal queues an event; drop it so the queue never fills.
  alignas(inotify_event) char events[4096];
  while (::read(probe, events, sizeof events) > 0) {
  }
  return 0;
}

constexpr const char* kLimitReached = "the system's limit of file watches (fs.inotify.max_user_watches) is reached";

struct Started {
  bool ok = false;
  AppError error = AppError::io_text("");
};

// On the loop thread: the monitor reports in the loop's context.
Started start_on_loop(const AppHandle& app, const std::string& key, const std::string& target, bool folder) {
  auto watched = app.state<SharedWatchedPaths>();
  {
    auto guard = watched->lock();
    if (guard->by_key.count(key)) return {true};
    if (guard->by_key.size() >= kMaxWatchedPaths) return {false, AppError::io_text("too many watched paths")};
  }
  g_autoptr(GFile) file = g_file_new_for_path(key.c_str());
  g_autoptr(GError) failure = nullptr;
  g_main_context_push_thread_default(app.loop_context());
  GFileMonitor* monitor = folder ? g_file_monitor_directory(file, G_FILE_MONITOR_NONE, nullptr, &failure)
                                 : g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, &failure);
  g_main_context_pop_thread_default(app.loop_context());
  if (!monitor) return {false, AppError::io_text(failure ? failure->message : "the path cannot be watched")};
  auto* listener = new Listener{app.core(), key, folder};
  unsigned long handler = g_signal_connect_data(
      monitor, "changed", G_CALLBACK(on_changed), listener,
      [](gpointer data, GClosure*) { delete static_cast<Listener*>(data); }, GConnectFlags(0));
  auto watch = std::make_shared<PathWatch>(monitor, handler, target);
  watched->lock()->by_key.emplace(key, std::move(watch));
  return {true};
}

// True when the path, or another whose folder the system watches already, is followed: neither
// needs a watch of its own.
bool already_watched(const AppHandle& app, const std::string& key, const std::string& target) {
  auto guard = app.state<SharedWatchedPaths>()->lock();
  if (guard->by_key.count(key)) return true;
  for (const auto& [other, watch] : guard->by_key)
    if (watch->target() == target) return true;
  return false;
}

// Once per run: the page falls back to looking at such files itself, which the user should know.
void log_limit_reached(const AppHandle& app) {
  {
    auto guard = app.state<SharedWatchedPaths>()->lock();
    if (std::exchange(guard->limit_logged, true)) return;
  }
  const std::string message = std::string("File watches: ") + kLimitReached +
                              "; open files beyond it are checked when the window gets the focus and before each save";
  spdlog::warn("{}", message);
  add_log_and_emit(app, "WARN", "fs", message);
}

}  // namespace

PathWatch::~PathWatch() {
  g_signal_handler_disconnect(monitor_, handler_);
  g_file_monitor_cancel(monitor_);
  g_object_unref(monitor_);
}

Result<std::string, AppError> watch_key(const std::string& path) {
  if (path.empty()) return AppError::invalid_argument("the path to watch is empty");
  if (path.front() != '/') return AppError::invalid_argument("the path to watch is not absolute: " + path);
  return lexical_path(path);
}

Result<std::string, AppError> watch_path(const AppHandle& app, const std::string& path) {
  auto key = watch_key(path);
  if (!key) return key;
  // Looked at here, off the loop: a path on a slow mount holds only this task.
  struct stat st {};
  const bool folder = ::stat(key->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // The folder the system watches: a file's monitor follows its folder, so a rename over it is seen.
  const std::string target = folder ? *key : std::filesystem::path(*key).parent_path().string();
  if (!already_watched(app, *key, target)) {
    int refused = probe_system_watch(target);
    if (refused == ENOSPC || refused == ENOMEM) {
      log_limit_reached(app);
      return AppError::io_text(kLimitReached);
    }
  }
  auto outcome = std::make_shared<Started>();
  // A late run (after the wait gave up) writes into its own copy of the outcome.
  bool ran =
      on_loop(app, [app, key = *key, target, folder, outcome] { *outcome = start_on_loop(app, key, target, folder); });
  if (!ran) return AppError::io_text("the event loop did not answer");
  if (!outcome->ok) return outcome->error;
  return key;
}

Result<Unit, AppError> unwatch_path(const AppHandle& app, const std::string& path) {
  auto key = watch_key(path);
  if (!key) return key.error();
  on_loop(app, [app, key = *key] {
    std::shared_ptr<PathWatch> gone;
    {
      auto guard = app.state<SharedWatchedPaths>()->lock();
      auto it = guard->by_key.find(key);
      if (it == guard->by_key.end()) return;
      gone = std::move(it->second);
      guard->by_key.erase(it);
    }
    // Released outside the lock: the monitor is cancelled and freed here, on the loop.
  });
  return Unit{};
}

}  // namespace velto::fs_watch
