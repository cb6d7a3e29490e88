#pragma once
// The settings record: everything the user configures and the application remembers between
// runs. Members are declared in the order they are written and read in array form.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/json.hpp"
#include "ipc/result.hpp"

namespace velto {

struct EditorSettings {
  std::string font_family = "Consolas, 'Courier New', monospace";
  std::uint32_t font_size = 14;
  std::uint32_t tab_size = 4;
  bool insert_spaces = true;
  std::uint32_t auto_save_interval = 60;  // seconds
  bool auto_save_on_blur = true;
  std::uint64_t large_file_threshold_mb = 5;
};

struct UiSettings {
  std::string theme = "light";
  std::string language = "zh-CN";
  std::uint32_t sidebar_width = 260;
  std::uint32_t terminal_height = 240;
  bool show_line_numbers = true;
  bool show_minimap = false;
};

struct TerminalSettings {
  std::string default_shell = "cmd.exe";  // the terminal module maps it to the user's shell
  std::string font_family = "Consolas, 'Courier New', monospace";
  std::uint32_t font_size = 13;
};

struct ShortcutBinding {
  std::string id;
  std::string keys;
};

struct TerminalCommand {
  std::string command;
  std::uint32_t count = 0;
  std::int64_t last_used = 0;  // ms since the Unix epoch; negative values are kept
  std::string cwd;
  bool pinned = false;
};

enum class HookExecMode { Parallel, Sequential, SequentialNoStop };

struct HookScript {
  std::string id;
  std::string name;
  bool enabled = true;
  std::string script;
};

struct HookConfig {
  bool enabled = false;
  HookExecMode mode = HookExecMode::Parallel;
  std::vector<HookScript> scripts;
};

struct HooksSettings {
  HookConfig on_app_start;
  HookConfig on_open_folder;
};

struct CustomRunCommand {
  std::string id;
  std::string title;
  std::string command;
  std::optional<std::string> cwd;  // none: the workspace folder
};

// Keys in byte-wise order, as std::string compares.
using RunCommandsByProject = std::map<std::string, std::vector<CustomRunCommand>>;

struct EnvironmentVariable {
  std::string id;
  std::string key;
  std::string value;
};

struct EnvironmentSettings {
  std::vector<EnvironmentVariable> env_vars;
};

struct AppSettings {
  EditorSettings editor;
  UiSettings ui;
  TerminalSettings terminal;
  std::vector<ShortcutBinding> shortcuts;
  std::vector<std::string> recent_workspaces;  // newest first
  std::string skipped_version;
  std::vector<TerminalCommand> terminal_commands;
  std::vector<std::string> command_filter_list;
  HooksSettings hooks;
  RunCommandsByProject run_commands_by_project;
  EnvironmentSettings environment;
  // Top folders of work trees (absolute, canonical) whose own programs Git queries may run.
  std::vector<std::string> trusted_repositories;
};

AppSettings default_settings();

std::string_view hook_exec_mode_name(HookExecMode mode);

// Readers by the settings rules: missing members take their defaults where they have one,
// required ones fail, unknown keys are skipped, null only where a member allows it, records
// also as arrays in declared order. `err` gets the first failure ("missing field `fontSize`").
bool decode_value(const Json& v, EditorSettings& out, std::string& err);
bool decode_value(const Json& v, UiSettings& out, std::string& err);
bool decode_value(const Json& v, TerminalSettings& out, std::string& err);
bool decode_value(const Json& v, ShortcutBinding& out, std::string& err);
bool decode_value(const Json& v, TerminalCommand& out, std::string& err);
bool decode_value(const Json& v, HookExecMode& out, std::string& err);
bool decode_value(const Json& v, HookScript& out, std::string& err);
bool decode_value(const Json& v, HookConfig& out, std::string& err);
bool decode_value(const Json& v, HooksSettings& out, std::string& err);
bool decode_value(const Json& v, CustomRunCommand& out, std::string& err);
bool decode_value(const Json& v, RunCommandsByProject& out, std::string& err);
bool decode_value(const Json& v, EnvironmentVariable& out, std::string& err);
bool decode_value(const Json& v, EnvironmentSettings& out, std::string& err);
bool decode_value(const Json& v, AppSettings& out, std::string& err);

// Whole texts: one JSON value, only space, tab, line feed or carriage return after it (a
// byte-order mark is refused). The error describes the failure with its line and column.
Result<AppSettings, std::string> read_settings_text(std::string_view text);
Result<std::vector<TerminalCommand>, std::string> read_terminal_commands_text(std::string_view text);

// JSON forms with the declared member order (camelCase keys).
Json to_json(const AppSettings& settings);
Json to_json(const std::vector<TerminalCommand>& commands);
Json to_json(const HookScript& script);
Json to_json(const HookConfig& config);

// The file layout: two-space indentation, no final line break.
std::string to_pretty_text(const Json& value);

}  // namespace velto
