#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "ipc/fault.hpp"
#include "ipc/json.hpp"
#include "shell/app_handle.hpp"

namespace velto::hooks {

struct HookResult {
  std::string id;
  std::string name;
  bool success = true;
  std::optional<Fault> error;  // only when the script failed
};

Json hook_results_to_json(const std::vector<HookResult>& results);

// Runs one script; a failure is logged as "[name] error" (source "hook").
HookResult run_hook_script(const HookScript& script, const Json& context, const AppHandle& app);

// Keeps the enabled, non-blank scripts and runs them in the mode's way; results in list order.
std::vector<HookResult> run_hook_scripts(const std::vector<HookScript>& scripts, HookExecMode mode, const Json& context,
                                         const AppHandle& app);

// The start-up run on a thread of its own; results are dropped (failures are in the log).
void start_app_start_hooks(const AppHandle& app, HookConfig config, Json context);

// A hook command's task calls this first. A test sets a fault that throws to see how a task that
// fails as a task (not as a script) is answered; the product sets none. Empty clears it.
void set_task_fault(std::function<void()> fault);
void check_task_fault();

}  // namespace velto::hooks
