#include "rhai/interpreter.hpp"

#include <fstream>
#include <sstream>

#include "rhai/parser.hpp"

namespace velto::rhai {

std::string RhaiError::description() const {
  if (position.is_none()) return message;
  return message + " (line " + std::to_string(position.line) + ", position " +
         std::to_string(position.column) + ")";
}

void raise(std::string message, Position position) {
  RhaiError error;
  error.message = std::move(message);
  error.position = position;
  throw error;
}

namespace {

[[noreturn]] void raise_uncatchable(std::string message, Position position) {
  RhaiError error;
  error.message = std::move(message);
  error.position = position;
  error.catchable = false;
  throw error;
}

std::string_view signature_type(const Dynamic& v) {
  const Dynamic& d = v.deref();
  if (d.is_string()) return "&str | ImmutableString | String";
  return d.type_name();
}

bool param_matches(const ParamType& p, const Dynamic& v) {
  switch (p.kind) {
    case ParamKind::Any: return true;
    case ParamKind::Int: return v.is_int();
    case ParamKind::Float: return v.is_float();
    case ParamKind::Bool: return v.is_bool();
    case ParamKind::Char: return v.is_char();
    case ParamKind::Str: return v.is_string();
    case ParamKind::Array: return v.is_array();
    case ParamKind::Map: return v.is_map();
    case ParamKind::FnPtr: return v.is_fn_ptr();
    case ParamKind::Range: return v.is_range();
    case ParamKind::Timestamp: return v.is_timestamp();
    case ParamKind::Unit: return v.is_unit();
    case ParamKind::Custom:
      return v.is_custom() && static_cast<CustomObjectBase*>(v.heap())->info->type == p.custom;
  }
  return false;
}

// Makes room for an array index counted from the end when negative.
bool normalize_index(std::int64_t index, std::size_t size, std::size_t& out) {
  if (index < 0) {
    if (static_cast<std::uint64_t>(-index) > size) return false;
    out = size - static_cast<std::size_t>(-index);
    return true;
  }
  if (static_cast<std::uint64_t>(index) >= size) return false;
  out = static_cast<std::size_t>(index);
  return true;
}

[[noreturn]] void array_bounds(std::size_t size, std::int64_t index, Position pos) {
  std::string detail = size == 0   ? "array is empty"
                       : size == 1 ? "only 1 element in array"
                                   : "only " + std::to_string(size) + " elements in array";
  raise("Array index " + std::to_string(index) + " out of bounds: " + detail, pos);
}

[[noreturn]] void string_bounds(std::size_t size, std::int64_t index, Position pos) {
  std::string detail = size == 0   ? "string is empty"
                       : size == 1 ? "only 1 character in string"
                                   : "only " + std::to_string(size) + " characters in string";
  raise("String index " + std::to_string(index) + " out of bounds: " + detail, pos);
}

// Byte offset of the n-th character.
std::size_t char_offset(const std::string& s, std::size_t n) {
  std::size_t i = 0;
  while (i < s.size() && n > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --n;
  }
  return i;
}

char32_t decode_at(const std::string& s, std::size_t i, std::size_t& length) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  if (c < 0xE0 && i + 1 < s.size()) {
    length = 2;
    return ((c & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (c < 0xF0 && i + 2 < s.size()) {
    length = 3;
    return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  }
  if (i + 3 < s.size()) {
    length = 4;
    return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
  length = 1;
  return 0xFFFD;
}

[[noreturn]] void mismatch(std::string_view expected, const Dynamic& actual, Position pos) {
  raise("Data type incorrect: " + std::string(actual.deref().type_name()) + " (expecting " +
            std::string(expected) + ")",
        pos);
}

// Property names that read like fields but are computed by a method of the same name.
bool is_property_method(std::string_view name) {
  static const char* const names[] = {
      "len",   "is_empty", "elapsed", "name", "is_anonymous", "start", "end",
      "is_inclusive", "is_exclusive", "floor", "ceiling", "round", "int", "fraction",
      "is_nan", "is_finite", "is_infinite", "is_odd", "is_even", "is_zero"};
  for (const char* n : names) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace

std::string signature_text(std::string_view name, Dynamic** args, int argc) {
  std::string text(name);
  text += " (";
  for (int i = 0; i < argc; ++i) {
    if (i > 0) text += ", ";
    text += signature_type(*args[i]);
  }
  text += ")";
  return text;
}

// ---- the slot stack: frames of variables, in chunks so pointers stay valid ----

struct Interpreter::SlotStack {
  static constexpr std::size_t kChunk = 4096;
  using Mark = SlotMark;
  std::vector<std::unique_ptr<Dynamic[]>> chunks;
  std::size_t chunk = 0;
  std::size_t top = 0;

  SlotStack() { chunks.push_back(std::make_unique<Dynamic[]>(kChunk)); }

  Dynamic* push(std::size_t n, Mark& mark, Position pos) {
    mark = {chunk, top};
    if (n > kChunk) raise_uncatchable("Too many variables", pos);
    if (top + n > kChunk) {
      ++chunk;
      top = 0;
      if (chunk == chunks.size()) chunks.push_back(std::make_unique<Dynamic[]>(kChunk));
    }
    Dynamic* base = chunks[chunk].get() + top;
    top += n;
    return base;
  }
  void pop(Dynamic* base, std::size_t n, const Mark& mark) {
    for (std::size_t i = 0; i < n; ++i) base[i] = Dynamic();
    chunk = mark.chunk;
    top = mark.top;
  }
};

Interpreter::Interpreter(Engine::State& engine, Module& main)
    : engine_(engine), main_(main), stack_(std::make_unique<SlotStack>()) {}

Interpreter::~Interpreter() = default;

Dynamic Interpreter::run(std::vector<Dynamic>& slots) {
  slots.resize(std::max<std::size_t>(slots.size(), main_.main.slot_count));
  Frame frame{slots.data(), nullptr, &main_, nullptr};
  Dynamic last;
  try {
    Flow flow = exec_block(*main_.main.body, frame, last);
    if (flow == Flow::Return) return std::move(return_value_);
  } catch (const FlowSignal& signal) {
    if (signal.flow == Flow::Return) return std::move(return_value_);
  } catch (ExitSignal& exit) {
    return std::move(exit.value);
  }
  return last;
}

// ---- statements ----

Flow Interpreter::exec_block(const Block& block, Frame& frame, Dynamic& last) {
  std::size_t imports = imports_.size();
  last = Dynamic();
  for (const auto& stmt : block.statements) {
    Flow flow = exec(*stmt, frame, last);
    if (flow != Flow::Normal) {
      if (block.import_count) imports_.resize(imports);
      return flow;
    }
  }
  if (block.import_count) imports_.resize(imports);
  return Flow::Normal;
}

Flow Interpreter::exec(const Stmt& stmt, Frame& frame, Dynamic& last) {
  switch (stmt.kind) {
    case StmtKind::Expr: return exec_expr_statement(*stmt.a, frame, last);
    case StmtKind::Let: {
      Dynamic value = stmt.a ? eval(*stmt.a, frame) : Dynamic();
      frame.slots[stmt.slot] = std::move(value);
      last = Dynamic();
      return Flow::Normal;
    }
    case StmtKind::Assign:
      exec_assign(stmt, frame);
      last = Dynamic();
      return Flow::Normal;
    case StmtKind::While: {
      for (;;) {
        if (stmt.a && !condition(*stmt.a, frame)) break;
        bool stop = false;
        Flow flow = exec_loop_body(*stmt.body, frame, stop);
        if (flow == Flow::Return) return flow;
        if (stop) break;
      }
      last = Dynamic();
      return Flow::Normal;
    }
    case StmtKind::DoWhile: {
      for (;;) {
        bool stop = false;
        Flow flow = exec_loop_body(*stmt.body, frame, stop);
        if (flow == Flow::Return) return flow;
        if (stop) break;
        bool value = condition(*stmt.a, frame);
        if (value == stmt.flag) break;
      }
      last = Dynamic();
      return Flow::Normal;
    }
    case StmtKind::For: {
      last = Dynamic();
      return exec_for(stmt, frame);
    }
    case StmtKind::Break:
      return_value_ = stmt.a ? eval(*stmt.a, frame) : Dynamic();
      return Flow::Break;
    case StmtKind::Continue: return Flow::Continue;
    case StmtKind::Return:
      return_value_ = stmt.a ? eval(*stmt.a, frame) : Dynamic();
      return Flow::Return;
    case StmtKind::Throw: {
      if (!stmt.a) {
        if (!caught_.empty()) throw caught_.back();
        RhaiError error;
        error.message = "Runtime error";
        error.position = stmt.position;
        error.is_throw = true;
        throw error;
      }
      Dynamic value = eval(*stmt.a, frame);
      RhaiError error;
      std::string text = value.to_display();
      error.message = text.empty() ? "Runtime error" : "Runtime error: " + text;
      error.position = stmt.position;
      error.value = std::move(value);
      error.is_throw = true;
      throw error;
    }
    case StmtKind::TryCatch: return exec_try(stmt, frame, last);
    case StmtKind::Import:
      exec_import(stmt, frame);
      last = Dynamic();
      return Flow::Normal;
    case StmtKind::Export: {
      if (stmt.body) {
        Dynamic ignored;
        exec_block(*stmt.body, frame, ignored);
      }
      if (frame.exporting) {
        for (const auto& [slot, name] : stmt.exports) {
          frame.exporting->variables[name] = frame.slots[slot].deref();
        }
      }
      last = Dynamic();
      return Flow::Normal;
    }
    case StmtKind::Empty: last = Dynamic(); return Flow::Normal;
  }
  return Flow::Normal;
}

Flow Interpreter::exec_loop_body(const Block& body, Frame& frame, bool& stop) {
  Dynamic ignored;
  Flow flow;
  try {
    flow = exec_block(body, frame, ignored);
  } catch (const FlowSignal& signal) {
    flow = signal.flow;
  }
  if (flow == Flow::Break) stop = true;
  return flow == Flow::Return ? Flow::Return : Flow::Normal;
}

Flow Interpreter::exec_expr_statement(const Expr& expr, Frame& frame, Dynamic& last) {
  switch (expr.kind) {
    case ExprKind::If: return exec_if(expr, frame, last);
    case ExprKind::Block: return exec_block(*expr.block, frame, last);
    case ExprKind::Switch: return exec_switch(expr, frame, last);
    case ExprKind::StmtExpr: return exec(*expr.stmt, frame, last);
    default: last = eval(expr, frame); return Flow::Normal;
  }
}

Flow Interpreter::exec_if(const Expr& expr, Frame& frame, Dynamic& last) {
  if (condition(*expr.a, frame)) return exec_block(*expr.block, frame, last);
  if (expr.c) return exec_expr_statement(*expr.c, frame, last);
  last = Dynamic();
  return Flow::Normal;
}

Flow Interpreter::exec_switch(const Expr& expr, Frame& frame, Dynamic& last) {
  const Expr* body = match_switch(expr, frame);
  if (!body) {
    last = Dynamic();
    return Flow::Normal;
  }
  return exec_expr_statement(*body, frame, last);
}

bool Interpreter::condition(const Expr& expr, Frame& frame) {
  Dynamic value = eval(expr, frame);
  if (!value.is_bool()) mismatch("bool", value, expr.position);
  return value.as_bool();
}

Flow Interpreter::exec_for(const Stmt& stmt, Frame& frame) {
  Dynamic& var = frame.slots[stmt.slot];
  std::int64_t counter = 0;
  auto step = [&](Dynamic value, bool& stop) -> Flow {
    var.deref() = std::move(value);
    if (stmt.counter_slot >= 0) frame.slots[stmt.counter_slot].deref() = Dynamic(counter);
    ++counter;
    return exec_loop_body(*stmt.body, frame, stop);
  };
  const Expr& source = *stmt.a;
  std::int64_t from = 0, to = 0;
  bool is_range = false;
  Dynamic iterable;
  if (source.kind == ExprKind::Range) {
    // Avoids building a range value for the common `for i in a..b`.
    Dynamic start = eval(*source.a, frame);
    Dynamic end = eval(*source.b, frame);
    if (!start.is_int()) mismatch("i64", start, source.a->position);
    if (!end.is_int()) mismatch("i64", end, source.b->position);
    from = start.as_int();
    to = end.as_int();
    if (source.flag) {
      if (to == INT64_MAX) raise("Range end overflow", source.position);
      ++to;
    }
    is_range = true;
  } else {
    iterable = eval(source, frame);
    if (iterable.is_range()) {
      auto* r = static_cast<RangeObject*>(iterable.heap());
      from = r->start;
      to = r->end;
      if (r->inclusive) ++to;
      is_range = true;
    }
  }
  bool stop = false;
  if (is_range) {
    for (std::int64_t i = from; i < to && !stop; ++i) {
      if (step(Dynamic(i), stop) == Flow::Return) return Flow::Return;
    }
    return Flow::Normal;
  }
  if (iterable.is_array()) {
    Dynamic hold = iterable;  // iterates a snapshot: the body may change the variable
    const Array& items = hold.as_array();
    for (std::size_t i = 0; i < items.size() && !stop; ++i) {
      if (step(items[i], stop) == Flow::Return) return Flow::Return;
    }
    return Flow::Normal;
  }
  if (iterable.is_string()) {
    Dynamic hold = iterable;
    const std::string& s = hold.as_string();
    for (std::size_t i = 0; i < s.size() && !stop;) {
      std::size_t length;
      char32_t c = decode_at(s, i, length);
      i += length;
      if (step(Dynamic(c), stop) == Flow::Return) return Flow::Return;
    }
    return Flow::Normal;
  }
  raise("For loop expects iterable type", source.position);
}

Flow Interpreter::exec_try(const Stmt& stmt, Frame& frame, Dynamic& last) {
  std::size_t imports = imports_.size();
  int depth = call_depth_;
  try {
    return exec_block(*stmt.body, frame, last);
  } catch (RhaiError& error) {
    if (!error.catchable) throw;
    imports_.resize(imports);
    call_depth_ = depth;
    if (stmt.slot >= 0) {
      frame.slots[stmt.slot] = error.is_throw ? error.value : Dynamic(error.message);
    }
    caught_.push_back(error);
  }
  struct Pop {
    std::vector<RhaiError>& caught;
    ~Pop() { caught.pop_back(); }
  } pop{caught_};
  return exec_block(*stmt.other, frame, last);
}

void Interpreter::exec_assign(const Stmt& stmt, Frame& frame) {
  const Expr& target = *stmt.a;
  Dynamic value = eval(*stmt.b, frame);
  if (target.kind == ExprKind::Var) {
    assign_into(frame.slots[target.slot].deref(), stmt.op, std::move(value), stmt.position);
    return;
  }
  if (target.kind == ExprKind::UndefinedVar) raise("Variable not found: " + target.name, target.position);
  // Characters of a string are assigned through the string itself.
  if (target.kind == ExprKind::Index) {
    Dynamic temp_index = eval(*target.b, frame);
    Dynamic temp;
    Dynamic* base = place(*target.a, frame, temp, true);
    Dynamic& container = base->deref();
    if (container.is_string()) {
      if (!temp_index.is_int()) mismatch("i64", temp_index, target.b->position);
      std::string& s = container.string_mut();
      std::size_t count = utf8_length(s);
      std::size_t index;
      if (!normalize_index(temp_index.as_int(), count, index)) {
        string_bounds(count, temp_index.as_int(), target.b->position);
      }
      std::size_t at = char_offset(s, index);
      std::size_t length;
      char32_t old = decode_at(s, at, length);
      Dynamic replacement = value;
      if (stmt.op != Op::None) {
        replacement = binary_operation(stmt.op, Dynamic(old), value, stmt.position);
      }
      if (!replacement.is_char()) mismatch("char", replacement, stmt.b->position);
      std::string encoded;
      append_utf8(encoded, replacement.as_char());
      s.replace(at, length, encoded);
      return;
    }
    if (container.is_int()) {
      if (!temp_index.is_int()) mismatch("i64", temp_index, target.b->position);
      std::int64_t bit = temp_index.as_int();
      if (bit < 0) bit += 64;
      if (bit < 0 || bit >= 64) raise("Bit-field index " + std::to_string(temp_index.as_int()) +
                                          " out of bounds: only 64 bits in number",
                                      target.b->position);
      if (!value.is_bool()) mismatch("bool", value, stmt.b->position);
      std::int64_t mask = static_cast<std::int64_t>(1ull << bit);
      container = Dynamic(value.as_bool() ? (container.as_int() | mask) : (container.as_int() & ~mask));
      return;
    }
    Dynamic* slot = nullptr;
    if (container.is_array()) {
      if (!temp_index.is_int()) raise("Indexer unavailable: array[" + std::string(temp_index.type_name()) + "]", target.b->position);
      Array& items = container.array_mut();
      std::size_t index;
      if (!normalize_index(temp_index.as_int(), items.size(), index)) {
        array_bounds(items.size(), temp_index.as_int(), target.b->position);
      }
      slot = &items[index];
    } else if (container.is_map()) {
      if (!temp_index.is_string()) {
        raise("Indexer unavailable: map[" + std::string(temp_index.type_name()) + "]", target.b->position);
      }
      slot = &container.map_mut()[temp_index.as_string()];
    } else {
      raise("Indexer unavailable: " + std::string(container.type_name()), target.position);
    }
    assign_into(*slot, stmt.op, std::move(value), stmt.position);
    return;
  }
  if (target.kind == ExprKind::Property) {
    Dynamic base_temp;
    Dynamic* base = place(*target.a, frame, base_temp, true);
    Dynamic& object = base->deref();
    if (!object.is_map()) {
      Dynamic receiver = object;
      Dynamic* args[2] = {&receiver, &value};
      raise("Function not found: " + signature_text("set$" + target.name, args, 2), target.position);
    }
    assign_into(object.map_mut()[target.name], stmt.op, std::move(value), stmt.position);
    return;
  }
  Dynamic temp;
  Dynamic* where = place(target, frame, temp, true);
  assign_into(where->deref(), stmt.op, std::move(value), stmt.position);
}

void Interpreter::assign_into(Dynamic& slot, Op op, Dynamic value, Position pos) {
  if (op == Op::None) {
    slot = std::move(value);
    return;
  }
  if (slot.is_int() && value.is_int()) {
    std::int64_t a = slot.as_int(), b = value.as_int(), r;
    bool overflow = true;
    switch (op) {
      case Op::Add: overflow = __builtin_add_overflow(a, b, &r); break;
      case Op::Sub: overflow = __builtin_sub_overflow(a, b, &r); break;
      case Op::Mul: overflow = __builtin_mul_overflow(a, b, &r); break;
      default: break;
    }
    if (!overflow) {
      slot = Dynamic(r);
      return;
    }
  }
  // In-place appends keep string building and array growth linear.
  if (op == Op::Add) {
    if (slot.is_string() && (value.is_string() || value.is_char())) {
      if (value.is_string()) slot.string_mut() += value.as_string();
      else append_utf8(slot.string_mut(), value.as_char());
      return;
    }
    if (slot.is_string() && !value.is_unit() && !value.is_string()) {
      slot.string_mut() += value.to_display();
      return;
    }
    if (slot.is_array()) {
      Array& items = slot.array_mut();
      if (value.is_array()) {
        const Array& extra = value.as_array();
        items.insert(items.end(), extra.begin(), extra.end());
      } else {
        items.push_back(std::move(value));
      }
      return;
    }
    if (slot.is_map() && value.is_map()) {
      Map& items = slot.map_mut();
      for (const auto& [k, v] : value.as_map()) items[k] = v;
      return;
    }
  }
  slot = binary_operation(op, slot, value, pos);
}

void Interpreter::exec_import(const Stmt& stmt, Frame& frame) {
  Dynamic path = eval(*stmt.a, frame);
  if (!path.is_string()) mismatch("string", path, stmt.a->position);
  ModuleInstance* instance = load_module(path.as_string(), stmt.a->position);
  if (!stmt.name.empty()) imports_.emplace_back(stmt.name, instance);
}

ModuleInstance* Interpreter::load_module(const std::string& path, Position pos) {
  auto found = modules_.find(path);
  if (found != modules_.end()) {
    if (found->second->loading) raise("Module not found: " + path, pos);
    return found->second.get();
  }
  std::ifstream file(path + ".rhai", std::ios::binary);
  if (!file) raise("Module not found: " + path, pos);
  std::stringstream text;
  text << file.rdbuf();
  auto instance = std::make_unique<ModuleInstance>();
  ParseOptions options;
  options.max_expr_depth = engine_.max_expr_depth;
  options.max_function_expr_depth = engine_.max_function_expr_depth;
  try {
    instance->ast = parse_module(text.str(), options);
  } catch (const ParseFailure& failure) {
    RhaiError inner;
    inner.message = "Syntax error: " + failure.message;
    inner.position = failure.position;
    RhaiError error;
    error.message = inner.description() + "\nin module '" + path + "'";
    error.position = pos;
    throw error;
  }
  instance->ast->path = path;
  ModuleInstance* raw = instance.get();
  modules_.emplace(path, std::move(instance));
  raw->loading = true;
  if (++call_depth_ > engine_.max_call_levels) raise_uncatchable("Stack overflow", pos);
  std::size_t imports = imports_.size();
  const ScriptFunction& body = raw->ast->main;
  SlotStack::Mark mark;
  Dynamic* slots = stack_->push(body.slot_count, mark, pos);
  Frame frame{slots, nullptr, raw->ast.get(), raw};
  try {
    Dynamic ignored;
    exec_block(*body.body, frame, ignored);
  } catch (RhaiError& error) {
    stack_->pop(slots, body.slot_count, mark);
    imports_.resize(imports);
    --call_depth_;
    modules_.erase(path);
    if (!error.catchable) throw;
    RhaiError wrapped;
    wrapped.message = error.description() + "\nin module '" + path + "'";
    wrapped.position = pos;
    throw wrapped;
  } catch (const FlowSignal&) {
    // A top-level return ends the module body.
  }
  stack_->pop(slots, body.slot_count, mark);
  imports_.resize(imports);
  --call_depth_;
  raw->loading = false;
  return raw;
}

ModuleInstance* Interpreter::find_import(std::string_view alias, Position pos) {
  for (auto it = imports_.rbegin(); it != imports_.rend(); ++it) {
    if (it->first == alias) return it->second;
  }
  raise("Module not found: " + std::string(alias), pos);
}

// ---- expressions ----

Dynamic Interpreter::eval_block_value(const Block& block, Frame& frame) {
  Dynamic last;
  Flow flow = exec_block(block, frame, last);
  if (flow != Flow::Normal) throw FlowSignal{flow};
  return last;
}

Dynamic Interpreter::eval(const Expr& expr, Frame& frame) {
  switch (expr.kind) {
    case ExprKind::Literal: return expr.constant;
    case ExprKind::Var: return frame.slots[expr.slot].deref();
    case ExprKind::UndefinedVar: raise("Variable not found: " + expr.name, expr.position);
    case ExprKind::This:
      if (!frame.this_ptr) raise("'this' is not bound", expr.position);
      return frame.this_ptr->deref();
    case ExprKind::ModuleVar: {
      ModuleInstance* instance = find_import(expr.ns, expr.position);
      auto it = instance->variables.find(expr.name);
      if (it == instance->variables.end()) {
        raise("Variable not found: " + expr.ns + "::" + expr.name, expr.position);
      }
      return it->second;
    }
    case ExprKind::Interpolated: {
      std::string text;
      for (const auto& item : expr.items) {
        if (item->kind == ExprKind::Literal) {
          text += item->constant.as_string();
        } else {
          text += eval(*item, frame).to_display();
        }
      }
      return Dynamic(std::move(text));
    }
    case ExprKind::ArrayLit: {
      Array items;
      items.reserve(expr.items.size());
      for (const auto& item : expr.items) items.push_back(eval(*item, frame));
      return Dynamic(std::move(items));
    }
    case ExprKind::MapLit: {
      Map items;
      for (std::size_t i = 0; i < expr.items.size(); ++i) {
        items[expr.keys[i]] = eval(*expr.items[i], frame);
      }
      return Dynamic(std::move(items));
    }
    case ExprKind::Neg: {
      Dynamic v = eval(*expr.a, frame);
      if (v.is_int()) {
        if (v.as_int() == INT64_MIN) raise("Negation overflow: -" + std::to_string(v.as_int()), expr.position);
        return Dynamic(-v.as_int());
      }
      if (v.is_float()) return Dynamic(-v.as_float());
      Dynamic* args[1] = {&v};
      raise("Function not found: " + signature_text("-", args, 1), expr.position);
    }
    case ExprKind::Plus: {
      Dynamic v = eval(*expr.a, frame);
      if (v.is_int() || v.is_float()) return v;
      Dynamic* args[1] = {&v};
      raise("Function not found: " + signature_text("+", args, 1), expr.position);
    }
    case ExprKind::Not: {
      Dynamic v = eval(*expr.a, frame);
      if (v.is_bool()) return Dynamic(!v.as_bool());
      Dynamic* args[1] = {&v};
      raise("Function not found: " + signature_text("!", args, 1), expr.position);
    }
    case ExprKind::Binary: {
      // Variables are read in place to spare a copy on the hot path.
      Dynamic left_temp, right_temp;
      const Dynamic& left = expr.a->kind == ExprKind::Var ? frame.slots[expr.a->slot].deref()
                            : expr.a->kind == ExprKind::Literal ? expr.a->constant
                                                                : (left_temp = eval(*expr.a, frame));
      const Dynamic& right = expr.b->kind == ExprKind::Var ? frame.slots[expr.b->slot].deref()
                             : expr.b->kind == ExprKind::Literal ? expr.b->constant
                                                                 : (right_temp = eval(*expr.b, frame));
      if (left.is_int() && right.is_int()) {
        std::int64_t a = left.as_int(), b = right.as_int(), r;
        switch (expr.op) {
          case Op::Add:
            if (!__builtin_add_overflow(a, b, &r)) return Dynamic(r);
            break;
          case Op::Sub:
            if (!__builtin_sub_overflow(a, b, &r)) return Dynamic(r);
            break;
          case Op::Mul:
            if (!__builtin_mul_overflow(a, b, &r)) return Dynamic(r);
            break;
          case Op::Div:
            if (b != 0 && !(a == INT64_MIN && b == -1)) return Dynamic(a / b);
            break;
          case Op::Mod:
            if (b != 0 && !(a == INT64_MIN && b == -1)) return Dynamic(a % b);
            break;
          case Op::Lt: return Dynamic(a < b);
          case Op::Le: return Dynamic(a <= b);
          case Op::Gt: return Dynamic(a > b);
          case Op::Ge: return Dynamic(a >= b);
          case Op::Eq: return Dynamic(a == b);
          case Op::Ne: return Dynamic(a != b);
          default: break;
        }
      }
      return binary_operation(expr.op, left, right, expr.position);
    }
    case ExprKind::And: {
      Dynamic left = eval(*expr.a, frame);
      if (!left.is_bool()) mismatch("bool", left, expr.a->position);
      if (!left.as_bool()) return Dynamic(false);
      Dynamic right = eval(*expr.b, frame);
      if (!right.is_bool()) mismatch("bool", right, expr.b->position);
      return right;
    }
    case ExprKind::Or: {
      Dynamic left = eval(*expr.a, frame);
      if (!left.is_bool()) mismatch("bool", left, expr.a->position);
      if (left.as_bool()) return Dynamic(true);
      Dynamic right = eval(*expr.b, frame);
      if (!right.is_bool()) mismatch("bool", right, expr.b->position);
      return right;
    }
    case ExprKind::Coalesce: {
      Dynamic left = eval(*expr.a, frame);
      if (!left.is_unit()) return left;
      return eval(*expr.b, frame);
    }
    case ExprKind::In: {
      Dynamic item = eval(*expr.a, frame);
      Dynamic container = eval(*expr.b, frame);
      Dynamic* args[2] = {&container, &item};
      return call_function("contains", frame.module, args, 2, expr.position, true);
    }
    case ExprKind::Range: {
      Dynamic start = eval(*expr.a, frame);
      Dynamic end = eval(*expr.b, frame);
      if (!start.is_int() || !end.is_int()) {
        Dynamic* args[2] = {&start, &end};
        raise("Function not found: " + signature_text(expr.flag ? "..=" : "..", args, 2), expr.position);
      }
      return Dynamic::range(start.as_int(), end.as_int(), expr.flag);
    }
    case ExprKind::Call: return eval_call(const_cast<Expr&>(expr), frame);
    case ExprKind::MethodCall: return eval_method(const_cast<Expr&>(expr), frame);
    case ExprKind::Property: return eval_property(expr, frame);
    case ExprKind::Index: return eval_index(expr, frame);
    case ExprKind::Closure: return eval_closure(expr, frame);
    case ExprKind::If: {
      if (condition(*expr.a, frame)) return eval_block_value(*expr.block, frame);
      if (expr.c) return eval(*expr.c, frame);
      return Dynamic();
    }
    case ExprKind::Switch: return eval_switch(expr, frame);
    case ExprKind::Block: return eval_block_value(*expr.block, frame);
    case ExprKind::StmtExpr: {
      Dynamic last;
      Flow flow = exec(*expr.stmt, frame, last);
      if (flow != Flow::Normal) throw FlowSignal{flow};
      return last;
    }
    case ExprKind::IsDefVar: {
      Dynamic name = eval(*expr.items[0], frame);
      if (!name.is_string()) {
        Dynamic* args[1] = {&name};
        raise("Function not found: " + signature_text("is_def_var", args, 1), expr.position);
      }
      for (const auto& [visible, slot] : expr.visible) {
        if (visible == name.as_string()) return Dynamic(true);
      }
      return Dynamic(false);
    }
  }
  return Dynamic();
}

const Expr* Interpreter::match_switch(const Expr& expr, Frame& frame) {
  Dynamic subject = eval(*expr.a, frame);
  for (const auto& c : expr.cases) {
    bool matched = false;
    for (const auto& value : c.values) {
      if (value->kind == ExprKind::Range && subject.is_int()) {
        Dynamic start = eval(*value->a, frame);
        Dynamic end = eval(*value->b, frame);
        if (start.is_int() && end.is_int()) {
          std::int64_t x = subject.as_int();
          matched = x >= start.as_int() && (value->flag ? x <= end.as_int() : x < end.as_int());
        }
      } else {
        Dynamic candidate = eval(*value, frame);
        matched = candidate.type() == subject.type() && values_equal(candidate, subject);
      }
      if (matched) break;
    }
    if (matched && c.condition && !condition(*c.condition, frame)) matched = false;
    if (matched) return c.body.get();
  }
  return expr.b.get();
}

Dynamic Interpreter::eval_switch(const Expr& expr, Frame& frame) {
  const Expr* body = match_switch(expr, frame);
  if (!body) return Dynamic();
  return eval(*body, frame);
}

Dynamic Interpreter::eval_closure(const Expr& expr, Frame& frame) {
  std::vector<Dynamic> cells;
  cells.reserve(expr.captures.size());
  for (const auto& capture : expr.captures) {
    Dynamic& slot = frame.slots[capture.slot];
    slot.make_shared();
    cells.push_back(slot);
  }
  return Dynamic::fn_ptr(expr.function->name, std::move(cells), expr.function);
}

Dynamic* Interpreter::place(const Expr& expr, Frame& frame, Dynamic& temp, bool create) {
  switch (expr.kind) {
    case ExprKind::Var:
      if (expr.flag && !create) {
        // Methods on a constant work on a copy, so the constant never changes.
        temp = frame.slots[expr.slot].deref();
        return &temp;
      }
      return &frame.slots[expr.slot];
    case ExprKind::UndefinedVar: raise("Variable not found: " + expr.name, expr.position);
    case ExprKind::This:
      if (!frame.this_ptr) raise("'this' is not bound", expr.position);
      return frame.this_ptr;
    case ExprKind::Property: {
      if (expr.flag) break;
      Dynamic base_temp;
      Dynamic* base = place(*expr.a, frame, base_temp, create);
      Dynamic& object = base->deref();
      if (object.is_map()) {
        if (base == &base_temp) break;  // a temporary map: nothing to address
        Map& items = object.map_mut();
        auto it = items.find(expr.name);
        if (it == items.end()) {
          if (!create) break;
          it = items.emplace(expr.name, Dynamic()).first;
        }
        return &it->second;
      }
      temp = read_property(object, expr.name, expr.position, false);
      return &temp;
    }
    case ExprKind::Index: {
      if (expr.flag) break;
      Dynamic index = eval(*expr.b, frame);
      Dynamic base_temp;
      Dynamic* base = place(*expr.a, frame, base_temp, create);
      Dynamic& object = base->deref();
      if (base != &base_temp) {
        if (object.is_array() && index.is_int()) {
          Array& items = object.array_mut();
          std::size_t i;
          if (!normalize_index(index.as_int(), items.size(), i)) {
            array_bounds(items.size(), index.as_int(), expr.b->position);
          }
          return &items[i];
        }
        if (object.is_map() && index.is_string()) {
          Map& items = object.map_mut();
          auto it = items.find(index.as_string());
          if (it == items.end()) {
            if (!create) {
              temp = Dynamic();
              return &temp;
            }
            it = items.emplace(index.as_string(), Dynamic()).first;
          }
          return &it->second;
        }
      }
      temp = read_index(object, index, expr.b->position);
      return &temp;
    }
    default: break;
  }
  temp = eval(expr, frame);
  return &temp;
}

Dynamic Interpreter::read_property(const Dynamic& object_in, const std::string& name, Position pos,
                                   bool safe) {
  const Dynamic& object = object_in.deref();
  if (object.is_unit() && safe) return Dynamic();
  if (object.is_map()) {
    const Map& items = object.as_map();
    auto it = items.find(name);
    return it == items.end() ? Dynamic() : it->second;
  }
  if (object.is_custom()) {
    auto* custom = static_cast<CustomObjectBase*>(object.heap());
    auto type = engine_.getters.find(custom->info->type);
    if (type != engine_.getters.end()) {
      auto getter = type->second.find(name);
      if (getter != type->second.end()) return getter->second(object);
    }
  }
  if (is_property_method(name)) {
    Dynamic receiver = object;
    Dynamic* args[1] = {&receiver};
    return call_function(name, &main_, args, 1, pos, true);
  }
  Dynamic receiver = object;
  Dynamic* args[1] = {&receiver};
  raise("Function not found: " + signature_text("get$" + name, args, 1), pos);
}

Dynamic Interpreter::read_index(const Dynamic& object_in, const Dynamic& index, Position pos) {
  const Dynamic& object = object_in.deref();
  if (object.is_array()) {
    if (!index.is_int()) raise("Indexer unavailable: array[" + std::string(index.type_name()) + "]", pos);
    const Array& items = object.as_array();
    std::size_t i;
    if (!normalize_index(index.as_int(), items.size(), i)) array_bounds(items.size(), index.as_int(), pos);
    return items[i];
  }
  if (object.is_map()) {
    if (!index.is_string()) raise("Indexer unavailable: map[" + std::string(index.type_name()) + "]", pos);
    const Map& items = object.as_map();
    auto it = items.find(index.as_string());
    return it == items.end() ? Dynamic() : it->second;
  }
  if (object.is_string()) {
    if (!index.is_int()) raise("Indexer unavailable: string[" + std::string(index.type_name()) + "]", pos);
    const std::string& s = object.as_string();
    std::size_t count = utf8_length(s);
    std::size_t i;
    if (!normalize_index(index.as_int(), count, i)) string_bounds(count, index.as_int(), pos);
    std::size_t length;
    return Dynamic(decode_at(s, char_offset(s, i), length));
  }
  if (object.is_int() && index.is_int()) {
    std::int64_t bit = index.as_int();
    if (bit < 0) bit += 64;
    if (bit < 0 || bit >= 64) {
      raise("Bit-field index " + std::to_string(index.as_int()) + " out of bounds: only 64 bits in number",
            pos);
    }
    return Dynamic(((object.as_int() >> bit) & 1) != 0);
  }
  raise("Indexer unavailable: " + std::string(object.type_name()), pos);
}

Dynamic Interpreter::eval_property(const Expr& expr, Frame& frame) {
  Dynamic temp;
  Dynamic object = expr.a->kind == ExprKind::Var ? frame.slots[expr.a->slot].deref() : eval(*expr.a, frame);
  if (expr.flag && object.is_unit()) return Dynamic();
  return read_property(object, expr.name, expr.position, expr.flag);
}

Dynamic Interpreter::eval_index(const Expr& expr, Frame& frame) {
  Dynamic object = eval(*expr.a, frame);
  if (expr.flag && object.is_unit()) return Dynamic();
  Dynamic index = eval(*expr.b, frame);
  return read_index(object, index, expr.b->position);
}

// ---- calls ----

const ScriptFunction* Interpreter::find_script_fn(const Module* module, std::string_view name,
                                                  int argc) const {
  if (!module) return nullptr;
  for (auto it = module->functions.rbegin(); it != module->functions.rend(); ++it) {
    const ScriptFunction& fn = **it;
    if (!fn.is_anonymous && fn.param_count == argc && fn.name == name) return &fn;
  }
  return nullptr;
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

bool Interpreter::try_call_native(const NativeOverloads* natives, Dynamic** args, int argc,
                                  Position pos, Dynamic& result) {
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
    return true;
  }
  return false;
}

Dynamic Interpreter::call_script(const ScriptFunction& fn, Dynamic* args, int argc, Dynamic* this_ptr,
                                 Position pos) {
  SlotStack::Mark mark;
  std::size_t slot_count = std::max(fn.slot_count, argc);
  Dynamic* slots = stack_->push(slot_count, mark, pos);
  for (int i = 0; i < argc; ++i) slots[i] = std::move(args[i]);
  return run_frame(fn, slots, slot_count, mark, this_ptr, pos);
}

Dynamic Interpreter::run_frame(const ScriptFunction& fn, Dynamic* slots, std::size_t slot_count,
                               const SlotMark& mark, Dynamic* this_ptr, Position pos) {
  if (++call_depth_ > engine_.max_call_levels) {
    --call_depth_;
    stack_->pop(slots, slot_count, mark);
    raise_uncatchable("Stack overflow", pos);
  }
  Frame frame{slots, this_ptr, fn.module, nullptr};
  std::size_t imports = imports_.size();
  Dynamic result;
  try {
    Flow flow = exec_block(*fn.body, frame, result);
    if (flow == Flow::Return) result = std::move(return_value_);
  } catch (const FlowSignal& signal) {
    if (signal.flow == Flow::Return) result = std::move(return_value_);
  } catch (RhaiError& error) {
    stack_->pop(slots, slot_count, mark);
    imports_.resize(imports);
    --call_depth_;
    if (!error.catchable) throw;
    RhaiError wrapped = error;
    wrapped.message = error.description() +
                      (fn.is_anonymous ? std::string("\nin closure call")
                                       : "\nin call to function '" + fn.name + "'");
    wrapped.position = pos;
    throw wrapped;
  }
  stack_->pop(slots, slot_count, mark);
  if (imports_.size() != imports) imports_.resize(imports);
  --call_depth_;
  return result;
}

Dynamic Interpreter::call_function(std::string_view name, const Module* module, Dynamic** args, int argc,
                                   Position pos, bool method) {
  std::string key(name);
  if (method) {
    // Script functions in method style bind `this` to the receiver.
    if (const ScriptFunction* fn = find_script_fn(module, name, argc - 1)) {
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
    if (const ScriptFunction* fn = find_script_fn(&main_, name, method ? argc - 1 : argc)) {
      std::vector<Dynamic> values;
      for (int i = method ? 1 : 0; i < argc; ++i) values.push_back(args[i]->deref());
      return call_script(*fn, values.data(), static_cast<int>(values.size()),
                         method ? &args[0]->deref() : nullptr, pos);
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
    raise("Function not found: " + signature_text(expr.ns + "::" + expr.name, pointers.data(), argc),
          expr.position);
  }
  if (!expr.resolved) {
    expr.script_fn = find_script_fn(frame.module, expr.name, argc);
    if (!expr.script_fn && frame.module != &main_) expr.script_fn = find_script_fn(&main_, expr.name, argc);
    if (!expr.script_fn) expr.natives = natives_for(expr.name);
    expr.resolved = true;
  }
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
  for (int i = 0; i < argc; ++i) {
    values[i] = eval(*expr.items[i], frame);
    pointers[i] = &values[i];
  }
  Dynamic result;
  if (try_call_native(expr.natives, pointers, argc, expr.position, result)) return result;
  // A variable holding a function pointer can be called by name.
  raise("Function not found: " + signature_text(expr.name, pointers, argc), expr.position);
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
      return call_fn_ptr(fn, std::vector<Dynamic>(values, values + argc), expr.position, &object);
    }
  }
  if (name == "call" && !object.is_fn_ptr() && argc >= 1 && values[0].is_fn_ptr()) {
    // x.call(f, args...) binds `this` to x.
    Dynamic fn = values[0];
    return call_fn_ptr(fn, std::vector<Dynamic>(values + 1, values + argc), expr.position, &object);
  }
  if (!expr.resolved) {
    // Script functions of that name take precedence; without any, go straight to natives.
    const Module* module = frame.module;
    expr.script_fn = find_script_fn(module, name, argc);
    if (!expr.script_fn) expr.script_fn = find_script_fn(module, name, argc + 1);
    if (!expr.script_fn && module != &main_) {
      expr.script_fn = find_script_fn(&main_, name, argc);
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

Dynamic Interpreter::call_fn_ptr(const Dynamic& fn_ptr, std::vector<Dynamic> args, Position pos,
                                 Dynamic* this_ptr) {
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
    return call_script(*script, slots.data(), total, this_ptr, pos);
  }
  std::vector<Dynamic> all(fn->curried.begin(), fn->curried.end());
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  int argc = static_cast<int>(all.size());
  if (const ScriptFunction* script = find_script_fn(&main_, fn->name, argc)) {
    return call_script(*script, all.data(), argc, this_ptr, pos);
  }
  std::vector<Dynamic*> pointers;
  if (this_ptr) pointers.push_back(&this_ptr->deref());
  for (auto& v : all) pointers.push_back(&v);
  Dynamic result;
  if (try_call_native(natives_for(fn->name), pointers.data(), static_cast<int>(pointers.size()), pos, result)) {
    return result;
  }
  raise("Function not found: " + signature_text(fn->name, pointers.data(), static_cast<int>(pointers.size())),
        pos);
}

}  // namespace velto::rhai
