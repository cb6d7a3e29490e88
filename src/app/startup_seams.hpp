#pragma once
// Where the set-up hook hands over to subsystems built on top of the core. A module that
// provides a step sets its pointer during static initialisation, in the file that defines its
// command table (always linked), e.g.
//
//   const bool kSeamSet = (velto::startup_seams.start_cli_server = &velto::cli::start_cli_server, true);
//
// An unset step does nothing and logs nothing.
#include "core/settings.hpp"
#include "ipc/json.hpp"
#include "shell/app_handle.hpp"

namespace velto {

struct StartupSeams {
  // Runs the start-up hooks on a thread of its own and returns at once. Called only when the
  // `onAppStart` configuration is enabled and has scripts; `context` is {"app_data_dir": …}.
  void (*start_app_start_hooks)(const AppHandle& app, HookConfig config, Json context) = nullptr;
  // Starts the command-line bridge server; its failures are logged, never fatal.
  void (*start_cli_server)(const AppHandle& app) = nullptr;
  // Removes what downloads of an earlier run left behind.
  void (*remove_leftover_downloads)() = nullptr;
  // Checks the kernel's sandbox for Git queries (one log line) and removes what their earlier
  // runs left behind.
  void (*prepare_git_queries)() = nullptr;
};

inline StartupSeams startup_seams;

}  // namespace velto
