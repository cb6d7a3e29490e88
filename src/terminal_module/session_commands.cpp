#include "terminal_module/session_commands.hpp"

#include <spdlog/spdlog.h>

#include <memory>

#include "core/app_state.hpp"
#include "ipc/app_error.hpp"
#include "ipc/envelope.hpp"
#include "platform/threads.hpp"
#include "terminal_module/reader.hpp"
#include "terminal_module/session.hpp"
#include "terminal_module/session_id.hpp"
#include "terminal_module/shell_program.hpp"

namespace velto::terminal {

Result<Unit, std::string> start_on_small_stack(std::function<void()> body) {
  return platform::start_detached_thread(std::move(body), kReaderStackBytes);
}

ReaderThreadStart start_reader_thread = &start_on_small_stack;

namespace {

constexpr std::string_view kTerminalError = "TERMINAL_ERROR";

std::string spawn_failure(const std::string& reason) {
  return fault_response(kTerminalError, Fault(errors::TerminalSpawnFailed, {{"reason", reason}}));
}

std::string not_found(const std::string& id) {
  return fault_response("NOT_FOUND", Fault(errors::TerminalNotFound, {{"id", id}}));
}

Json terminal_info(const std::string& id, const std::string& title, const std::string& shell) {
  return Json{{"id", id}, {"title", title}, {"shell", shell}};
}

Result<Unit, std::string> start_reader(const AppHandle& app, const std::string& id, platform::PtyOutput output,
                                       std::shared_ptr<SharedAppState> state, std::shared_ptr<OutputGate> gate) {
  // Held through a pointer: the thread's body must be copyable, the reader is not.
  auto reader = std::make_shared<platform::PtyOutput>(std::move(output));
  auto body = [app, id, reader, state = std::move(state), gate = std::move(gate)]() mutable {
    try {
      terminal_reader_loop(app, id, std::move(*reader), state, std::move(gate));
    } catch (const std::exception& e) {
      spdlog::error("terminal reader {} stopped: {}", id, e.what());
    }
  };
  auto started = start_reader_thread(std::move(body));
  if (!started) spdlog::error("cannot start the terminal reader for {}: {}", id, started.error());
  return started;
}

// Takes a session whose output nobody reads out of the table again and ends its shell; the pty
// closes with the last reference.
void discard_session(SharedAppState& state, const std::string& id) {
  std::shared_ptr<TerminalSession> session;
  {
    auto guard = state.lock();
    auto it = guard->terminal_sessions.find(id);
    if (it == guard->terminal_sessions.end()) return;
    session = session_of(std::move(it->second));
    guard->terminal_sessions.erase(it);
  }
  session->gate->open();
  auto io = session->io.lock();
  if (io->child) io->child->terminate();
}

}  // namespace

std::string create_terminal(const AppHandle& app, const CreateTerminalArgs& args) {
  std::string id = new_session_id();

  auto pair = platform::open_pty({args.rows, args.cols});
  if (!pair) return fault_response(kTerminalError, Fault(errors::TerminalPtyFailed, {{"reason", pair.error()}}));
  // Taken before the shell starts: a session nobody can type into is no session, and failing
  // here leaves no shell to end.
  auto writer = pair->master.clone_writer();
  if (!writer) return fault_response(kTerminalError, Fault(errors::TerminalWriterFailed, {{"reason", writer.error()}}));

  auto env = shell_environment(args.env.value_or(std::map<std::string, std::string>{}));
  if (!env) return spawn_failure(env.error());
  auto state = app.state<SharedAppState>();
  std::string preferred = state->lock()->settings.terminal.default_shell;
  auto program = choose_shell_program(args.shell, preferred, search_path_of(env.value()), args.cwd);
  if (!program) return spawn_failure(program.error());
  std::string title = args.title.value_or("Terminal " + program->name);

  platform::ProcessSpec spec{program->path, {program->path}, args.cwd, std::move(env.value())};
  auto child = platform::spawn_on_pty(pair->slave, spec);
  if (!child) return spawn_failure(child.error());
  pair->slave.reset();  // only the shell holds the slave side now, so its end is the end of output

  // Failing here drops the only reference to the child, which ends and reaps the shell.
  auto reader = pair->master.clone_reader(child.value());
  if (!reader) return fault_response(kTerminalError, Fault(errors::TerminalReaderFailed, {{"reason", reader.error()}}));
  app.emit(
      "terminal:" + id + ":status",
      Json{{"reader_available", true}, {"writer_available", true}, {"pty_created", true}, {"child_spawned", true}});

  SessionIo io{std::move(pair->master), PendingInput(std::move(writer.value())), child.value()};
  auto session = std::make_shared<TerminalSession>(id, title, std::move(io));
  std::shared_ptr<OutputGate> gate = session->gate;
  {
    auto guard = state->lock();
    guard->terminal_sessions[id] = session;
  }
  session.reset();

  // A session whose output nobody reads is no session: the call fails and leaves nothing behind.
  if (auto started = start_reader(app, id, std::move(reader.value()), state, std::move(gate)); !started) {
    discard_session(*state, id);
    return fault_response(kTerminalError, Fault(errors::TerminalReaderNotStarted, {{"reason", started.error()}}));
  }
  return success_response(terminal_info(id, title, program->path));
}

std::string list_terminals(const AppHandle& app) {
  Json list = Json::array();
  auto state = app.state<SharedAppState>();
  {
    auto guard = state->lock();
    for (const auto& [id, entry] : guard->terminal_sessions) {
      auto io = session_of(entry)->io.lock();
      list.push_back(terminal_info(id, entry->title, ""));
    }
  }
  return success_response(list);
}

std::string write_terminal(const AppHandle& app, const WriteTerminalArgs& args) {
  auto session = find_session(*app.state<SharedAppState>(), args.id);
  if (!session) {
    emit_terminal_log(app, "write_terminal: session not found: id=" + args.id);
    return not_found(args.id);
  }
  auto io = session->io.lock();
  // The count only: what is typed (a password at a sudo prompt too) stays out of the diagnostics.
  emit_terminal_log(app, "write_terminal: writing " + std::to_string(args.data.size()) + " bytes to id=" + args.id);
  // Never waits for the program to read: the event loop must stay free.
  auto written = send_input(app, session, *io, args.data);
  if (!written) {
    const std::string& err = written.error();
    emit_terminal_log(app, "write_terminal: write error: id=" + args.id + ", err=" + err);
    return fault_response(kTerminalError, Fault(errors::TerminalWriteFailed, {{"reason", err}}));
  }
  emit_terminal_log(app, "write_terminal: success id=" + args.id);
  return success_response(true);
}

std::string resize_terminal(const AppHandle& app, const ResizeTerminalArgs& args) {
  auto session = find_session(*app.state<SharedAppState>(), args.id);
  if (!session) return not_found(args.id);
  auto io = session->io.lock();
  io->emulator_attached = true;
  auto resized = io->master.resize({args.rows, args.cols});
  if (!resized)
    return fault_response(kTerminalError, Fault(errors::TerminalResizeFailed, {{"reason", resized.error()}}));
  return success_response(true);
}

std::string pause_terminal_output(const AppHandle& app, const TerminalIdArgs& args, bool paused) {
  auto session = find_session(*app.state<SharedAppState>(), args.id);
  if (!session) return not_found(args.id);
  if (paused)
    session->gate->pause();
  else
    session->gate->resume();
  return success_response(true);
}

void resume_with_the_page(const AppHandle& app) {
  std::weak_ptr<SharedAppState> weak = app.state<SharedAppState>();
  app.on_page_release([weak](const std::string& event) {
    auto state = weak.lock();
    if (!state) return;
    // "terminal:<id>:data", or "" for the whole page.
    constexpr std::string_view kPrefix = "terminal:", kData = ":data";
    std::string id;
    if (!event.empty()) {
      if (event.size() <= kPrefix.size() + kData.size() || !event.starts_with(kPrefix) || !event.ends_with(kData))
        return;
      id = event.substr(kPrefix.size(), event.size() - kPrefix.size() - kData.size());
    }
    auto guard = state->lock();
    for (const auto& [session_id, entry] : guard->terminal_sessions)
      if (id.empty() || session_id == id) session_of(entry)->gate->resume();
  });
}

std::string close_terminal(const AppHandle& app, const TerminalIdArgs& args) {
  auto state = app.state<SharedAppState>();
  {
    auto guard = state->lock();
    auto it = guard->terminal_sessions.find(args.id);
    if (it != guard->terminal_sessions.end()) {
      std::shared_ptr<TerminalSession> session = session_of(std::move(it->second));
      guard->terminal_sessions.erase(it);
      session->gate->open();  // a paused reader must still see the end of output
      {
        auto io = session->io.lock();
        if (io->child) io->child->terminate();
      }
      // Dropping the table's reference closes the master; the reader then finishes.
    }
  }
  return success_response(true);
}

}  // namespace velto::terminal
