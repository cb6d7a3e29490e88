#pragma once
#include <memory>
#include <string>

#include "core/app_state.hpp"
#include "platform/pty.hpp"
#include "shell/app_handle.hpp"
#include "terminal_module/output_gate.hpp"

namespace velto::terminal {

// The bytes of one read, and so the most one output event carries.
inline constexpr std::size_t kReadSize = 4096;

// The body of a session's reader thread: reads the pty's output until it ends and sends it as
// `terminal:<id>:data` events, then `terminal:<id>:exit`. Answers a cursor-position query on the
// session's behalf until the web UI's emulator is attached. Waits before each read while `gate`
// is paused.
void terminal_reader_loop(AppHandle app, std::string id, platform::PtyOutput output,
                          std::shared_ptr<SharedAppState> state, std::shared_ptr<OutputGate> gate);

}  // namespace velto::terminal
