// Walks a parsed Module. Internal to the engine: errors travel as C++ exceptions
// here and become EvalError values at the Engine boundary.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "rhai/ast.hpp"
#include "rhai/engine.hpp"

namespace velto::rhai {

class Interpreter;

using BuiltinFn = Dynamic (*)(Interpreter& in, Dynamic** args, Position pos);

struct NativeOverload {
  std::vector<ParamType> params;
  BuiltinFn builtin = nullptr;
  NativeBody host;
};

struct NativeOverloads {
  std::vector<NativeOverload> list;
};

using NativeTable = std::unordered_map<std::string, NativeOverloads>;

// The standard package, built once per process.
const NativeTable& standard_library();

struct RhaiError {
  std::string message;
  Position position;
  Dynamic value;          // the thrown value for `throw`; the token of a termination
  bool is_throw = false;  // raised by a `throw` statement
  bool catchable = true;
  bool terminated = false;  // stopped by the progress callback

  std::string description() const;
};

struct ExitSignal {
  Dynamic value;
};

enum class Flow : std::uint8_t { Normal, Break, Continue, Return };

struct FlowSignal {
  Flow flow;
};

struct Engine::State {
  int max_call_levels = 64;
  int max_expr_depth = 64;
  int max_function_expr_depth = 32;
  std::size_t max_string_size = 0;  // 0: unlimited
  std::size_t max_array_size = 0;
  std::size_t max_map_size = 0;
  std::uint64_t max_operations = 0;
  std::function<std::optional<Dynamic>(std::uint64_t)> progress;
  std::function<void(std::string_view)> print;
  std::function<void(std::string_view, Position)> debug;
  NativeTable host_functions;
  std::unordered_map<std::type_index, std::shared_ptr<const CustomTypeInfo>> types;
  std::unordered_map<std::type_index, std::unordered_map<std::string, std::function<Dynamic(const Dynamic&)>>> getters;
};

struct ModuleInstance {
  std::unique_ptr<Module> ast;
  std::map<std::string, Dynamic, std::less<>> variables;
  bool loading = false;
};

struct Frame;

// The variables of a caller that `f!(...)` and eval lend to what they run, by name.
struct CallerScope {
  const std::vector<VisibleName>* names;
  Frame* frame;
};

// A slot whose variable an eval() shadowed by declaring the same name: its own value comes
// back when the block around the call ends.
struct ShadowedSlot {
  int slot;
  Dynamic outer;
};

struct Frame {
  Dynamic* slots;
  Dynamic* this_ptr;
  const Module* module;
  ModuleInstance* exporting;  // set while a module file's body runs
  const CallerScope* caller = nullptr;
  // Variables found by name: what an eval() here declared at its top level (until the block
  // around the call ends), or a closure's named captures. Made when first needed.
  std::unique_ptr<std::vector<DefinedVariable>> defined;
  std::unique_ptr<std::vector<ShadowedSlot>> shadowed{};
};

// How a call reaches variables by name: a caller lending its scope, a closure's named captures,
// and for an eval() text, whether its declarations go to the caller.
struct ByName {
  const CallerScope* caller = nullptr;
  const std::vector<DefinedVariable>* captures = nullptr;
  bool keep_declarations = false;
};

// A variable found by name, and whether it may be changed.
struct NamedVariable {
  Dynamic* value = nullptr;
  bool constant = false;
};

[[noreturn]] void raise(std::string message, Position position);
std::string signature_text(std::string_view name, Dynamic** args, int argc);

// Where the slot stack stood before a frame was pushed.
struct SlotMark {
  std::size_t chunk;
  std::size_t top;
};

class Interpreter {
 public:
  Interpreter(Engine::State& engine, Module& main);
  ~Interpreter();

  // Runs the main body; slots are the host's variables followed by the script's.
  Dynamic run(std::vector<Dynamic>& slots);

  // Calls a function pointer with arguments (used by the standard library).
  Dynamic call_fn_ptr(const Dynamic& fn_ptr, std::vector<Dynamic> args, Position pos, Dynamic* this_ptr = nullptr,
                      const CallerScope* caller = nullptr);
  // Number of arguments a function pointer's target takes beyond its curried ones, or -1.
  int fn_ptr_arity(const Dynamic& fn_ptr) const;
  bool is_def_fn(std::string_view name, std::int64_t arity) const;

