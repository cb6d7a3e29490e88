#include "platform/desktop_open.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>

namespace velto::platform {

namespace {

constexpr int kShowItemsTimeoutMs = 5000;

// Startup notification where there is a display; none is needed otherwise.
GAppLaunchContext* launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
}

Result<Unit, std::string> launch_default_for(const std::string& path) {
  std::string uri = file_uri_of(path);
  GAppLaunchContext* context = launch_context();
  GError* error = nullptr;
  gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  if (context) g_object_unref(context);
  if (launched) return Unit{};
  std::string text = error ? error->message : "launch failed";
  g_clear_error(&error);
  return text;
}

bool file_manager_shows(const std::string& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", file_uri_of(path).c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::string file_uri_of(const std::string& path) {
  std::filesystem::path p(path);
  std::error_code ec;
  if (!p.is_absolute()) p = std::filesystem::current_path(ec) / p;
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

Result<Unit, std::string> open_folder(const std::string& path) { return launch_default_for(path); }

Result<Unit, std::string> show_in_file_manager(const std::string& path) {
  if (file_manager_shows(path)) return Unit{};
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return launch_default_for(parent.empty() ? std::string(".") : parent.string());
}

Result<Unit, std::string> open_with_default_app(const std::string& path) { return launch_default_for(path); }

}  // namespace velto::platform
