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

// A terminal session as the shared state holds it: its id and title, which any module may read
// (the bridge lists them). The terminal module's session extends it with the pty and the reader.
struct TerminalEntry {
  TerminalEntry(std::string entry_id, std::string entry_title)
      : id(std::move(entry_id)), title(std::move(entry_title)) {}
  TerminalEntry(const TerminalEntry&) = delete;
  TerminalEntry& operator=(const TerminalEntry&) = delete;
  virtual ~TerminalEntry() = default;

  const std::string id;
  const std::string title;
};

// Everything the commands change, behind one plain mutex (see SharedAppState).
// Lock order: this state before any terminal session's own lock.
struct AppState {
  AppSettings settings = default_settings();
  std::vector<RecentFile> recent_files;  // most recent first
  std::size_t recent_files_limit = 50;
  std::map<std::string, std::shared_ptr<TerminalEntry>> terminal_sessions;
  LogManager log_store{1000};
};

using SharedAppState = shell::Mutexed<AppState>;

class AppHandle;

// Adds an entry under the lock, then emits `log-added` after releasing it.
void add_log_and_emit(const AppHandle& app, std::string level, std::string source, std::string message);

}  // namespace velto
