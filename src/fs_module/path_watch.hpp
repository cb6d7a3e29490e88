#pragma once
// Files and folders followed for the page: GLib's file monitor on each, and an event to the page
// whenever one changes, so an open tab can show its file as it is now without polling.
#include <map>
#include <memory>
#include <string>

#include "ipc/app_error.hpp"
#include "ipc/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/state_manager.hpp"

typedef struct _GFileMonitor GFileMonitor;

namespace velto::fs_watch {

// Payload {"path"}: the watched file that changed, or the entry of a watched folder, spelt as
// watch_key() spells the watched path.
inline constexpr const char* kFileChangedEvent = "fs:file-changed";

// More would only exhaust the system's watches; the page asks for its open files.
inline constexpr std::size_t kMaxWatchedPaths = 4096;

// One monitor; created, signalled and released on the event-loop thread. `target` is the folder
// the system watches for it (the path itself, or a file's folder).
class PathWatch {
 public:
  PathWatch(GFileMonitor* monitor, unsigned long handler, std::string target)
      : monitor_(monitor), handler_(handler), target_(std::move(target)) {}
  ~PathWatch();
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;
  const std::string& target() const { return target_; }

 private:
  GFileMonitor* monitor_;
  unsigned long handler_;
  std::string target_;
};

// The paths the page follows (its open files), by their normal spelling; added and dropped on
// the event loop. A state of its own, registered with the application's states.
struct WatchedPaths {
  std::map<std::string, std::shared_ptr<PathWatch>> by_key;
  bool limit_logged = false;  // the system's limit of watches has been reported
};
using SharedWatchedPaths = shell::Mutexed<WatchedPaths>;

// The one spelling a path is watched under: repeated and trailing slashes, "." and ".." resolved
// in the text; an empty or relative path is refused.
Result<std::string, AppError> watch_key(const std::string& path);

// Starts following the path (once however it is spelt or often asked) and answers its key; an
// error when it cannot, among them the system's limit of watches (logged once). Runs the
// monitor's set-up on the event loop and waits for it, so a change after the answer is seen.
Result<std::string, AppError> watch_path(const AppHandle& app, const std::string& path);
// Stops following it; a path that is not followed is no error.
Result<Unit, AppError> unwatch_path(const AppHandle& app, const std::string& path);

}  // namespace velto::fs_watch