  // One operation done: a statement, a loop turn or a call. Cheap unless a limit or the
  // progress callback is due.
  void count_operation(Position pos) {
    if (++operations_ >= next_check_) check_progress(pos);
  }
  // Calls the progress callback now (a sleeping script calls it while it waits).
  void check_progress(Position pos);
  // Fails when the native stack is nearly used up, whatever the nesting that got it there.
  void check_stack(Position pos) {
    char marker;
    if (&marker < stack_limit_) stack_overflow(pos);
  }
  [[noreturn]] void stack_overflow(Position pos);
  bool below_stack_limit() const {
    char marker;
    return &marker < stack_limit_;
  }
  // Fails when a value is larger than the engine's size limits allow.
  void check_size(const Dynamic& value, Position pos) {
    if (limit_sizes_) check_size_slow(value, pos);
  }
  void check_string_size(std::size_t bytes, Position pos);
  void check_array_size(std::size_t items, Position pos);
  void check_map_size(std::size_t entries, Position pos);

  void print(std::string_view text) { engine_.print(text); }
  void debug(std::string_view text, Position pos) { engine_.debug(text, pos); }
  Engine::State& engine() { return engine_; }

 private:
  struct SlotStack;

  // How far the imports and a frame's eval() declarations reached, to cut them back to.
  struct ScopeMark {
    std::size_t imports;
    std::size_t defined;
    std::size_t shadowed;
  };
  ScopeMark scope_mark(const Frame& frame) const {
    return {imports_.size(), frame.defined ? frame.defined->size() : 0, frame.shadowed ? frame.shadowed->size() : 0};
  }
  void restore_scope(Frame& frame, const ScopeMark& mark) {
    imports_.resize(mark.imports);
    if (frame.defined && frame.defined->size() > mark.defined) {
      frame.defined->erase(frame.defined->begin() + static_cast<std::ptrdiff_t>(mark.defined), frame.defined->end());
    }
    // Latest first, so a name shadowed twice gets its first value back.
    while (frame.shadowed && frame.shadowed->size() > mark.shadowed) {
      frame.slots[frame.shadowed->back().slot] = std::move(frame.shadowed->back().outer);
      frame.shadowed->pop_back();
    }
  }

  // Statements.
  Flow exec_block(const Block& block, Frame& frame, Dynamic& last);
  Flow exec(const Stmt& stmt, Frame& frame, Dynamic& last);
  [[gnu::noinline]] Flow exec_other(const Stmt& stmt, Frame& frame, Dynamic& last);
  Flow exec_expr_statement(const Expr& expr, Frame& frame, Dynamic& last);
  Flow exec_if(const Expr& expr, Frame& frame, Dynamic& last);
  Flow exec_switch(const Expr& expr, Frame& frame, Dynamic& last);
  Flow exec_loop_body(const Block& body, Frame& frame, bool& stop, Position pos, Dynamic& broke);
  Flow exec_for(const Stmt& stmt, Frame& frame, Dynamic& last);
  Flow exec_try(const Stmt& stmt, Frame& frame, Dynamic& last);
  void exec_assign(const Stmt& stmt, Frame& frame);
  void check_not_constant(const Expr& target, Frame& frame);
  void assign_chars(Dynamic& text, const RangeObject& range, const Stmt& stmt, const Dynamic& value);
  void assign_into(Dynamic& slot, Op op, Dynamic value, Position pos);
  void compound_assign(Dynamic& slot, Op op, Dynamic value, Position pos);
  void exec_import(const Stmt& stmt, Frame& frame);

  // Expressions.
  Dynamic eval(const Expr& expr, Frame& frame) { return expr.fn(*this, expr, frame); }
  Dynamic eval_general(const Expr& expr, Frame& frame);
  friend Dynamic eval_first(Interpreter& in, const Expr& expr, Frame& frame);
  friend Flow exec_first(Interpreter& in, const Stmt& stmt, Frame& frame, Dynamic& last);
  friend bool test_first(Interpreter& in, const Expr& expr, Frame& frame);
  Flow run(const Stmt& stmt, Frame& frame, Dynamic& last) { return stmt.fn(*this, stmt, frame, last); }
  bool test(const Expr& expr, Frame& frame) { return expr.test(*this, expr, frame); }
  friend struct FastPaths;
  friend struct FastStatements;
  friend struct FastTests;
  Dynamic eval_block_value(const Block& block, Frame& frame);
  Dynamic eval_call(Expr& expr, Frame& frame);
  Dynamic eval_method(Expr& expr, Frame& frame);
  Dynamic eval_property(const Expr& expr, Frame& frame);
  Dynamic eval_index(const Expr& expr, Frame& frame);
  Dynamic eval_closure(const Expr& expr, Frame& frame);
  Dynamic eval_switch(const Expr& expr, Frame& frame);
  const Expr* match_switch(const Expr& expr, Frame& frame);
  bool condition(const Expr& expr, Frame& frame);

