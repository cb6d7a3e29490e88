#include "hooks_module/commands.hpp"

#include "core/app_state.hpp"
#include "hooks_module/runner.hpp"
#include "hooks_module/script_host.hpp"
#include "ipc/declare.hpp"
#include "ipc/envelope.hpp"

namespace velto {
namespace {

// `mode` comes as one of the three texts, or as an object whose single key is one of them.
struct HookModeArg {
  HookExecMode mode = HookExecMode::Parallel;
};

bool decode_value(const Json& v, HookModeArg& out, std::string& err) {
  if (v.is_object()) {
    if (v.size() != 1 || !v.begin().value().is_null()) {
      err = "invalid type: map, expected variant identifier";
      return false;
    }
    return velto::decode_value(Json(v.begin().key()), out.mode, err);
  }
  return velto::decode_value(v, out.mode, err);
}

}  // namespace

template <>
struct TsType<HookModeArg> {
  static std::string text() { return "HookExecMode"; }
  static Json sample() { return "parallel"; }
};
template <>
struct TsType<HookScript> {
  static std::string text() { return "HookScript"; }
  static Json sample() { return {{"id", "x"}, {"name", "x"}, {"enabled", true}, {"script", "1"}}; }
};

namespace {

struct ExecuteHooksArgs {
  std::vector<HookScript> scripts;
  HookModeArg mode;
  Json context;
};

struct ExecuteHookArgs {
  std::string script;
  Json context;
};

constexpr auto kExecuteHooksArgs = declare<ExecuteHooksArgs>(
    "ExecuteHooksArgs", required("scripts", &ExecuteHooksArgs::scripts), required("mode", &ExecuteHooksArgs::mode),
    with_default("context", &ExecuteHooksArgs::context));
constexpr auto kExecuteHookArgs =
    declare<ExecuteHookArgs>("ExecuteHookArgs", required("script", &ExecuteHookArgs::script),
                             with_default("context", &ExecuteHookArgs::context));

// The task's own failure (not a script's): logged and answered as HOOK_TASK_ERROR with the template.
Reply task_failed(const AppHandle& app, const std::string& what) {
  Fault fault(errors::HookTaskFailed, {{"reason", what}});
  add_log_and_emit(app, "ERROR", "hook", fault.message);
  return Reply::answer(fault_response("HOOK_TASK_ERROR", fault));
}

std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

Reply execute_hooks(CommandContext& ctx) {
  std::string rejection;
  auto args = decode(ctx, kExecuteHooksArgs, rejection);
  if (!args) return Reply::reject(rejection);
  // Scripts run on a thread of the blocking pool, never on the event loop or a command worker.
  try {
    hooks::check_task_fault();
    auto results = hooks::run_hook_scripts(args->scripts, args->mode.mode, args->context, ctx.app);
    return Reply::answer(success_response(hooks::hook_results_to_json(results)));
  } catch (...) {
    return task_failed(ctx.app, failure_text(std::current_exception()));
  }
}

Reply execute_hook_script(CommandContext& ctx) {
  std::string rejection;
  auto args = decode(ctx, kExecuteHookArgs, rejection);
  if (!args) return Reply::reject(rejection);
  try {
    hooks::check_task_fault();
    auto outcome = hooks::eval_hook_script(args->script, args->context, ctx.app);
    if (outcome) return Reply::answer(success_response(outcome.value()));
    add_log_and_emit(ctx.app, "ERROR", "hook", outcome.error().error.message);
    return Reply::answer(fault_response("HOOK_ERROR", outcome.error().error));
  } catch (...) {
    return task_failed(ctx.app, failure_text(std::current_exception()));
  }
}

const CommandSpec kCommands[] = {
    {"execute_hooks", Mode::Blocking, execute_hooks, describe<kExecuteHooksArgs>, "unknown[]"},
    {"execute_hook_script", Mode::Blocking, execute_hook_script, describe<kExecuteHookArgs>, "unknown"},
};

}  // namespace

CommandTable hooks_commands() { return kCommands; }

}  // namespace velto
