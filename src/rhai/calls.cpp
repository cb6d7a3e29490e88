// The interpreter's calls: script and native functions, methods and function pointers.
#include "rhai/interpreter_internal.hpp"
#include "rhai/parser.hpp"

namespace velto::rhai {

const ScriptFunction* Interpreter::find_script_fn(const Module* module, std::string_view name, int argc,
                                                  const Dynamic* receiver, bool any_receiver) const {
  if (!module) return nullptr;
  const ScriptFunction* untyped = nullptr;
  for (auto it = module->functions.rbegin(); it != module->functions.rend(); ++it) {
    const ScriptFunction& fn = **it;
    if (fn.is_anonymous || fn.param_count != argc || fn.name != name) continue;
    if (fn.this_type.empty()) {
      if (!untyped) untyped = &fn;
      if (!receiver) return &fn;
    } else if (any_receiver || (receiver && receiver->deref().type_name() == fn.this_type)) {
      return &fn;  // a method for the receiver's type comes before an untyped one
    }
  }
  return untyped;
}

namespace {

DefinedVariable* find_defined(const Frame& frame, const std::string& name) {
  if (!frame.defined) return nullptr;
  for (auto it = frame.defined->rbegin(); it != frame.defined->rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

}  // namespace

NamedVariable Interpreter::variable_by_name(const Frame& frame, const std::string& name) {
  // A frame's own eval() declarations first; then, up the chain of callers that lent their
  // scope, each caller's variables in scope at the call, then its own eval() declarations.
  if (DefinedVariable* own = find_defined(frame, name)) return {&own->value, own->constant};
  for (const Frame* at = &frame; at->caller;) {
    const CallerScope& caller = *at->caller;
    const auto& names = *caller.names;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (it->name == name) return {&caller.frame->slots[it->slot], it->constant};
    }
    at = caller.frame;
    if (DefinedVariable* defined = find_defined(*at, name)) return {&defined->value, defined->constant};
  }
  return {};
}

Dynamic Interpreter::unresolved_name(const Expr& expr, Frame& frame) {
  if (NamedVariable found = variable_by_name(frame, expr.name); found.value) return found.value->deref();
  // The bare name of a script function is a function pointer to it.
  for (const Module* module : {frame.module, static_cast<const Module*>(&main_)}) {
    if (!module) continue;
    for (const auto& fn : module->functions) {
      if (!fn->is_anonymous && fn->name == expr.name) return Dynamic::fn_ptr(expr.name);
    }
  }
  raise("Variable not found: " + expr.name, expr.position);
}

Dynamic Interpreter::eval_text(const std::string& script, const Expr& call, Frame& frame) {
  // The text runs as if written at the call: it reads and changes the caller's variables by
  // name, and the variables it declares at its top level stay in the caller's scope. It counts
  // as a call for the nesting limits, and its operations count with the script's.
  ParseOptions options;
  options.max_expr_depth = engine_.max_expr_depth;
  options.max_function_expr_depth = engine_.max_function_expr_depth;
  options.allow_functions = false;
  std::shared_ptr<Module> module;
  try {
    module = parse_module(script, options);
  } catch (const ParseFailure& failure) {
    RhaiError error;
    error.message = "Syntax error: " + failure.message;
    error.position = failure.position;
    RhaiError wrapped;
    wrapped.message = error.description() + "\nin call to function 'eval'";
    wrapped.position = call.position;
    throw wrapped;
  }
  Module& ast = *module;
  ast.main.module = &ast;
  ast.main.name = "eval";
  // Closures made by the text keep it; the rest of it goes when it is done, so eval in a loop
  // does not pile up parsed texts.
  ast.lifetime = module;
  std::size_t count = static_cast<std::size_t>(ast.main.slot_count);
  SlotStack::Mark mark;
  Dynamic* slots = stack_->push(count, mark, call.position);
  CallerScope scope{&call.visible, &frame};
  return run_frame(ast.main, slots, count, mark, frame.this_ptr, call.position, {&scope, nullptr, true});
}

void Interpreter::keep_declarations(const Module& text, Dynamic* slots, Frame& inner, const CallerScope& to) {
  Frame& caller = *to.frame;
  auto keep = [&](const std::string& name, const Dynamic& value, bool constant) {
    // A name the caller has in a slot: the caller's code reads that slot, so the new variable
    // takes it over until the block around the call ends. Closures that captured the variable
    // it shadows keep that one.
    const auto& names = *to.names;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (it->name == name) {
        if (!caller.shadowed) caller.shadowed = std::make_unique<std::vector<ShadowedSlot>>();
        caller.shadowed->push_back({it->slot, std::move(caller.slots[it->slot])});
        caller.slots[it->slot] = value;
        return;
      }
    }
    if (!caller.defined) caller.defined = std::make_unique<std::vector<DefinedVariable>>();
    caller.defined->push_back({name, value, constant});  // a shared cell stays shared with closures
  };
  for (std::size_t i = 0; i < text.main_slot_names.size(); ++i) {
    if (!text.main_slot_names[i].empty()) keep(text.main_slot_names[i], slots[i], text.main_slot_constant[i]);
  }
  // What an eval() inside the text declared belongs to the same scope.
  if (inner.defined) {
    for (const auto& variable : *inner.defined) keep(variable.name, variable.value, variable.constant);
  }
}

bool Interpreter::is_def_fn(std::string_view name, std::int64_t arity) const {
  return find_script_fn(&main_, name, static_cast<int>(arity)) != nullptr;
}

const NativeOverloads* Interpreter::natives_for(const std::string& name) {
  auto found = merged_.find(name);
  if (found != merged_.end()) return found->second.list.empty() ? nullptr : &found->second;
  NativeOverloads overloads;
  auto host = engine_.host_functions.find(name);
  if (host != engine_.host_functions.end()) overloads = host->second;
  const NativeTable& builtin = standard_library();
  auto std_fn = builtin.find(name);
  if (std_fn != builtin.end()) {
    overloads.list.insert(overloads.list.end(), std_fn->second.list.begin(), std_fn->second.list.end());
  }
  auto& stored = merged_[name] = std::move(overloads);
  return stored.list.empty() ? nullptr : &stored;
}

bool Interpreter::try_call_native(const NativeOverloads* natives, Dynamic** args, int argc, Position pos,
                                  Dynamic& result) {
  if (!natives) return false;
  for (const auto& overload : natives->list) {
    if (static_cast<int>(overload.params.size()) != argc) continue;
    bool ok = true;
    for (int i = 0; i < argc && ok; ++i) ok = param_matches(overload.params[i], args[i]->deref());
    if (!ok) continue;
    if (overload.builtin) {
      result = overload.builtin(*this, args, pos);
    } else {
      try {
        result = overload.host(args);
      } catch (const RhaiError&) {
        throw;  // a host function that called back into the script
      } catch (const std::exception& error) {
        raise("Runtime error: " + std::string(error.what()), pos);
      }
    }
    if (limit_sizes_) {
      check_size(result, pos);
      if (argc > 0) check_size(*args[0], pos);
    }
    return true;
  }
  return false;
}

Dynamic Interpreter::call_script(const ScriptFunction& fn, Dynamic* args, int argc, Dynamic* this_ptr, Position pos,
                                 const ByName& by_name) {
  SlotStack::Mark mark;
  std::size_t slot_count = std::max(fn.slot_count, argc);
  Dynamic* slots = stack_->push(slot_count, mark, pos);
  for (int i = 0; i < argc; ++i) slots[i] = std::move(args[i]);
  return run_frame(fn, slots, slot_count, mark, this_ptr, pos, by_name);
}

Dynamic Interpreter::run_frame(const ScriptFunction& fn, Dynamic* slots, std::size_t slot_count, const SlotMark& mark,
                               Dynamic* this_ptr, Position pos, const ByName& by_name) {
  if (++call_depth_ > engine_.max_call_levels) {
    --call_depth_;
    stack_->pop(slots, slot_count, mark);
    raise_uncatchable("Stack overflow", pos);
  }
  count_operation(pos);
  char marker;
  if (&marker < stack_limit_) {
    --call_depth_;
    stack_->pop(slots, slot_count, mark);
    stack_overflow(pos);
  }
  Frame frame{slots, this_ptr, fn.module, nullptr, by_name.caller};
  if (by_name.captures && !by_name.captures->empty()) {
    frame.defined = std::make_unique<std::vector<DefinedVariable>>(*by_name.captures);
  }
  std::size_t imports = imports_.size();
  Dynamic result;
  try {
    Flow flow = exec_block(*fn.body, frame, result);
    if (flow == Flow::Return) result = std::move(return_value_);
    if (by_name.keep_declarations) keep_declarations(*fn.module, slots, frame, *by_name.caller);
  } catch (...) {
    return finish_failed_call(fn, slots, slot_count, mark, imports, pos, std::current_exception());
  }
  stack_->pop(slots, slot_count, mark);
  if (imports_.size() != imports) imports_.resize(imports);
  --call_depth_;
  return result;
}

Dynamic Interpreter::finish_failed_call(const ScriptFunction& fn, Dynamic* slots, std::size_t slot_count,
                                        const SlotMark& mark, std::size_t imports, Position pos,
                                        std::exception_ptr failure) {
  stack_->pop(slots, slot_count, mark);
  imports_.resize(imports);
  --call_depth_;
  try {
    std::rethrow_exception(failure);
  } catch (const FlowSignal& signal) {
    // A `return` from inside an expression ends the function with its value.
    if (signal.flow == Flow::Return) return std::move(return_value_);
    return Dynamic();
  } catch (RhaiError& error) {
    if (!error.catchable) throw;
    RhaiError wrapped = error;
    wrapped.message = error.description() +
                      (fn.is_anonymous ? std::string("\nin closure call") : "\nin call to function '" + fn.name + "'");
    wrapped.position = pos;
    throw wrapped;
  }
}

Dynamic Interpreter::call_function(std::string_view name, const Module* module, Dynamic** args, int argc, Position pos,
                                   bool method) {
  std::string key(name);
  if (method) {
    // Script functions in method style bind `this` to the receiver.
    if (const ScriptFunction* fn = find_script_fn(module, name, argc - 1, &args[0]->deref())) {
      std::vector<Dynamic> rest;
      for (int i = 1; i < argc; ++i) rest.push_back(args[i]->deref());
      return call_script(*fn, rest.data(), argc - 1, &args[0]->deref(), pos);
    }
  } else if (const ScriptFunction* fn = find_script_fn(module, name, argc)) {
    std::vector<Dynamic> values;
    for (int i = 0; i < argc; ++i) values.push_back(args[i]->deref());
    return call_script(*fn, values.data(), argc, nullptr, pos);
  }
  if (module != &main_) {
    if (const ScriptFunction* fn =
            find_script_fn(&main_, name, method ? argc - 1 : argc, method ? &args[0]->deref() : nullptr)) {
      std::vector<Dynamic> values;
      for (int i = method ? 1 : 0; i < argc; ++i) values.push_back(args[i]->deref());
      return call_script(*fn, values.data(), static_cast<int>(values.size()), method ? &args[0]->deref() : nullptr,
                         pos);
    }
  }
  Dynamic result;
  if (try_call_native(natives_for(key), args, argc, pos, result)) return result;
  if (method) {
    if (const ScriptFunction* fn = find_script_fn(module, name, argc)) {
      std::vector<Dynamic> values;
      for (int i = 0; i < argc; ++i) values.push_back(args[i]->deref());
      return call_script(*fn, values.data(), argc, nullptr, pos);
    }
  }
  raise("Function not found: " + signature_text(name, args, argc), pos);
}

Dynamic Interpreter::special_call(const Expr& expr, Frame& frame, bool& handled) {
  handled = true;
  const std::string& name = expr.name;
  if (name == "is_def_fn" && expr.items.size() == 2) {
    Dynamic fn_name = eval(*expr.items[0], frame);
    Dynamic arity = eval(*expr.items[1], frame);
    if (fn_name.is_string() && arity.is_int()) {
      return Dynamic(find_script_fn(frame.module, fn_name.as_string(), static_cast<int>(arity.as_int())) ||
                     is_def_fn(fn_name.as_string(), arity.as_int()));
    }
  }
  if (name == "eval" && expr.items.size() == 1) {
    Dynamic text = eval(*expr.items[0], frame);
    if (text.is_string()) return eval_text(text.as_string(), expr, frame);
    Dynamic* args[1] = {&text};
    raise("Function not found: " + signature_text("eval", args, 1), expr.position);
  }
  if (name == "debug" && expr.items.size() == 1) {
    Dynamic value = eval(*expr.items[0], frame);
    debug(value.to_debug(), expr.position);
    return Dynamic();
  }
  handled = false;
  return Dynamic();
}

Dynamic Interpreter::eval_call(Expr& expr, Frame& frame) {
  int argc = static_cast<int>(expr.items.size());
  if (!expr.ns.empty()) {
    ModuleInstance* instance = find_import(expr.ns, expr.position);
    const ScriptFunction* fn = find_script_fn(instance->ast.get(), expr.name, argc);
    if (fn && !fn->is_private) {
      std::vector<Dynamic> values;
      values.reserve(argc);
      for (const auto& item : expr.items) values.push_back(eval(*item, frame));
      return call_script(*fn, values.data(), argc, nullptr, expr.position);
    }
    std::vector<Dynamic> values;
    std::vector<Dynamic*> pointers;
    for (const auto& item : expr.items) values.push_back(eval(*item, frame));
    for (auto& v : values) pointers.push_back(&v);
    raise("Function not found: " + signature_text(expr.ns + "::" + expr.name, pointers.data(), argc), expr.position);
  }
  if (!expr.resolved) {
    expr.script_fn = find_script_fn(frame.module, expr.name, argc);
    if (!expr.script_fn && frame.module != &main_) expr.script_fn = find_script_fn(&main_, expr.name, argc);
    if (!expr.script_fn) expr.natives = natives_for(expr.name);
    expr.resolved = true;
  }
  if (expr.caller_scope) return call_in_caller_scope(expr, frame);
  if (expr.script_fn) {
    // Arguments are evaluated straight into the callee's parameter slots.
    const ScriptFunction& fn = *expr.script_fn;
    SlotStack::Mark mark;
    std::size_t slot_count = std::max(fn.slot_count, argc);
    Dynamic* slots = stack_->push(slot_count, mark, expr.position);
    try {
      for (int i = 0; i < argc; ++i) slots[i] = eval(*expr.items[i], frame);
    } catch (...) {
      stack_->pop(slots, slot_count, mark);
      throw;
    }
    return run_frame(fn, slots, slot_count, mark, nullptr, expr.position);
  }
  bool handled = false;
  Dynamic special = special_call(expr, frame, handled);
  if (handled) return special;
  constexpr int kInline = 6;
  Dynamic inline_values[kInline];
  std::vector<Dynamic> heap_values;
  Dynamic* values = inline_values;
  if (argc > kInline) {
    heap_values.resize(argc);
    values = heap_values.data();
  }
  Dynamic* pointers_inline[kInline];
  std::vector<Dynamic*> heap_pointers;
  Dynamic** pointers = pointers_inline;
  if (argc > kInline) {
    heap_pointers.resize(argc);
    pointers = heap_pointers.data();
  }
  // A variable as the first argument is passed by reference, as the receiver of a method call
  // is: `push(a, 1)` changes `a` exactly as `a.push(1)` does. Constants lend a copy.
  const Expr* first = argc > 0 ? expr.items[0].get() : nullptr;
  bool by_reference =
      first && ((first->kind == ExprKind::Var && !first->flag) || (first->kind == ExprKind::This && frame.this_ptr));
  for (int i = by_reference ? 1 : 0; i < argc; ++i) {
    values[i] = eval(*expr.items[i], frame);
    pointers[i] = &values[i];
  }
  if (by_reference) pointers[0] = first->kind == ExprKind::Var ? &frame.slots[first->slot] : frame.this_ptr;
  Dynamic result;
  if (try_call_native(expr.natives, pointers, argc, expr.position, result)) return result;
  // A variable holding a function pointer can be called by name: `f(x)` for `let f = |x| ...`.
  if (expr.slot >= 0 && frame.slots[expr.slot].deref().is_fn_ptr()) {
    Dynamic fn = frame.slots[expr.slot].deref();
    std::vector<Dynamic> call_args;
    for (int i = 0; i < argc; ++i) call_args.push_back(pointers[i]->deref());
    return call_fn_ptr(fn, std::move(call_args), expr.position);
  }
  raise("Function not found: " + signature_text(expr.name, pointers, argc), expr.position);
}

Dynamic Interpreter::call_in_caller_scope(Expr& expr, Frame& frame) {
  // The function reads and writes the caller's variables by name; its own stay its own.
  int argc = static_cast<int>(expr.items.size());
  std::vector<Dynamic> values;
  for (const auto& item : expr.items) values.push_back(eval(*item, frame));
  CallerScope scope{&expr.visible, &frame};
  if (expr.script_fn) {
    return call_script(*expr.script_fn, values.data(), argc, frame.this_ptr, expr.position, {&scope});
  }
  if (expr.name == "call" && argc >= 1 && values[0].deref().is_fn_ptr()) {
    // call!(f, ...): the same for the function a pointer names.
    Dynamic fn = values[0].deref();
    std::vector<Dynamic> rest(values.begin() + 1, values.end());
    return call_fn_ptr(fn, std::move(rest), expr.position, nullptr, &scope);
  }
  std::vector<Dynamic*> pointers;
  for (auto& v : values) pointers.push_back(&v);
  raise("Function not found: " + signature_text(expr.name + "!", pointers.data(), argc), expr.position);
}

Dynamic Interpreter::eval_method(Expr& expr, Frame& frame) {
  int argc = static_cast<int>(expr.items.size());
  constexpr int kInline = 6;
  Dynamic inline_values[kInline];
  Dynamic* inline_pointers[kInline + 1];
  std::vector<Dynamic> heap_values;
  std::vector<Dynamic*> heap_pointers;
  Dynamic* values = inline_values;
  Dynamic** pointers = inline_pointers;
  if (argc > kInline) {
    heap_values.resize(argc);
    heap_pointers.resize(argc + 1);
    values = heap_values.data();
    pointers = heap_pointers.data();
  }
  // Arguments first: the receiver's address must not move before the call.
  for (int i = 0; i < argc; ++i) {
    values[i] = eval(*expr.items[i], frame);
    pointers[i + 1] = &values[i];
  }
  Dynamic temp;
  Dynamic* receiver = place(*expr.a, frame, temp, false);
  Dynamic& object = receiver->deref();
  if (expr.flag && object.is_unit()) return Dynamic();
  pointers[0] = &object;
  const std::string& name = expr.name;
  if (object.is_map() && name != "call") {
    // A map property holding a function pointer is called as a method of the map.
    const Map& items = object.as_map();
    auto it = items.find(name);
    if (it != items.end() && it->second.is_fn_ptr()) {
      Dynamic fn = it->second;
      check_data_race(*receiver, fn, *expr.a);
      return call_fn_ptr(fn, std::vector<Dynamic>(values, values + argc), expr.position, &object);
    }
  }
  if (name == "call" && !object.is_fn_ptr() && argc >= 1 && values[0].is_fn_ptr()) {
    // x.call(f, args...) binds `this` to x.
    Dynamic fn = values[0];
    check_data_race(*receiver, fn, *expr.a);
    return call_fn_ptr(fn, std::vector<Dynamic>(values + 1, values + argc), expr.position, &object);
  }
  if (!expr.resolved) {
    // Script functions of that name take precedence; without any, go straight to natives.
    const Module* module = frame.module;
    expr.script_fn = find_script_fn(module, name, argc, nullptr, true);
    if (!expr.script_fn) expr.script_fn = find_script_fn(module, name, argc + 1);
    if (!expr.script_fn && module != &main_) {
      expr.script_fn = find_script_fn(&main_, name, argc, nullptr, true);
      if (!expr.script_fn) expr.script_fn = find_script_fn(&main_, name, argc + 1);
    }
    if (!expr.script_fn) expr.natives = natives_for(name);
    expr.resolved = true;
  }
  if (!expr.script_fn) {
    Dynamic result;
    if (try_call_native(expr.natives, pointers, argc + 1, expr.position, result)) return result;
  }
  return call_function(name, frame.module, pointers, argc + 1, expr.position, true);
}

void Interpreter::check_data_race(const Dynamic& receiver, const Dynamic& fn_ptr, const Expr& receiver_expr) {
  // `this` is the captured variable itself: a closure that captured it would change it through
  // two names at once.
  if (!receiver.is_shared()) return;
  for (const Dynamic& captured : static_cast<FnPtrObject*>(fn_ptr.heap())->curried) {
    if (captured.is_shared() && captured.heap() == receiver.heap()) {
      std::string name = receiver_expr.kind == ExprKind::Var || receiver_expr.kind == ExprKind::UndefinedVar
                             ? receiver_expr.name
                             : "this";
      raise("Data race detected when accessing variable: " + name, receiver_expr.position);
    }
  }
}

int Interpreter::fn_ptr_arity(const Dynamic& fn_ptr) const {
  auto* fn = static_cast<FnPtrObject*>(fn_ptr.deref().heap());
  if (fn->function) {
    int declared = fn->function->param_count;
    int curried = static_cast<int>(fn->curried.size()) - static_cast<int>(fn->function->capture_slots.size());
    return declared - curried;
  }
  for (int arity = 0; arity <= 3; ++arity) {
    if (find_script_fn(&main_, fn->name, arity + static_cast<int>(fn->curried.size()))) return arity;
  }
  return -1;
}

Dynamic Interpreter::call_fn_ptr(const Dynamic& fn_ptr, std::vector<Dynamic> args, Position pos, Dynamic* this_ptr,
                                 const CallerScope* caller) {
  Dynamic hold = fn_ptr.deref();
  auto* fn = static_cast<FnPtrObject*>(hold.heap());
  if (const ScriptFunction* script = fn->function) {
    std::size_t captures = script->capture_slots.size();
    std::vector<Dynamic> params(fn->curried.begin() + static_cast<std::ptrdiff_t>(captures), fn->curried.end());
    params.insert(params.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    if (static_cast<int>(params.size()) != script->param_count) {
      std::vector<Dynamic*> pointers;
      for (auto& p : params) pointers.push_back(&p);
      raise("Function not found: " + signature_text(script->name, pointers.data(), static_cast<int>(params.size())),
            pos);
    }
    int total = std::max(script->slot_count, script->param_count);
    std::vector<Dynamic> slots(static_cast<std::size_t>(total));
    for (std::size_t i = 0; i < params.size(); ++i) slots[i] = std::move(params[i]);
    for (std::size_t k = 0; k < captures; ++k) slots[script->capture_slots[k]] = fn->curried[k];
    return call_script(*script, slots.data(), total, this_ptr, pos, {caller, &fn->by_name});
  }
  std::vector<Dynamic> all(fn->curried.begin(), fn->curried.end());
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  int argc = static_cast<int>(all.size());
  if (const ScriptFunction* script = find_script_fn(&main_, fn->name, argc)) {
    return call_script(*script, all.data(), argc, this_ptr, pos, {caller});
  }
  std::vector<Dynamic*> pointers;
  if (this_ptr) pointers.push_back(&this_ptr->deref());
  for (auto& v : all) pointers.push_back(&v);
  Dynamic result;
  if (try_call_native(natives_for(fn->name), pointers.data(), static_cast<int>(pointers.size()), pos, result)) {
    return result;
  }
  raise("Function not found: " + signature_text(fn->name, pointers.data(), static_cast<int>(pointers.size())), pos);
}

}  // namespace velto::rhai
