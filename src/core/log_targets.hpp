#pragma once
// Named diagnostic-log targets. Every target writes through the one sink that
// init_diagnostic_log() sets up; its level comes from SPDLOG_LEVEL ("info" when unset), e.g.
// SPDLOG_LEVEL=info,velto::git_module::commands=debug.
//
//   velto::log::core().info("Velto starting up");                 // target `velto`
//   velto::log::cli()->error("CLI: No available port found");     // target `velto::cli_module`
//   velto::log::module("velto::git_module::commands")->debug(…);
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>

namespace velto::log {

// The logger of `target`, made on first use with the default logger's sinks and the level the
// filter gives that name.
inline std::shared_ptr<spdlog::logger> module(const std::string& target) {
  static std::mutex creating;
  std::lock_guard lock(creating);
  if (auto existing = spdlog::get(target)) return existing;
  auto base = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>(target, base->sinks().begin(), base->sinks().end());
  spdlog::initialize_logger(logger);  // registers it and applies the filter's level for the name
  return logger;
}

// `velto`: the entry and the set-up hook (the default logger, also used by spdlog::info()).
inline spdlog::logger& core() { return *spdlog::default_logger_raw(); }
inline std::shared_ptr<spdlog::logger> log_module() { return module("velto::log_module"); }
inline std::shared_ptr<spdlog::logger> cli() { return module("velto::cli_module"); }

}  // namespace velto::log
