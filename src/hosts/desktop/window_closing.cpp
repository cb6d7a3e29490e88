#include "window_closing.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

namespace velto::gtk {
namespace {

// How long no key may have come before a signal's close goes on.
constexpr gint64 kKeyQuietUs = 250 * 1000;
// How often the signal's close looks again meanwhile.
constexpr guint kQuietLookMs = 50;

}  // namespace

WindowClosing::WindowClosing(AppHandle app, InputHold& input) : app_(std::move(app)), input_(input) {
  input_.set_released([this] { input_released(); });
}

WindowClosing::~WindowClosing() {
  input_.set_released(nullptr);
  stop_signals();
  if (quiet_source_) g_source_remove(quiet_source_);
}

// True keeps the window: the page is asked and closes it itself once its edits are saved. The
// question goes once the page has taken every key typed before it, so the save holds them.
bool WindowClosing::delete_requested() {
  if (guard_.admits_close()) return false;
  if (input_.settled()) {
    app_.emit("window:close-requested", Json(nullptr));
  } else {
    close_waits_ = true;
    input_.wait_for_keys();
  }
  return true;
}

void WindowClosing::close_by_page() {
  guard_.approve();
  request_close();
}

// The window manager's close as the host itself asks for it. Not through a delete event: while a
// modal dialog (the folder chooser) holds the grab, GTK drops the event and the close never comes.
void WindowClosing::request_close() {
  if (window_ && !delete_requested()) gtk_widget_destroy(GTK_WIDGET(window_));
}

void WindowClosing::observe_call(std::string_view command, const Payload& payload) {
  bool listen = command == "plugin:event|listen", unlisten = command == "plugin:event|unlisten";
  if (!(listen || unlisten) || !payload.value.is_object()) return;
  auto event = payload.value.find("event");
  if (event == payload.value.end() || *event != "window:close-requested") return;
  if (listen)
    guard_.page_listens();
  else
    guard_.page_gone();
}

// Interrupted from the terminal or ended by the desktop session: close as the window manager's
// close would (the page saves first), exit code 0. Keys typed just before the signal may still
// be on their way through a busy display server: the close waits until none has come for a
// moment, so they reach the view first. A second signal closes at once.
void WindowClosing::start_signals() {
  signals_ = std::make_unique<CountedSignals>(std::vector<int>{SIGINT, SIGTERM}, [this] { signal_received(); });
}

void WindowClosing::stop_signals() { signals_.reset(); }

void WindowClosing::signal_received() {
  if (on_signal_) on_signal_();
  guard_.signal_received();
  if (!window_) return;
  if (guard_.admits_close()) {
    request_close();
  } else if (!quiet_source_) {
    quiet_source_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT_IDLE, kQuietLookMs,
        [](gpointer self) -> gboolean { return static_cast<WindowClosing*>(self)->close_when_keys_quiet(); }, this,
        nullptr);
  }
}

bool WindowClosing::close_when_keys_quiet() {
  if (window_) {
    // Whatever the display server has for us is read before the next look.
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(window_)));
    if (g_get_monotonic_time() - input_.last_key_us() < kKeyQuietUs) return G_SOURCE_CONTINUE;
    request_close();
  }
  quiet_source_ = 0;
  return G_SOURCE_REMOVE;
}

// A close that waited for the held input goes on now.
void WindowClosing::input_released() {
  if (!close_waits_ || !window_) return;
  close_waits_ = false;
  if (guard_.admits_close())
    request_close();
  else
    app_.emit("window:close-requested", Json(nullptr));
}

void WindowClosing::window_gone() {
  if (quiet_source_) g_source_remove(quiet_source_);
  quiet_source_ = 0;
  close_waits_ = false;
  window_ = nullptr;
}

}  // namespace velto::gtk
