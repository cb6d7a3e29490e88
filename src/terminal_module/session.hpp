#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "ipc/result.hpp"
#include "platform/pty.hpp"
#include "shell/app_handle.hpp"
#include "shell/state_manager.hpp"
#include "terminal_module/output_gate.hpp"
#include "terminal_module/pending_input.hpp"

namespace velto::terminal {

// What a session's own lock guards.
struct SessionIo {
  platform::PtyMaster master;
  PendingInput input;
  std::shared_ptr<platform::PtyChild> child;
  // Set by the first resize: the web UI's emulator is attached and answers cursor queries itself.
  bool emulator_attached = false;
};

// One shell in a pty, shared between the session table and whoever has looked it up.
// Releasing the last reference closes the pty (and ends the shell if nobody else holds it).
struct TerminalSession final : TerminalEntry {
  TerminalSession(std::string session_id, std::string session_title, SessionIo parts)
      : TerminalEntry(std::move(session_id), std::move(session_title)), io(std::move(parts)) {}
  ~TerminalSession() override { gate->open(); }

  shell::Mutexed<SessionIo> io;
  // Held by the reader thread too; it has its own lock, so pausing never waits for a write.
  const std::shared_ptr<OutputGate> gate = std::make_shared<OutputGate>();
};

// The session an entry of the state's table is: only this module adds entries, each a session.
inline std::shared_ptr<TerminalSession> session_of(std::shared_ptr<TerminalEntry> entry) {
  return std::static_pointer_cast<TerminalSession>(std::move(entry));
}

// Looks a session up under the state lock and releases the lock before returning, so the caller
// may then lock the session (state lock before session lock, never both the other way round).
std::shared_ptr<TerminalSession> find_session(SharedAppState& state, const std::string& id);

// Sends `data` into the session's pty without waiting, after whatever input waits already; the
// caller holds the session's lock. What the pty does not take now goes out from the event loop,
// in order, once the program reads again.
Result<Unit, std::string> send_input(const AppHandle& app, const std::shared_ptr<TerminalSession>& session,
                                     SessionIo& io, std::string_view data);

// Sends one diagnostic line as the event `terminal:log`.
void emit_terminal_log(const AppHandle& app, std::string message);

}  // namespace velto::terminal
