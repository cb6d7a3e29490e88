#include "rhai/engine.hpp"

#include <cstdio>

#include "rhai/interpreter.hpp"
#include "rhai/parser.hpp"

namespace velto::rhai {

std::string EvalError::description() const {
  if (position.is_none()) return message;
  return message + " (line " + std::to_string(position.line) + ", position " + std::to_string(position.column) + ")";
}

Engine::Engine() : state_(std::make_unique<State>()) {
  state_->print = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  state_->debug = [](std::string_view text, Position pos) {
    if (pos.is_none()) {
      std::fprintf(stdout, "%.*s\n", static_cast<int>(text.size()), text.data());
    } else {
      std::fprintf(stdout, "%d:%d | %.*s\n", pos.line, pos.column, static_cast<int>(text.size()), text.data());
    }
    std::fflush(stdout);
  };
}

Engine::~Engine() = default;

void Engine::set_max_call_levels(int levels) { state_->max_call_levels = levels > 0 ? levels : 64; }

void Engine::set_max_expr_depths(int global, int in_functions) {
  state_->max_expr_depth = global > 0 ? global : 64;
  state_->max_function_expr_depth = in_functions > 0 ? in_functions : 32;
}

void Engine::set_max_string_size(std::size_t bytes) { state_->max_string_size = bytes; }
void Engine::set_max_array_size(std::size_t items) { state_->max_array_size = items; }
void Engine::set_max_map_size(std::size_t entries) { state_->max_map_size = entries; }
void Engine::set_max_operations(std::uint64_t operations) { state_->max_operations = operations; }

void Engine::on_progress(std::function<std::optional<Dynamic>(std::uint64_t)> callback) {
  state_->progress = std::move(callback);
}

void Engine::on_print(std::function<void(std::string_view)> callback) { state_->print = std::move(callback); }

void Engine::on_debug(std::function<void(std::string_view, Position)> callback) { state_->debug = std::move(callback); }

void Engine::register_type_info(std::type_index type, std::string name) {
  state_->types[type] = std::make_shared<const CustomTypeInfo>(CustomTypeInfo{std::move(name), type});
}

std::shared_ptr<const CustomTypeInfo> Engine::custom_info(std::type_index type) const {
  auto it = state_->types.find(type);
  if (it != state_->types.end()) return it->second;
  // An unregistered type still gets a stable name, like an opaque value.
  auto info = std::make_shared<const CustomTypeInfo>(CustomTypeInfo{type.name(), type});
  state_->types.emplace(type, info);
  return info;
}

void Engine::add_getter(std::type_index type, std::string property, std::function<Dynamic(const Dynamic&)> getter) {
  state_->getters[type][std::move(property)] = std::move(getter);
}

void Engine::add_native(std::string name, std::vector<ParamType> params, NativeBody body) {
  NativeOverload overload;
  overload.params = std::move(params);
  overload.host = std::move(body);
  state_->host_functions[std::move(name)].list.push_back(std::move(overload));
}

Result<Dynamic> Engine::eval(std::string_view script) {
  Scope scope;
  return eval(script, scope);
}

Result<Dynamic> Engine::eval(std::string_view script, Scope& scope) {
  ParseOptions options;
  options.max_expr_depth = state_->max_expr_depth;
  options.max_function_expr_depth = state_->max_function_expr_depth;
  for (const auto& entry : scope.entries_) {
    options.predeclared.push_back(entry.name);
    options.predeclared_constant.push_back(entry.constant);
  }
  std::unique_ptr<Module> module;
  try {
    module = parse_module(script, options);
  } catch (const ParseFailure& failure) {
    return EvalError{"Syntax error: " + failure.message, failure.position, {}};
  }
  std::vector<Dynamic> slots;
  slots.reserve(scope.entries_.size());
  for (auto& entry : scope.entries_) slots.push_back(entry.value);
  Interpreter interpreter(*state_, *module);
  Dynamic result;
  try {
    result = interpreter.run(slots);
  } catch (const RhaiError& error) {
    return EvalError{error.message, error.position, error.terminated ? error.value : Dynamic()};
  } catch (const FlowSignal&) {
    // A stray break or continue cannot escape a loop; the parser rejects them.
  } catch (const std::bad_alloc&) {
    return EvalError{"Out of memory", Position{}, {}};
  } catch (const std::exception& error) {
    return EvalError{"Runtime error: " + std::string(error.what()), Position{}, {}};
  }
  for (std::size_t i = 0; i < scope.entries_.size(); ++i) {
    scope.entries_[i].value = slots[i].deref();
  }
  return Dynamic(result.deref());
}

}  // namespace velto::rhai
