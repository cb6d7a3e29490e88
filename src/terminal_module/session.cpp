#include "terminal_module/session.hpp"

#include <glib-unix.h>

namespace velto::terminal {
namespace {

struct WatchData {
  AppHandle app;
  std::weak_ptr<TerminalSession> session;
};

gboolean on_writable(gint /*fd*/, GIOCondition condition, gpointer data) {
  auto* watch = static_cast<WatchData*>(data);
  auto session = watch->session.lock();
  if (!session) return G_SOURCE_REMOVE;
  std::string failure;
  {
    auto io = session->io.lock();
    auto drained = io->input.drain();
    if (!drained) {
      failure = std::move(drained.error());
    } else if (io->input.waiting() > 0) {
      if (!(condition & (G_IO_HUP | G_IO_ERR))) return G_SOURCE_CONTINUE;
      // Nobody holds the terminal's other side any more: what waits can never be read.
      io->input.discard();
      failure = "the terminal has hung up";
    }
    io->input.unwatch();
  }
  if (!failure.empty())
    emit_terminal_log(watch->app, "write_terminal: write error: id=" + session->id + ", err=" + failure);
  return G_SOURCE_REMOVE;
}

AttachedSource watch_writable(const AppHandle& app, const std::shared_ptr<TerminalSession>& session, int fd) {
  GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP));
  g_source_set_callback(source, G_SOURCE_FUNC(on_writable), new WatchData{app, session},
                        [](gpointer data) { delete static_cast<WatchData*>(data); });
  g_source_attach(source, app.loop_context());
  return AttachedSource(source);
}

}  // namespace

std::shared_ptr<TerminalSession> find_session(SharedAppState& state, const std::string& id) {
  auto guard = state.lock();
  auto it = guard->terminal_sessions.find(id);
  if (it == guard->terminal_sessions.end()) return nullptr;
  return session_of(it->second);
}

Result<Unit, std::string> send_input(const AppHandle& app, const std::shared_ptr<TerminalSession>& session,
                                     SessionIo& io, std::string_view data) {
  auto sent = io.input.push(data);
  if (sent && io.input.waiting() > 0 && !io.input.watched())
    io.input.watch(watch_writable(app, session, io.input.fd()));
  return sent;
}

void emit_terminal_log(const AppHandle& app, std::string message) {
  app.emit("terminal:log", Json(std::move(message)));
}

}  // namespace velto::terminal
