#include "core/app_state.hpp"

#include "shell/app_handle.hpp"

namespace velto {

void add_log_and_emit(const AppHandle& app, std::string level, std::string source, std::string message) {
  auto state = app.state<SharedAppState>();
  if (!state) return;
  LogEntry entry;
  {
    auto guard = state->lock();
    entry = guard->log_store.add_log_entry(std::move(level), std::move(source), std::move(message));
  }
  app.emit("log-added", serialize_log_entry(entry));
}

}  // namespace velto
