#include "window_events.hpp"

#include <gtk/gtk.h>

#include "window_frame.hpp"

namespace velto::gtk {

WindowEvents::WindowEvents(AppHandle app, GtkWindow* window, WindowFrame& frame)
    : app_(std::move(app)), window_(window), frame_(frame) {
  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer self) -> gboolean {
                     static_cast<WindowEvents*>(self)->configured(event->width, event->height);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                     static_cast<WindowEvents*>(self)->state_changed(event->new_window_state);
                     return FALSE;
                   }),
                   this);
  auto focus = +[](GtkWidget*, GdkEventFocus* event, gpointer self) -> gboolean {
    static_cast<WindowEvents*>(self)->focus_changed(event->in != 0);
    return FALSE;
  };
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(focus), this);
}

void WindowEvents::configured(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  app_.emit("window:resized", Json{{"width", width * scale}, {"height", height * scale}});
}

void WindowEvents::state_changed(unsigned state) {
  maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  bool whole_screen = maximized_ || (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  frame_.set_resizable_edges(!whole_screen);
}

void WindowEvents::focus_changed(bool in) { app_.emit("window:focus-changed", Json(in)); }

}  // namespace velto::gtk
