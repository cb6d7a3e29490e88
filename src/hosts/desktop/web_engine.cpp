#include "web_engine.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "core/paths.hpp"
#include "life_line.hpp"
#include "schemes.hpp"

namespace velto::gtk {

std::optional<std::filesystem::path> web_data_folder(std::string_view identifier) {
  auto root = local_data_root();
  if (!root) return std::nullopt;
  return *root / std::string(identifier);
}

bool gpu_usable() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) != 0) continue;
    int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

WebEngine make_web_engine(const shell::AppContext& app) {
  WebEngine engine;
  WebKitWebsiteDataManager* data = nullptr;
  auto folder = web_data_folder(app.config.identifier);
  if (folder && create_private_folder(*folder)) {
    // Data and caches in the one folder of the application, as the view's data folder.
    data = webkit_website_data_manager_new("base-data-directory", folder->c_str(), "base-cache-directory",
                                           (*folder / "cache").c_str(), nullptr);
  } else {
    spdlog::warn("no data folder for the web view; local storage lasts only for this run");
    data = webkit_website_data_manager_new_ephemeral();
  }
  engine.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  // The page renders files from anywhere through the asset scheme, served by this process; the
  // web process itself needs no access to them.
  webkit_web_context_set_sandbox_enabled(engine.context, TRUE);
  // Each web process ends with the editor, however the editor ends (see life_line.hpp).
  auto extensions = web_extensions_folder();
  auto life_line = extensions ? open_life_line() : std::nullopt;
  if (life_line) {
    webkit_web_context_set_web_extensions_directory(engine.context, extensions->c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(engine.context,
                                                                   g_variant_new_string(life_line->c_str()));
    webkit_web_context_add_path_to_sandbox(engine.context, life_line->c_str(), TRUE);
  }
  // One local page: caches of remote documents would only cost memory.
  webkit_web_context_set_cache_model(engine.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes(engine.context, *app.assets);

  engine.settings = webkit_settings_new();
  webkit_settings_set_enable_page_cache(engine.settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(engine.settings, FALSE);
  if (!gpu_usable()) {
    // Without a GPU the accelerated path renders in software anyway, at a much larger footprint.
    webkit_settings_set_hardware_acceleration_policy(engine.settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (const char* console = std::getenv("VELTO_WEB_CONSOLE"); console && *console && std::string_view(console) != "0")
    webkit_settings_set_enable_write_console_messages_to_stdout(engine.settings, TRUE);

  engine.content = webkit_user_content_manager_new();
  return engine;
}

void release_web_engine(WebEngine& engine) {
  if (engine.content) g_object_unref(engine.content);
  if (engine.settings) g_object_unref(engine.settings);
  if (engine.context) g_object_unref(engine.context);
  engine = {};
}

}  // namespace velto::gtk
