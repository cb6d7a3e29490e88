#pragma once
#include "shell/app_handle.hpp"

namespace velto {

// Registers AppState and SysInfoState with the handle's state manager (once per process).
void register_states(const AppHandle& app);

// The set-up hook: loads the files of earlier runs into the state, starts hooks and bridge
// (see startup_seams.hpp). Runs once on the event-loop thread before the first command.
void setup(const AppHandle& app);

// Diagnostic log on standard output: filter from SPDLOG_LEVEL ("info" when unset or not a
// filter), colours unless NO_COLOR is non-empty. Named targets: core/log_targets.hpp.
void init_diagnostic_log();

}  // namespace velto
