#include "main_window.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "shell/acl.hpp"
#include "window_frame.hpp"

namespace velto::gtk {

GtkWindow* make_main_window(const shell::AppContext& context) {
  const auto& config = context.config;
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, std::string(config.window.title).c_str());
  // A screen smaller than the configured size would leave the title bar's buttons and the status
  // bar off-screen.
  WindowSize size = fit_to_work_area({config.window.width, config.window.height},
                                     {config.window.min_width, config.window.min_height}, primary_work_area());
  gtk_window_set_default_size(window, size.width, size.height);
  GdkGeometry hints{};
  hints.min_width = config.window.min_width;
  hints.min_height = config.window.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window, config.window.decorations);
  gtk_window_set_resizable(window, config.window.resizable);
  if (context.default_icon_rgba.size() == 16 * 16 * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.default_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 16, 16,
                                               16 * 4, nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  return window;
}

bool open_with_default_program(GtkWindow* window, const std::string& target, std::string& error) {
  if (std::string refusal = shell::opener_refusal(target); !refusal.empty()) {
    error = std::move(refusal);
    return false;
  }
  GdkAppLaunchContext* launch =
      window ? gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window))) : nullptr;
  GError* err = nullptr;
  gboolean ok =
      g_app_info_launch_default_for_uri(target.c_str(), launch ? G_APP_LAUNCH_CONTEXT(launch) : nullptr, &err);
  if (launch) g_object_unref(launch);
  if (!ok) {
    error = err ? err->message : "no program opens this address";
    spdlog::warn("cannot open {}: {}", target, error);
    g_clear_error(&err);
    return false;
  }
  return true;
}

}  // namespace velto::gtk
