#include "terminal_module/reader.hpp"

#include <vector>

#include "ipc/app_error.hpp"
#include "ipc/debug_text.hpp"
#include "terminal_module/output_text.hpp"
#include "terminal_module/session.hpp"

namespace velto::terminal {
namespace {

constexpr std::string_view kCursorQuery = "\x1b[6n";
constexpr std::string_view kCursorAnswer = "\x1b[1;1R";  // row 1, column 1
constexpr std::chrono::milliseconds kExitCheckWhilePaused{200};

// Once the emulator is attached it answers itself; a second answer would reach the shell as input.
void answer_cursor_query(const AppHandle& app, const std::string& id, SharedAppState& state) {
  auto session = find_session(state, id);
  if (!session) return;
  bool answering = false;
  {
    auto io = session->io.lock();
    if (!io->emulator_attached) {
      answering = true;
      (void)send_input(app, session, *io, kCursorAnswer);
    }
  }
  if (answering) emit_terminal_log(app, "DSR query detected, sending cursor position response");
}

}  // namespace

void terminal_reader_loop(AppHandle app, std::string id, platform::PtyOutput output,
                          std::shared_ptr<SharedAppState> state, std::shared_ptr<OutputGate> gate) {
  const std::string data_event = "terminal:" + id + ":data";
  emit_terminal_log(app, "reader thread started: id=" + id);
  std::vector<char> buffer(kReadSize);
  std::uint64_t total = 0;
  Utf8ChunkDecoder decoder;
  while (true) {
    // While paused the program's end is still seen: it is reaped, not left a zombie until the
    // page reads on (its last output and the exit event follow then).
    while (!gate->wait_open_for(kExitCheckWhilePaused)) output.reap_if_ended();
    platform::ReadOutcome got = output.read(buffer.data(), buffer.size());
    if (got.error != 0) {
      emit_terminal_log(app, "reader error: " + os_error_text(got.error));
      break;
    }
    if (got.bytes == 0) {
      if (std::string tail = decoder.finish(); !tail.empty()) app.emit(data_event, Json(std::move(tail)));
      emit_terminal_log(app, "reader EOF: id=" + id + ", total=" + std::to_string(total));
      break;
    }
    total += got.bytes;
    std::string text = decoder.decode(std::string_view(buffer.data(), got.bytes));
    emit_terminal_log(app, "reader " + std::to_string(got.bytes) + " bytes, total=" + std::to_string(total) +
                               ", preview=" + debug_quoted(text, 80));
    bool query = text.find(kCursorQuery) != std::string::npos;
    // A chunk that holds only the start of a character has no text yet; it goes with the next one.
    if (!text.empty()) app.emit(data_event, Json(std::move(text)));
    if (query) answer_cursor_query(app, id, *state);
  }
  app.emit("terminal:" + id + ":exit", Json(0));
}

}  // namespace velto::terminal
