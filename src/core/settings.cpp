#include "core/settings.hpp"

#include "ipc/args.hpp"
#include "ipc/json_text.hpp"

namespace velto {
namespace {

// Members that have a default but refuse null (every one but a run command's `cwd`).
constexpr bool kNullRefused = false;

}  // namespace

AppSettings default_settings() { return AppSettings{}; }

std::string_view hook_exec_mode_name(HookExecMode mode) {
  switch (mode) {
    case HookExecMode::Parallel:
      return "parallel";
    case HookExecMode::Sequential:
      return "sequential";
    case HookExecMode::SequentialNoStop:
      return "sequentialNoStop";
  }
  return "parallel";
}

// The members of the first release are required, as every file written since holds them; a
// member added later reads with its default (with_default), so the files of the releases before
// it still read.
bool decode_value(const Json& v, EditorSettings& out, std::string& err) {
  return read_record(
      v, out, "EditorSettings", 7,
      [](RecordReader& r, EditorSettings& e) {
        r.required("fontFamily", e.font_family)
            .required("fontSize", e.font_size)
            .required("tabSize", e.tab_size)
            .required("insertSpaces", e.insert_spaces)
            .required("autoSaveInterval", e.auto_save_interval)
            .required("autoSaveOnBlur", e.auto_save_on_blur)
            .required("largeFileThresholdMb", e.large_file_threshold_mb);
      },
      err);
}

bool decode_value(const Json& v, UiSettings& out, std::string& err) {
  return read_record(
      v, out, "UiSettings", 6,
      [](RecordReader& r, UiSettings& u) {
        r.required("theme", u.theme)
            .required("language", u.language)
            .required("sidebarWidth", u.sidebar_width)
            .required("terminalHeight", u.terminal_height)
            .required("showLineNumbers", u.show_line_numbers)
            .required("showMinimap", u.show_minimap);
      },
      err);
}

bool decode_value(const Json& v, TerminalSettings& out, std::string& err) {
  return read_record(
      v, out, "TerminalSettings", 3,
      [](RecordReader& r, TerminalSettings& t) {
        r.required("defaultShell", t.default_shell)
            .required("fontFamily", t.font_family)
            .required("fontSize", t.font_size);
      },
      err);
}

bool decode_value(const Json& v, ShortcutBinding& out, std::string& err) {
  return read_record(
      v, out, "ShortcutBinding", 2,
      [](RecordReader& r, ShortcutBinding& s) { r.required("id", s.id).required("keys", s.keys); }, err);
}

bool decode_value(const Json& v, TerminalCommand& out, std::string& err) {
  return read_record(
      v, out, "TerminalCommand", 5,
      [](RecordReader& r, TerminalCommand& c) {
        r.required("command", c.command)
            .required("count", c.count)
            .required("lastUsed", c.last_used)
            .required("cwd", c.cwd)
            .with_default("pinned", c.pinned, false, kNullRefused);
      },
      err);
}

bool decode_value(const Json& v, HookExecMode& out, std::string& err) {
  if (!v.is_string()) {
    err = "invalid type: " + describe_unexpected(v) + ", expected variant identifier";
    return false;
  }
  const auto& name = v.get_ref<const std::string&>();
  for (HookExecMode mode : {HookExecMode::Parallel, HookExecMode::Sequential, HookExecMode::SequentialNoStop}) {
    if (name == hook_exec_mode_name(mode)) {
      out = mode;
      return true;
    }
  }
  err = "unknown variant `" + name + "`, expected one of `parallel`, `sequential`, `sequentialNoStop`";
  return false;
}

bool decode_value(const Json& v, HookScript& out, std::string& err) {
  return read_record(
      v, out, "HookScript", 4,
      [](RecordReader& r, HookScript& s) {
        r.with_default("id", s.id, std::string(), kNullRefused)
            .with_default("name", s.name, std::string(), kNullRefused)
            .with_default("enabled", s.enabled, true, kNullRefused)
            .with_default("script", s.script, std::string(), kNullRefused);
      },
      err);
}

bool decode_value(const Json& v, HookConfig& out, std::string& err) {
  return read_record(
      v, out, "HookConfig", 3,
      [](RecordReader& r, HookConfig& c) {
        r.with_default("enabled", c.enabled, false, kNullRefused)
            .with_default("mode", c.mode, HookExecMode::Parallel, kNullRefused)
            .with_default("scripts", c.scripts, std::vector<HookScript>{}, kNullRefused);
      },
      err);
}

bool decode_value(const Json& v, HooksSettings& out, std::string& err) {
  return read_record(
      v, out, "HooksSettings", 2,
      [](RecordReader& r, HooksSettings& h) {
        r.with_default("onAppStart", h.on_app_start, HookConfig{}, kNullRefused)
            .with_default("onOpenFolder", h.on_open_folder, HookConfig{}, kNullRefused);
      },
      err);
}

bool decode_value(const Json& v, CustomRunCommand& out, std::string& err) {
  return read_record(
      v, out, "CustomRunCommand", 4,
      [](RecordReader& r, CustomRunCommand& c) {
        r.required("id", c.id).required("title", c.title).required("command", c.command).optional("cwd", c.cwd);
      },
      err);
}

bool decode_value(const Json& v, RunCommandsByProject& out, std::string& err) {
  if (!v.is_object()) {
    err = "invalid type: " + describe_unexpected(v) + ", expected a map";
    return false;
  }
  // The parser already kept the later list of a key given twice.
  RunCommandsByProject map;
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::vector<CustomRunCommand> commands;
    if (!decode_value(it.value(), commands, err)) {
      DuplicateScope::note_failure(&it.value());
      return false;
    }
    map[it.key()] = std::move(commands);
  }
  out = std::move(map);
  return true;
}

