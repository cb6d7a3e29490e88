#pragma once
// Files and folders followed for the page: GLib's file monitor on each, and an event to the page
// whenever one changes, so an open tab can show its file as it is now without polling.
#include <map>
#include <memory>
#include <string>

#include "shell/app_handle.hpp"
#include "shell/state_manager.hpp"

typedef struct _GFileMonitor GFileMonitor;

namespace velto::fs_watch {

// Payload {"path"}: the watched file that changed, or the entry of a watched folder.
inline constexpr const char* kFileChangedEvent = "fs:file-changed";

// More would only exhaust the system's watches; the page asks for its open files.
inline constexpr std::size_t kMaxWatchedPaths = 4096;

// One monitor; created, signalled and released on the event-loop thread.
class PathWatch {
 public:
  PathWatch(GFileMonitor* monitor, unsigned long handler) : monitor_(monitor), handler_(handler) {}
  ~PathWatch();
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

 private:
  GFileMonitor* monitor_;
  unsigned long handler_;
};

// The paths the page follows (its open files), by the path it gave; added and dropped on the
// event loop. A state of its own, registered with the application's states.
struct WatchedPaths {
  std::map<std::string, std::shared_ptr<PathWatch>> by_path;
};
using SharedWatchedPaths = shell::Mutexed<WatchedPaths>;

// Starts following the path (once however often asked); false with the reason when it cannot.
// Runs the monitor's set-up on the event loop and waits for it, so a change after the answer is seen.
bool watch_path(const AppHandle& app, const std::string& path, std::string& error);
// Stops following it; a path that is not followed is no error.
void unwatch_path(const AppHandle& app, const std::string& path);

}  // namespace velto::fs_watch
