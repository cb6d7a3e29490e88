#pragma once
// The five session commands. Each returns the envelope's JSON text.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "ipc/result.hpp"
#include "shell/app_handle.hpp"

namespace velto::terminal {

struct CreateTerminalArgs {
  std::string cwd;
  std::string shell = "cmd.exe";  // the terminal module maps it to the user's shell
  std::optional<std::string> title;
  std::uint16_t cols = 120;
  std::uint16_t rows = 30;
  std::optional<std::map<std::string, std::string>> env;
};

struct WriteTerminalArgs {
  std::string id;
  std::string data;
};

struct ResizeTerminalArgs {
  std::string id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

// The arguments of the commands that name only a session: close, pause, resume.
struct TerminalIdArgs {
  std::string id;
};

// A session's reader thread waits, reads into a buffer on the heap and hands the text on: a small
// stack is plenty, and a hundred sessions then reserve a few megabytes, not most of a gigabyte.
inline constexpr std::size_t kReaderStackBytes = 256 * 1024;

// How create_terminal starts a reader thread: on a kReaderStackBytes stack. The error is the
// system's reason; a test replaces it to see a start that fails.
using ReaderThreadStart = Result<Unit, std::string> (*)(std::function<void()> body);
Result<Unit, std::string> start_on_small_stack(std::function<void()> body);
extern ReaderThreadStart start_reader_thread;

// Fails when the session's output cannot be read (no reader thread starts): the shell is then
// ended and nothing of the session is left.
std::string create_terminal(const AppHandle& app, const CreateTerminalArgs& args);
std::string list_terminals(const AppHandle& app);
std::string write_terminal(const AppHandle& app, const WriteTerminalArgs& args);
std::string resize_terminal(const AppHandle& app, const ResizeTerminalArgs& args);
std::string close_terminal(const AppHandle& app, const TerminalIdArgs& args);
// Holds the session's reader back (`paused`) or lets it read on; the web UI pauses while its
// emulator has more output waiting than it wants to hold.
std::string pause_terminal_output(const AppHandle& app, const TerminalIdArgs& args, bool paused);
// Only the page pauses, and it may never resume: once it stops listening to a session's output
// (or its document goes, a reload after a crashed web process), the session reads on.
void resume_with_the_page(const AppHandle& app);

}  // namespace velto::terminal
