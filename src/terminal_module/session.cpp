#include "terminal_module/session.hpp"

namespace velto::terminal {

std::shared_ptr<TerminalSession> find_session(SharedAppState& state, const std::string& id) {
  auto guard = state.lock();
  auto it = guard->terminal_sessions.find(id);
  if (it == guard->terminal_sessions.end()) return nullptr;
  return it->second;
}

void emit_terminal_log(const AppHandle& app, std::string message) {
  app.emit("terminal:log", Json(std::move(message)));
}

}  // namespace velto::terminal
