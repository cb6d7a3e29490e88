#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "shell/assets.hpp"

namespace velto::shell {

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "Velto";
  int width = 1200, height = 800;
  int min_width = 800, min_height = 600;
  bool decorations = false, shadow = true, resizable = true, maximizable = true, minimizable = true, closable = true,
       visible = true, focused = true, fullscreen = false, maximized = false;
};

struct AppConfig {
  std::string_view identifier = "com.velto.editor";
  std::string_view product_name = "Velto";
  std::string_view version = "0.3.0";
  int version_major = 0, version_minor = 3, version_patch = 0;
  std::string_view package_name = "velto";
  std::string_view description = "Velto - Lightweight Code Editor";
  WindowConfig window;
};

// The context a host starts from: configuration, assets, default icon, grant.
struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
  std::span<const std::uint8_t> default_icon_rgba;  // 16×16, 8-bit RGBA
  std::string_view policy;
};

// Builds the context on its own thread with an 8 MiB stack and joins it at once.
// On failure writes the reason to standard error and aborts.
AppContext build_context_on_config_thread();

// The 16×16 RGBA default window icon (1024 bytes), drawn in code.
std::span<const std::uint8_t> default_window_icon();

}  // namespace velto::shell
