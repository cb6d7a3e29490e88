#include "shell/acl.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace velto::shell {
namespace {

struct PluginGrant {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

// The grant, plugin by plugin (125 commands).
const std::array<PluginGrant, 13>& grants() {
  static const std::array<PluginGrant, 13> table{{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"copy_file", "exists", "mkdir", "read_dir", "read_text_file", "remove", "rename", "stat", "write_text_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"execute", "open"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
        "set", "values"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_title",
        "start_dragging",
        "theme",
        "title",
        "toggle_maximize"}},
  }};
  return table;
}

}  // namespace

bool acl_allows(std::string_view key, std::string_view window, bool local_page) {
  if (window != "main" || !local_page) return false;
  constexpr std::string_view prefix = "plugin:";
  if (key.substr(0, prefix.size()) != prefix) return false;
  key.remove_prefix(prefix.size());
  auto bar = key.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view plugin = key.substr(0, bar), command = key.substr(bar + 1);
  for (const auto& g : grants()) {
    if (g.plugin != plugin) continue;
    return std::find(g.commands.begin(), g.commands.end(), command) != g.commands.end();
  }
  return false;
}

std::size_t acl_grant_size() { return acl_granted_keys().size(); }

std::vector<std::string> acl_granted_keys() {
  std::vector<std::string> keys;
  for (const auto& g : grants())
    for (std::string_view command : g.commands)
      keys.push_back("plugin:" + std::string(g.plugin) + "|" + std::string(command));
  return keys;
}

std::string opener_refusal(std::string_view target) {
  if (target.size() > kOpenerTargetLimit)
    return "Not allowed to open an address of " + std::to_string(target.size()) + " bytes: the opener takes at most " +
           std::to_string(kOpenerTargetLimit);
  // Plain string checks only: the length is the page's (or a file's) to choose, so nothing here
  // may recurse or backtrack per character.
  constexpr std::string_view schemes[] = {"https://", "http://", "mailto:", "tel:"};
  std::string_view rest;
  for (std::string_view scheme : schemes)
    if (target.substr(0, scheme.size()) == scheme) rest = target.substr(scheme.size());
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // The scheme, a word character and at least one character more.
  bool admitted = rest.size() >= 2 && word(rest[0]);
  // No control character anywhere: a line break or NUL is never part of an address.
  for (unsigned char c : target)
    if (c < 0x20 || c == 0x7f) admitted = false;
  if (admitted) return {};
  return "Not allowed to open path " + std::string(target);
}

bool opener_admits(std::string_view target) { return opener_refusal(target).empty(); }

}  // namespace velto::shell
