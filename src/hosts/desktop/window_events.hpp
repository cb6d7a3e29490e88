#pragma once
// What the window tells the page of itself: its size (`window:resized`, in device pixels, once per
// change), its focus (`window:focus-changed`), and whether it is maximised, which also takes the
// frame's resizing edges away while it fills the screen.
#include "shell/app_handle.hpp"

typedef struct _GtkWindow GtkWindow;

namespace velto::gtk {

class WindowFrame;

class WindowEvents {
 public:
  // Connects the window's configure, state and focus signals; both outlive this.
  WindowEvents(AppHandle app, GtkWindow* window, WindowFrame& frame);
  WindowEvents(const WindowEvents&) = delete;
  WindowEvents& operator=(const WindowEvents&) = delete;

  bool maximized() const { return maximized_; }

  // Signal handlers (public for the C callbacks).
  void configured(int width, int height);
  void state_changed(unsigned state);  // GdkWindowState flags
  void focus_changed(bool in);

 private:
  AppHandle app_;
  GtkWindow* window_;
  WindowFrame& frame_;
  bool maximized_ = false;
  int width_ = 0, height_ = 0;
};

}  // namespace velto::gtk
