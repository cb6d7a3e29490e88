#include "platform/desktop_open.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>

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

std::string folder_of(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// The file manager answers ShowItems when it is done, which may take seconds (it may have to be
// started first); the answer, or the folder opened instead, comes later on the event loop.
void on_show_items_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> path(static_cast<std::string*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  g_clear_error(&error);
  if (auto opened = launch_default_for(folder_of(*path)); !opened)
    spdlog::warn("cannot show {} in a file manager: {}", *path, opened.error());
}

// False when there is no session bus to ask.
bool ask_file_manager(const std::string& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", file_uri_of(path).c_str());
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, on_show_items_answer,
                         new std::string(path));
  g_object_unref(bus);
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
  if (ask_file_manager(path)) return Unit{};
  return launch_default_for(folder_of(path));
}

Result<Unit, std::string> open_with_default_app(const std::string& path) { return launch_default_for(path); }

}  // namespace velto::platform
