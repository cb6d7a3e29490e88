#pragma once
// How the window closes: the window manager's close, SIGINT and SIGTERM go to the page first once
// it listens for close requests (it saves its tabs, then closes the window through its own close
// command), and only once the page has taken every key typed before them (see InputHold).
#include <functional>
#include <memory>
#include <string_view>

#include "close_guard.hpp"
#include "counted_signals.hpp"
#include "input_hold.hpp"
#include "ipc/payload.hpp"
#include "shell/app_handle.hpp"

typedef struct _GtkWindow GtkWindow;

namespace velto::gtk {

class WindowClosing {
 public:
  WindowClosing(AppHandle app, InputHold& input);
  ~WindowClosing();
  WindowClosing(const WindowClosing&) = delete;
  WindowClosing& operator=(const WindowClosing&) = delete;

  void attach(GtkWindow* window) { window_ = window; }
  // The window's delete-event: false lets it close now, true keeps it while the page decides.
  bool delete_requested();
  // The page's close command: it has saved what it holds, so this close goes through.
  void close_by_page();
  // A close waits for the held input, or a signal's close for the keys to stop coming.
  bool waiting() const { return close_waits_ || quiet_source_ != 0; }
  // Called first on each SIGINT or SIGTERM.
  void set_on_signal(std::function<void()> on_signal) { on_signal_ = std::move(on_signal); }
  // A command of the page: subscribing to close requests (or dropping the subscription).
  void observe_call(std::string_view command, const Payload& payload);
  // The page is (re)loading or its process went: it answers no close request.
  void page_gone() { guard_.page_gone(); }
  // SIGINT and SIGTERM close the window while the main loop runs; from start_signals to stop_signals.
  void start_signals();
  void stop_signals();
  // The window is being destroyed.
  void window_gone();

  // Steps of the signal close (public for the C callbacks).
  void signal_received();
  bool close_when_keys_quiet();

 private:
  void input_released();
  void request_close();

  AppHandle app_;
  InputHold& input_;
  GtkWindow* window_ = nullptr;
  std::function<void()> on_signal_;
  CloseGuard guard_;
  // A close request waits for the held input to go first.
  bool close_waits_ = false;
  std::unique_ptr<CountedSignals> signals_;
  unsigned quiet_source_ = 0;
};

}  // namespace velto::gtk