bool decode_value(const Json& v, EnvironmentVariable& out, std::string& err) {
  return read_record(
      v, out, "EnvironmentVariable", 3,
      [](RecordReader& r, EnvironmentVariable& e) {
        r.required("id", e.id).required("key", e.key).required("value", e.value);
      },
      err);
}

bool decode_value(const Json& v, EnvironmentSettings& out, std::string& err) {
  return read_record(
      v, out, "EnvironmentSettings", 1,
      [](RecordReader& r, EnvironmentSettings& e) {
        r.with_default("envVars", e.env_vars, std::vector<EnvironmentVariable>{}, kNullRefused);
      },
      err);
}

bool decode_value(const Json& v, AppSettings& out, std::string& err) {
  return read_record(
      v, out, "AppSettings", 12,
      [](RecordReader& r, AppSettings& s) {
        const AppSettings defaults = default_settings();
        r.with_default("editor", s.editor, defaults.editor, kNullRefused)
            .with_default("ui", s.ui, defaults.ui, kNullRefused)
            .with_default("terminal", s.terminal, defaults.terminal, kNullRefused)
            .with_default("shortcuts", s.shortcuts, defaults.shortcuts, kNullRefused)
            .with_default("recentWorkspaces", s.recent_workspaces, defaults.recent_workspaces, kNullRefused)
            .with_default("skippedVersion", s.skipped_version, defaults.skipped_version, kNullRefused)
            .with_default("terminalCommands", s.terminal_commands, defaults.terminal_commands, kNullRefused)
            .with_default("commandFilterList", s.command_filter_list, defaults.command_filter_list, kNullRefused)
            .with_default("hooks", s.hooks, defaults.hooks, kNullRefused)
            .with_default("runCommandsByProject", s.run_commands_by_project, defaults.run_commands_by_project,
                          kNullRefused)
            .with_default("environment", s.environment, defaults.environment, kNullRefused)
            .with_default("trustedRepositories", s.trusted_repositories, defaults.trusted_repositories, kNullRefused);
      },
      err);
}

Result<AppSettings, std::string> read_settings_text(std::string_view text) { return read_json_text<AppSettings>(text); }

Result<std::vector<TerminalCommand>, std::string> read_terminal_commands_text(std::string_view text) {
  return read_json_text<std::vector<TerminalCommand>>(text);
}

Json to_json(const HookScript& s) {
  return Json{{"id", s.id}, {"name", s.name}, {"enabled", s.enabled}, {"script", s.script}};
}

Json to_json(const HookConfig& c) {
  Json scripts = Json::array();
  for (const auto& s : c.scripts) scripts.push_back(to_json(s));
  return Json{{"enabled", c.enabled}, {"mode", hook_exec_mode_name(c.mode)}, {"scripts", std::move(scripts)}};
}

Json to_json(const std::vector<TerminalCommand>& commands) {
  Json out = Json::array();
  for (const auto& c : commands)
    out.push_back(Json{
        {"command", c.command}, {"count", c.count}, {"lastUsed", c.last_used}, {"cwd", c.cwd}, {"pinned", c.pinned}});
  return out;
}

Json to_json(const AppSettings& s) {
  const auto& e = s.editor;
  const auto& u = s.ui;
  const auto& t = s.terminal;
  Json shortcuts = Json::array();
  for (const auto& b : s.shortcuts) shortcuts.push_back(Json{{"id", b.id}, {"keys", b.keys}});
  Json run_commands = reserved_object(s.run_commands_by_project.size());
  for (const auto& [project, commands] : s.run_commands_by_project) {
    Json list = Json::array();
    for (const auto& c : commands)
      list.push_back(Json{
          {"id", c.id}, {"title", c.title}, {"command", c.command}, {"cwd", c.cwd ? Json(*c.cwd) : Json(nullptr)}});
    append_new_member(run_commands, project, std::move(list));  // the map's keys differ
  }
  Json env_vars = Json::array();
  for (const auto& var : s.environment.env_vars)
    env_vars.push_back(Json{{"id", var.id}, {"key", var.key}, {"value", var.value}});

  Json out = Json::object();
  out["editor"] = Json{{"fontFamily", e.font_family},
                       {"fontSize", e.font_size},
                       {"tabSize", e.tab_size},
                       {"insertSpaces", e.insert_spaces},
                       {"autoSaveInterval", e.auto_save_interval},
                       {"autoSaveOnBlur", e.auto_save_on_blur},
                       {"largeFileThresholdMb", e.large_file_threshold_mb}};
  out["ui"] = Json{{"theme", u.theme},
                   {"language", u.language},
                   {"sidebarWidth", u.sidebar_width},
                   {"terminalHeight", u.terminal_height},
                   {"showLineNumbers", u.show_line_numbers},
                   {"showMinimap", u.show_minimap}};
  out["terminal"] = Json{{"defaultShell", t.default_shell}, {"fontFamily", t.font_family}, {"fontSize", t.font_size}};
  out["shortcuts"] = std::move(shortcuts);
  out["recentWorkspaces"] = s.recent_workspaces;
  out["skippedVersion"] = s.skipped_version;
  out["terminalCommands"] = to_json(s.terminal_commands);
  out["commandFilterList"] = s.command_filter_list;
  out["hooks"] = Json{{"onAppStart", to_json(s.hooks.on_app_start)}, {"onOpenFolder", to_json(s.hooks.on_open_folder)}};
  out["runCommandsByProject"] = std::move(run_commands);
  out["environment"] = Json{{"envVars", std::move(env_vars)}};
  out["trustedRepositories"] = s.trusted_repositories;
  return out;
}

std::string to_pretty_text(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace velto
