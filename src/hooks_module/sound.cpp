#include "hooks_module/sound.hpp"

#include <gst/gst.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "core/app_state.hpp"
#include "core/paths.hpp"

namespace velto::hooks {
namespace fs = std::filesystem;

namespace {

bool something_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) || fs::exists(p, ec);
}

std::mutex player_mutex;
GstElement* player = nullptr;  // guarded by player_mutex; stays open after playing, as one device alias would

void log_error(const AppHandle& app, std::string message) {
  add_log_and_emit(app, "ERROR", "hook", std::move(message));
}

void play_sound_thread(std::string path, AppHandle app) {
  static std::once_flag init;
  std::call_once(init, [] { gst_init(nullptr, nullptr); });
  GError* error = nullptr;
  gchar* uri = gst_filename_to_uri(path.c_str(), &error);
  if (!uri) {
    log_error(app, "play_sound: could not open " + path + ": " + (error ? error->message : ""));
    g_clear_error(&error);
    return;
  }
  std::lock_guard lock(player_mutex);
  if (player) {  // the earlier sound is stopped and released first
    gst_element_set_state(player, GST_STATE_NULL);
    gst_object_unref(player);
    player = nullptr;
  }
  player = gst_element_factory_make("playbin", "velto_sound");
  if (!player) {
    g_free(uri);
    log_error(app, "play_sound: could not create a player for " + path);
    return;
  }
  g_object_set(player, "uri", uri, nullptr);
  g_free(uri);
  // Tests and machines without sound run through the fake sink.
  if (const char* sink = g_getenv("VELTO_AUDIO_SINK"); sink && *sink) {
    GstElement* s = gst_element_factory_make(sink, nullptr);
    if (s) g_object_set(player, "audio-sink", s, nullptr);
  }
  if (gst_element_set_state(player, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    log_error(app, "play_sound: could not open " + path);
    return;
  }
  // Wait for the file to be understood (or refused) before reporting the play step.
  GstState state;
  if (gst_element_get_state(player, &state, nullptr, 5 * GST_SECOND) == GST_STATE_CHANGE_FAILURE) {
    GstBus* bus = gst_element_get_bus(player);
    std::string reason;
    if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
      GError* e = nullptr;
      gst_message_parse_error(m, &e, nullptr);
      if (e) reason = e->message;
      g_clear_error(&e);
      gst_message_unref(m);
    }
    gst_object_unref(bus);
    log_error(app, "play_sound: could not open " + path + (reason.empty() ? "" : ": " + reason));
    return;
  }
  if (gst_element_set_state(player, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    log_error(app, "play_sound: could not play " + path);
}

}  // namespace

std::optional<std::string> resolve_sound_path(const std::string& file, const AppHandle& app) {
  fs::path given(file);
  if (given.is_absolute() && something_at(given)) return file;
  fs::path name = given.filename();
  if (name.empty() || name == ".." || name == ".") return std::nullopt;
  std::vector<fs::path> candidates;
  if (!app.resource_dir().empty()) {
    candidates.push_back(app.resource_dir() / "voice" / name);
    candidates.push_back(app.resource_dir() / VELTO_INSTALLED_VOICE_DIR / name);  // an installation
  }
  if (auto data = data_folder()) candidates.push_back(*data / "voice" / name);
  for (const auto& c : candidates)
    if (something_at(c)) return c.lexically_normal().string();
  return std::nullopt;
}

bool play_sound(const std::string& file, const AppHandle& app) {
  auto path = resolve_sound_path(file, app);
  if (!path) {
    log_error(app, "play_sound: cannot resolve the sound path " + file);
    return false;
  }
  std::thread(play_sound_thread, *path, app).detach();
  return true;
}

}  // namespace velto::hooks
