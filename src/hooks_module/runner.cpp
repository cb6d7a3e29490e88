#include "hooks_module/runner.hpp"

#include <glib.h>
#include <spdlog/spdlog.h>
#include <tbb/parallel_for.h>

#include <mutex>
#include <thread>

#include "core/app_state.hpp"
#include "hooks_module/script_host.hpp"

namespace velto::hooks {
namespace {

// Unicode white space at both ends, as the selection rule asks.
bool blank(const std::string& text) {
  const char* p = text.c_str();
  while (*p) {
    gunichar c = g_utf8_get_char_validated(p, -1);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    if (!g_unichar_isspace(c)) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

void report_task_failure(const AppHandle& app, const std::string& what) noexcept {
  try {
    add_log_and_emit(app, "ERROR", "hook", "the hook task failed: " + what);
  } catch (...) {
    spdlog::error("start-up hooks failed: {}", what);
  }
}

std::mutex fault_mutex;
std::function<void()> task_fault;  // guarded by fault_mutex

}  // namespace

void set_task_fault(std::function<void()> fault) {
  std::lock_guard lock(fault_mutex);
  task_fault = std::move(fault);
}

void check_task_fault() {
  std::function<void()> fault;
  {
    std::lock_guard lock(fault_mutex);
    fault = task_fault;
  }
  if (fault) fault();
}

Json hook_results_to_json(const std::vector<HookResult>& results) {
  Json out = Json::array();
  for (const auto& r : results) {
    Json item = Json::object();
    item["id"] = r.id;
    item["name"] = r.name;
    item["success"] = r.success;
    // The log's text, and beside it the key the page words it by, as in a command's failure.
    if (r.error) {
      item["error"] = r.error->message;
      item["key"] = r.error->key;
      Json params = Json::object();
      for (const auto& [name, value] : r.error->params) params[name] = value;
      item["params"] = std::move(params);
    }
    out.push_back(std::move(item));
  }
  return out;
}

HookResult run_hook_script(const HookScript& script, const Json& context, const AppHandle& app) {
  auto outcome = eval_hook_script(script.script, context, app);
  if (outcome) return {script.id, script.name, true, std::nullopt};
  add_log_and_emit(app, "ERROR", "hook", "[" + script.name + "] " + outcome.error().error.message);
  return {script.id, script.name, false, outcome.error().error};
}

std::vector<HookResult> run_hook_scripts(const std::vector<HookScript>& scripts, HookExecMode mode, const Json& context,
                                         const AppHandle& app) {
  std::vector<const HookScript*> selected;
  for (const auto& s : scripts)
    if (s.enabled && !blank(s.script)) selected.push_back(&s);
  std::vector<HookResult> results;
  if (selected.empty()) return results;
  if (mode == HookExecMode::Parallel) {
    results.resize(selected.size());
    tbb::parallel_for(std::size_t{0}, selected.size(),
                      [&](std::size_t i) { results[i] = run_hook_script(*selected[i], context, app); });
    return results;
  }
  for (const HookScript* s : selected) {
    results.push_back(run_hook_script(*s, context, app));
    if (mode == HookExecMode::Sequential && !results.back().success) break;
  }
  return results;
}

void start_app_start_hooks(const AppHandle& app, HookConfig config, Json context) {
  // Nothing may leave this thread: an escaping exception would end the process.
  auto run = [app, config = std::move(config), context = std::move(context)]() noexcept {
    try {
      run_hook_scripts(config.scripts, config.mode, context, app);
    } catch (const std::exception& e) {
      report_task_failure(app, e.what());
    } catch (...) {
      report_task_failure(app, "unknown failure");
    }
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::exception& e) {
    report_task_failure(app, e.what());
  }
}

}  // namespace velto::hooks
