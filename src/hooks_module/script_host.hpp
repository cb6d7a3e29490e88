#pragma once
#include <chrono>
#include <string>

#include "ipc/fault.hpp"
#include "ipc/json.hpp"
#include "ipc/result.hpp"
#include "shell/app_handle.hpp"

namespace velto::hooks {

// What `shell(command, cwd)` gives a script.
struct ShellResult {
  std::int64_t code = 0;
  std::string stdout_text;
  std::string stderr_text;
};

// Runs the user's command line through /bin/sh -c in `cwd`; never fails as a call.
ShellResult run_shell(const std::string& command, const std::string& cwd);

// How long one hook script may run before it is stopped (checked between its operations and
// while it sleeps; a `shell` command it waits for is not cut short).
inline constexpr std::chrono::minutes kHookTimeLimit{10};

// Evaluates one hook script in an engine of its own; the display text of its final value, or
// the failure, "script failed: …" with the engine's reason.
Result<std::string, Err<Fault>> eval_hook_script(const std::string& script, const Json& context, const AppHandle& app);
// The same with another time limit (tests).
Result<std::string, Err<Fault>> eval_hook_script(const std::string& script, const Json& context, const AppHandle& app,
                                                 std::chrono::steady_clock::duration time_limit);

}  // namespace velto::hooks
