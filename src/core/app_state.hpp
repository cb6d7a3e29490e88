#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/log_store.hpp"
#include "core/recent.hpp"
#include "core/settings.hpp"
#include "ipc/json.hpp"
#include "shell/state_manager.hpp"

namespace velto {

namespace terminal {
struct TerminalSession;  // defined by the terminal module
}
namespace fs_watch {
class PathWatch;  // defined by the file module
}

// Everything the commands change, behind one plain mutex (see SharedAppState).
// Lock order: this state before any terminal session's own lock.
struct AppState {
  AppSettings settings = default_settings();
  std::vector<RecentFile> recent_files;  // most recent first
  std::size_t recent_files_limit = 50;
  std::map<std::string, std::shared_ptr<terminal::TerminalSession>> terminal_sessions;
  LogManager log_store{1000};
  // Paths the page follows (its open files), by their normal spelling; added and dropped on the event loop.
  std::map<std::string, std::shared_ptr<fs_watch::PathWatch>> watchers;
  bool watch_limit_logged = false;  // the system's limit of watches has been reported
};

using SharedAppState = shell::Mutexed<AppState>;

class AppHandle;

// Adds an entry under the lock, then emits `log-added` after releasing it.
void add_log_and_emit(const AppHandle& app, std::string level, std::string source, std::string message);

}  // namespace velto
