#include "hooks_module/script_host.hpp"

#include <glib.h>
#include <spdlog/spdlog.h>

#include <filesystem>

#include "core/app_state.hpp"
#include "core/paths.hpp"
#include "hooks_module/sound.hpp"
#include "platform/process.hpp"
#include "rhai/engine.hpp"

namespace velto::hooks {
namespace {

std::string valid_utf8(const std::string& bytes) {
  gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out = fixed;
  g_free(fixed);
  return out;
}

std::string signal_text(int signal) {
  const char* name = strsignal(signal);
  return std::string("terminated by signal ") + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
}

// Far beyond what a hook needs, far below what would hurt the editor.
constexpr std::size_t kMaxStringBytes = 64u << 20;
constexpr std::size_t kMaxArrayItems = 8u << 20;
constexpr std::size_t kMaxMapEntries = 1u << 20;

}  // namespace

ShellResult run_shell(const std::string& command, const std::string& cwd) {
  platform::ProcessOptions options;
  // An empty folder means "ours", as the platform runner defines it.
  options.working_dir = cwd;
  auto run = platform::run_shell_command(command, options);
  if (!run)
    return {-1, "",
            "could not run: " + run.error().message() + " (os error " + std::to_string(run.error().value()) + ")"};
  ShellResult result;
  result.stdout_text = valid_utf8(run->standard_output);
  result.stderr_text = valid_utf8(run->standard_error);
  if (run->signal != 0) {
    result.code = -1;
    if (!result.stderr_text.empty() && result.stderr_text.back() != '\n') result.stderr_text += "\n";
    result.stderr_text += signal_text(run->signal);
  } else {
    result.code = static_cast<std::int32_t>(run->exit_code);
  }
  return result;
}

Result<std::string, Err<Fault>> eval_hook_script(const std::string& script, const Json& context, const AppHandle& app) {
  return eval_hook_script(script, context, app, kHookTimeLimit);
}

Result<std::string, Err<Fault>> eval_hook_script(const std::string& script, const Json& context, const AppHandle& app,
                                                 std::chrono::steady_clock::duration time_limit) {
  rhai::Engine engine;
  // A script can neither hold its thread for ever nor take the memory of the editor.
  engine.set_max_string_size(kMaxStringBytes);
  engine.set_max_array_size(kMaxArrayItems);
  engine.set_max_map_size(kMaxMapEntries);
  auto deadline = std::chrono::steady_clock::now() + time_limit;
  engine.on_progress([deadline, time_limit](std::uint64_t) -> std::optional<rhai::Dynamic> {
    if (std::chrono::steady_clock::now() < deadline) return std::nullopt;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time_limit).count();
    std::string limit = ms % 60000 == 0 ? std::to_string(ms / 60000) + " minutes" : std::to_string(ms) + " ms";
    spdlog::warn("[hook] script stopped: it ran longer than its time limit of {}", limit);
    return rhai::Dynamic("time limit of " + limit + " reached");
  });
  engine.register_type<ShellResult>("velto::hooks_module::commands::ShellResult");
  engine.register_get<ShellResult>("code", [](const ShellResult& r) { return r.code; });
  engine.register_get<ShellResult>("stdout", [](const ShellResult& r) { return r.stdout_text; });
  engine.register_get<ShellResult>("stderr", [](const ShellResult& r) { return r.stderr_text; });
  engine.register_fn("shell", [](std::string command, std::string cwd) { return run_shell(command, cwd); });
  engine.register_fn("log", [app](std::string level, std::string message) {
    std::string mapped = level == "warn" ? "WARN" : level == "error" ? "ERROR" : "INFO";
    add_log_and_emit(app, mapped, "hook", message);
    if (mapped == "WARN")
      spdlog::warn("[hook] {}", message);
    else if (mapped == "ERROR")
      spdlog::error("[hook] {}", message);
    else
      spdlog::info("[hook] {}", message);
  });
  engine.register_fn("is_git_repo", [](std::string path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(path) / ".git", ec);
  });
  engine.register_fn("play_sound", [app](std::string file) { return play_sound(file, app); });

  rhai::Scope scope;
  if (context.is_object()) {
    if (auto it = context.find("workspace_path"); it != context.end() && it->is_string())
      scope.push("workspace_path", rhai::Dynamic(it->get<std::string>()));
  }
  if (context.is_object() && context.contains("app_data_dir") && context["app_data_dir"].is_string()) {
    scope.push("app_data_dir", rhai::Dynamic(context["app_data_dir"].get<std::string>()));
  } else if (auto data = data_folder()) {
    scope.push("app_data_dir", rhai::Dynamic(valid_utf8(data->string())));
  }

  auto result = engine.eval(script, scope);
  if (!result) return Err{Fault(errors::HookScriptFailed, {{"reason", result.error().description()}})};
  return result.value().to_display();
}

}  // namespace velto::hooks
