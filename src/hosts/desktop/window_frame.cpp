#include "window_frame.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace velto::gtk {
namespace {

const char* cursor_name(Edge edge) {
  static const char* names[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                "e-resize",  "sw-resize", "s-resize",  "se-resize"};
  return names[static_cast<int>(edge)];
}

GtkWidget* make_band(GtkAlign halign, GtkAlign valign, bool horizontal) {
  GtkWidget* band = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(band), FALSE);
  gtk_widget_set_halign(band, halign);
  gtk_widget_set_valign(band, valign);
  if (horizontal)
    gtk_widget_set_size_request(band, -1, kResizeBorder);
  else
    gtk_widget_set_size_request(band, kResizeBorder, -1);
  gtk_widget_add_events(band, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK);
  return band;
}

}  // namespace

std::optional<Edge> resize_edge_at(int x, int y, int width, int height, int border, int corner) {
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  bool left = x < border, right = x >= width - border, top = y < border, bottom = y >= height - border;
  if (!left && !right && !top && !bottom) return std::nullopt;
  // Near a corner along either edge, the corner wins: it is the handle people aim for.
  bool near_left = x < corner, near_right = x >= width - corner;
  bool near_top = y < corner, near_bottom = y >= height - corner;
  if ((top && near_left) || (left && near_top)) return Edge::NorthWest;
  if ((top && near_right) || (right && near_top)) return Edge::NorthEast;
  if ((bottom && near_left) || (left && near_bottom)) return Edge::SouthWest;
  if ((bottom && near_right) || (right && near_bottom)) return Edge::SouthEast;
  if (top) return Edge::North;
  if (bottom) return Edge::South;
  if (left) return Edge::West;
  return Edge::East;
}

WindowSize fit_to_work_area(WindowSize wanted, WindowSize minimum, WindowSize work_area) {
  auto fit = [](int want, int least, int room) { return std::max(least, room > 0 ? std::min(want, room) : want); };
  return {fit(wanted.width, minimum.width, work_area.width), fit(wanted.height, minimum.height, work_area.height)};
}

WindowSize primary_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  // Without a window manager that names one, the first monitor is where the window appears.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.width, area.height};
}

WindowFrame::WindowFrame(GtkWindow* window, GtkWidget* view) : window_(window), view_(view) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  bands_[0] = make_band(GTK_ALIGN_FILL, GTK_ALIGN_START, true);   // top
  bands_[1] = make_band(GTK_ALIGN_FILL, GTK_ALIGN_END, true);     // bottom
  bands_[2] = make_band(GTK_ALIGN_START, GTK_ALIGN_FILL, false);  // left
  bands_[3] = make_band(GTK_ALIGN_END, GTK_ALIGN_FILL, false);    // right
  for (GtkWidget* band : bands_) {
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), band);
    g_signal_connect(band, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent* e, gpointer self) -> gboolean {
                       return static_cast<WindowFrame*>(self)->band_pressed(e);
                     }),
                     this);
    auto motion = +[](GtkWidget*, GdkEvent* e, gpointer self) -> gboolean {
      static_cast<WindowFrame*>(self)->band_motion(e);
      return FALSE;
    };
    g_signal_connect(band, "motion-notify-event", G_CALLBACK(motion), this);
    g_signal_connect(band, "enter-notify-event", G_CALLBACK(motion), this);
  }
  gtk_container_add(GTK_CONTAINER(window), overlay);

  // Runs before the view's own handler, which forwards the press to the page.
  g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent* e, gpointer self) -> gboolean {
                     static_cast<WindowFrame*>(self)->remember_press(e);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEvent* e, gpointer self) -> gboolean {
                     static_cast<WindowFrame*>(self)->forget_press(e->button.button);
                     return FALSE;
                   }),
                   this);
}

WindowFrame::~WindowFrame() {
  if (press_) gdk_event_free(press_);
}

void WindowFrame::set_resizable_edges(bool on) {
  for (GtkWidget* band : bands_) gtk_widget_set_visible(band, on);
}

void WindowFrame::remember_press(GdkEvent* event) {
  if (event->type != GDK_BUTTON_PRESS || event->button.button != GDK_BUTTON_PRIMARY) return;
  if (press_) gdk_event_free(press_);
  press_ = gdk_event_copy(event);
}

void WindowFrame::forget_press(unsigned button) {
  if (button != GDK_BUTTON_PRIMARY || !press_) return;
  gdk_event_free(press_);
  press_ = nullptr;
}

bool WindowFrame::begin_move() {
  if (!press_) return false;
  GdkEvent* press = press_;
  press_ = nullptr;
  // The window manager takes the pointer and the view never sees the release: hand it one, or
  // the page goes on selecting text as if the button were still down.
  GdkEvent* release = gdk_event_copy(press);
  release->type = GDK_BUTTON_RELEASE;
  release->button.state |= GDK_BUTTON1_MASK;
  gtk_widget_event(view_, release);
  gdk_event_free(release);
  gtk_window_begin_move_drag(window_, static_cast<gint>(press->button.button), static_cast<gint>(press->button.x_root),
                             static_cast<gint>(press->button.y_root), press->button.time);
  gdk_event_free(press);
  return true;
}

// From root coordinates: a band's own allocation is relative to the overlay's child window.
std::optional<Edge> WindowFrame::edge_for(double x_root, double y_root) {
  GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!toplevel) return std::nullopt;
  int left = 0, top = 0;
  gdk_window_get_origin(toplevel, &left, &top);
  return resize_edge_at(static_cast<int>(x_root) - left, static_cast<int>(y_root) - top,
                        gtk_widget_get_allocated_width(GTK_WIDGET(window_)),
                        gtk_widget_get_allocated_height(GTK_WIDGET(window_)));
}

bool WindowFrame::band_pressed(GdkEvent* event) {
  if (event->type != GDK_BUTTON_PRESS || event->button.button != GDK_BUTTON_PRIMARY) return FALSE;
  auto edge = edge_for(event->button.x_root, event->button.y_root);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(window_, static_cast<GdkWindowEdge>(*edge), static_cast<gint>(event->button.button),
                               static_cast<gint>(event->button.x_root), static_cast<gint>(event->button.y_root),
                               event->button.time);
  return TRUE;
}

void WindowFrame::band_motion(GdkEvent* event) {
  double x = 0, y = 0;
  if (!gdk_event_get_root_coords(event, &x, &y)) return;
  auto edge = edge_for(x, y);
  GdkWindow* target = event->any.window;
  if (!target) return;
  GdkCursor* cursor = edge ? gdk_cursor_new_from_name(gdk_window_get_display(target), cursor_name(*edge)) : nullptr;
  gdk_window_set_cursor(target, cursor);
  if (cursor) g_object_unref(cursor);
}

}  // namespace velto::gtk
