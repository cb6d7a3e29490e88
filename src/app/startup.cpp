#include "app/startup.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/details/registry.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <thread>

#include "app/startup_seams.hpp"
#include "core/app_state.hpp"
#include "core/log_targets.hpp"
#include "core/paths.hpp"
#include "fs_module/path_watch.hpp"
#include "platform/atomic_write.hpp"
#include "platform/temporary_records.hpp"
#include "settings_module/settings_files.hpp"
#include "sysinfo_module/sysinfo_state.hpp"
#include "terminal_module/session_commands.hpp"

namespace velto {
namespace {

// Levels in capitals, padded to one width: " INFO", " WARN", "ERROR".
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "ERROR", "  OFF"};
    std::string_view name = kNames[static_cast<int>(msg.level) < 7 ? static_cast<int>(msg.level) : 6];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// Old contents that saves killed half way left in the spare folder: named, so that they can be
// found; each goes once its file saves again.
void report_spare_copies() {
  auto folder = spare_copies_folder();
  if (!folder) return;
  for (const auto& spare : platform::find_spare_copies(*folder)) {
    if (spare.target.empty())
      log::core().warn("a save was interrupted: the old content of a file is kept in {}", spare.kept.string());
    else
      log::core().warn("a save of {} was interrupted: its old content is kept in {} until the file saves again",
                       spare.target.string(), spare.kept.string());
  }
}

// Before main, so that a temporary is recorded from the first write on.
[[maybe_unused]] const bool kRecordsFolderSet = (platform::set_temporary_records_folder(&temporaries_folder), true);

Json start_hook_context() {
  auto folder = data_folder();
  return Json{{"app_data_dir", folder ? folder->string() : std::string()}};
}

}  // namespace

void init_diagnostic_log() {
  const char* no_color = std::getenv("NO_COLOR");
  auto mode = no_color && *no_color ? spdlog::color_mode::never : spdlog::color_mode::always;
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
  // Targets made earlier would keep their old level; they are made again on next use.
  spdlog::drop_all();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("velto", sink));

  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  spdlog::set_formatter(std::move(formatter));

  // A filter that does not parse leaves every target at "info"; levels of an earlier set-up go.
  auto info = spdlog::level::info;
  spdlog::details::registry::instance().set_levels({}, &info);
  spdlog::cfg::load_env_levels();
}

void register_states(const AppHandle& app) {
  app.states().manage(std::make_shared<SharedAppState>());
  app.states().manage(make_sysinfo_state());
  app.states().manage(std::make_shared<fs_watch::SharedWatchedPaths>());
}

void setup(const AppHandle& app) {
  log::core().info("Velto starting up");
  report_spare_copies();
  // Off the loop: a record may name a folder on a mount that does not answer.
  if (auto records = temporaries_folder())
    std::thread([records = std::move(*records)] { platform::remove_recorded_leftovers(records); }).detach();

  HookConfig on_app_start;
  {
    auto state = app.state<SharedAppState>()->lock();
    state->settings = load_settings();
    if (auto recent = load_recent_files()) state->recent_files = std::move(*recent);
    log::log_module()->info("Log manager initialized");
    on_app_start = state->settings.hooks.on_app_start;
  }

  if (on_app_start.enabled && !on_app_start.scripts.empty() && startup_seams.start_app_start_hooks)
    startup_seams.start_app_start_hooks(app, std::move(on_app_start), start_hook_context());
  if (startup_seams.start_cli_server) startup_seams.start_cli_server(app);
  if (startup_seams.remove_leftover_downloads) startup_seams.remove_leftover_downloads();
  if (startup_seams.prepare_git_queries) startup_seams.prepare_git_queries();
  terminal::resume_with_the_page(app);
}

}  // namespace velto