  Dynamic* place(const Expr& expr, Frame& frame, Dynamic& temp, bool create);
  Dynamic read_property(const Dynamic& object, const std::string& name, Position pos, bool safe);
  Dynamic read_index(const Dynamic& object, const Dynamic& index, Position pos);

  // Calls.
  Dynamic call_script(const ScriptFunction& fn, Dynamic* args, int argc, Dynamic* this_ptr, Position pos,
                      const ByName& by_name = {});
  // Runs a function's body in fresh slots.
  Dynamic run_frame(const ScriptFunction& fn, Dynamic* slots, std::size_t slot_count, const SlotMark& mark,
                    Dynamic* this_ptr, Position pos, const ByName& by_name = {});
  // Unwinds a call that failed or returned from inside an expression: frees its slots, then
  // gives the returned value or throws the error with the call's place added.
  Dynamic finish_failed_call(const ScriptFunction& fn, Dynamic* slots, std::size_t slot_count, const SlotMark& mark,
                             std::size_t imports, Position pos, std::exception_ptr failure);
  // A name that is no variable here: one an eval() declared, or a caller's variable under
  // `f!(...)` or eval, nearest first; no value when there is none.
  NamedVariable variable_by_name(const Frame& frame, const std::string& name);
  // A name that is no variable: a script function's name makes a function pointer.
  Dynamic unresolved_name(const Expr& expr, Frame& frame);
  // eval(text): runs a script text with the caller's variables.
  Dynamic eval_text(const std::string& script, const Expr& call, Frame& frame);
  // Keeps what an eval() text declared at its top level in the frame that called it.
  void keep_declarations(const Module& text, Dynamic* slots, Frame& inner, const CallerScope& to);
  // Fails when a closure called with `this` bound to a captured variable captured that variable.
  void check_data_race(const Dynamic& receiver, const Dynamic& fn_ptr, const Expr& receiver_expr);
  // `f!(...)` and `call!(f, ...)`: a script function run with the caller's variables.
  Dynamic call_in_caller_scope(Expr& expr, Frame& frame);
  Dynamic call_function(std::string_view name, const Module* module, Dynamic** args, int argc, Position pos,
                        bool method);
  bool try_call_native(const NativeOverloads* natives, Dynamic** args, int argc, Position pos, Dynamic& result);
  const NativeOverloads* natives_for(const std::string& name);
  // Plain calls see untyped functions only; a method call passes its receiver, which also
  // matches methods defined for its type (`fn string.calc()`). `any_receiver` matches both.
  const ScriptFunction* find_script_fn(const Module* module, std::string_view name, int argc,
                                       const Dynamic* receiver = nullptr, bool any_receiver = false) const;
  ModuleInstance* find_import(std::string_view alias, Position pos);
  ModuleInstance* load_module(const std::string& path, Position pos);
  Dynamic special_call(const Expr& expr, Frame& frame, bool& handled);

  void check_size_slow(const Dynamic& value, Position pos);

  Engine::State& engine_;
  Module& main_;
  std::uint64_t operations_ = 0;
  std::uint64_t next_check_ = UINT64_MAX;
  const char* stack_limit_ = nullptr;
  bool limit_sizes_ = false;
  std::unique_ptr<SlotStack> stack_;
  int call_depth_ = 0;
  Dynamic return_value_;
  std::vector<RhaiError> caught_;
  std::vector<std::pair<std::string, ModuleInstance*>> imports_;
  std::unordered_map<std::string, std::unique_ptr<ModuleInstance>> modules_;
  Dynamic* main_slots_ = nullptr;
  Frame* main_frame_ = nullptr;
  NativeTable merged_;
};

// Binary operators shared by expressions, compound assignment and the library.
Dynamic binary_operation(Op op, const Dynamic& left, const Dynamic& right, Position pos);
int compare_values(const Dynamic& a, const Dynamic& b, bool& comparable);

}  // namespace velto::rhai
