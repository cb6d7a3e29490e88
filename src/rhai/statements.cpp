// The interpreter's statements: blocks, loops, assignment, try and import.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "rhai/interpreter_internal.hpp"
#include "rhai/parser.hpp"

namespace velto::rhai {

// Blocks need no stack check of their own: within one function their nesting is bounded by the
// parser's depth limits, and every call, module and eval checks the stack.
Flow Interpreter::exec_block(const Block& block, Frame& frame, Dynamic& last) {
  if (block.simple) {
    count_operation(block.statements[0]->position);
    last = eval(*block.simple, frame);
    return Flow::Normal;
  }
  if (block.statements.size() == 1 && !block.needs_cleanup()) return run(*block.statements[0], frame, last);
  last = Dynamic();
  if (block.needs_cleanup()) {
    // Imports made here, and variables an eval() declared here, end with the block, also when
    // it is left by an error or by a `break` from inside an expression.
    struct Restore {
      Interpreter& in;
      Frame& frame;
      ScopeMark mark;
      ~Restore() { in.restore_scope(frame, mark); }
    } restore{*this, frame, scope_mark(frame)};
    for (const auto& stmt : block.statements) {
      Flow flow = run(*stmt, frame, last);
      if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
  }
  for (const auto& stmt : block.statements) {
    Flow flow = run(*stmt, frame, last);
    if (flow != Flow::Normal) return flow;
  }
  return Flow::Normal;
}

// The statements that run most, in a small function; the rest are in exec_other.
Flow Interpreter::exec(const Stmt& stmt, Frame& frame, Dynamic& last) {
  count_operation(stmt.position);
  switch (stmt.kind) {
    case StmtKind::Expr: {
      const Expr& e = *stmt.a;
      if (e.kind == ExprKind::If) {
        if (test(*e.a, frame)) return exec_block(*e.block, frame, last);
        if (e.c) return exec_expr_statement(*e.c, frame, last);
        last = Dynamic();
        return Flow::Normal;
      }
      if (e.kind == ExprKind::Block || e.kind == ExprKind::Switch || e.kind == ExprKind::StmtExpr) {
        return exec_expr_statement(e, frame, last);
      }
      last = eval(e, frame);
      return Flow::Normal;
    }
    case StmtKind::Let:
      frame.slots[stmt.slot] = stmt.a ? eval(*stmt.a, frame) : Dynamic();
      last = Dynamic();
      return Flow::Normal;
    case StmtKind::Assign:
      exec_assign(stmt, frame);
      last = Dynamic();
      return Flow::Normal;
    default:
      return exec_other(stmt, frame, last);
  }
}

Flow Interpreter::exec_other(const Stmt& stmt, Frame& frame, Dynamic& last) {
  switch (stmt.kind) {
    case StmtKind::Expr:
    case StmtKind::Let:
    case StmtKind::Assign:
      return exec(stmt, frame, last);
    // A loop's value is what its `break` gives, () otherwise.
    case StmtKind::While: {
      bool stop = false;
      for (;;) {
        if (stmt.a && !test(*stmt.a, frame)) break;
        Flow flow = exec_loop_body(*stmt.body, frame, stop, stmt.position, last);
        if (flow == Flow::Return) return flow;
        if (stop) return Flow::Normal;
      }
      last = Dynamic();
      return Flow::Normal;
    }
    case StmtKind::DoWhile: {
      bool stop = false;
      for (;;) {
        Flow flow = exec_loop_body(*stmt.body, frame, stop, stmt.position, last);
        if (flow == Flow::Return) return flow;
        if (stop) return Flow::Normal;
        bool value = test(*stmt.a, frame);
        if (value == stmt.flag) break;
      }
      last = Dynamic();
      return Flow::Normal;
    }
    case StmtKind::For: {
      last = Dynamic();
      return exec_for(stmt, frame, last);
    }
    case StmtKind::Break:
      return_value_ = stmt.a ? eval(*stmt.a, frame) : Dynamic();
      return Flow::Break;
    case StmtKind::Continue:
      return Flow::Continue;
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
    case StmtKind::TryCatch:
      return exec_try(stmt, frame, last);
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
    case StmtKind::Empty:
      last = Dynamic();
      return Flow::Normal;
  }
  return Flow::Normal;
}

Flow Interpreter::exec_loop_body(const Block& body, Frame& frame, bool& stop, Position pos, Dynamic& broke) {
  // Each turn counts, so an empty `loop {}` still reaches the progress callback.
  count_operation(pos);
  // The body's own value lands in `broke` too; the loop clears it unless a `break` set it.
  Flow flow = Flow::Normal;
  try {
    if (body.needs_cleanup()) {
      flow = exec_block(body, frame, broke);
    } else {
      for (const auto& stmt : body.statements) {
        flow = run(*stmt, frame, broke);
        if (flow != Flow::Normal) break;
      }
    }
  } catch (const FlowSignal& signal) {
    flow = signal.flow;
  }
  if (flow == Flow::Break) {
    stop = true;
    broke = std::move(return_value_);
  }
  return flow == Flow::Return ? Flow::Return : Flow::Normal;
}

Flow Interpreter::exec_expr_statement(const Expr& expr, Frame& frame, Dynamic& last) {
  switch (expr.kind) {
    case ExprKind::If:
      return exec_if(expr, frame, last);
    case ExprKind::Block:
      return exec_block(*expr.block, frame, last);
    case ExprKind::Switch:
      return exec_switch(expr, frame, last);
    case ExprKind::StmtExpr:
      return exec(*expr.stmt, frame, last);
    default:
      last = eval(expr, frame);
      return Flow::Normal;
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

bool Interpreter::condition(const Expr& expr, Frame& frame) { return test(expr, frame); }

Flow Interpreter::exec_for(const Stmt& stmt, Frame& frame, Dynamic& last) {
  Dynamic& var = frame.slots[stmt.slot];
  std::int64_t counter = 0;
  auto step = [&](Dynamic value, bool& stop) -> Flow {
    var.deref() = std::move(value);
    if (stmt.counter_slot >= 0) frame.slots[stmt.counter_slot].deref() = Dynamic(counter);
    ++counter;
    return exec_loop_body(*stmt.body, frame, stop, stmt.position, last);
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
    if (!stop) last = Dynamic();
    return Flow::Normal;
  }
  if (iterable.is_iterator()) {
    Dynamic hold = iterable;
    const auto& it = *static_cast<IteratorObject*>(hold.heap());
    if (it.kind == IteratorObject::Kind::IntStep) {
      for (std::int64_t i = it.from; it.step > 0 ? i < it.to : i > it.to;) {
        if (step(Dynamic(i), stop) == Flow::Return) return Flow::Return;
        if (stop || __builtin_add_overflow(i, it.step, &i)) break;
      }
    } else {
      for (double x = it.float_from; it.float_step > 0 ? x < it.float_to : x > it.float_to; x += it.float_step) {
        if (step(Dynamic(x), stop) == Flow::Return) return Flow::Return;
        if (stop) break;
      }
    }
    if (!stop) last = Dynamic();
    return Flow::Normal;
  }
  if (iterable.is_array()) {
    Dynamic hold = iterable;  // iterates a snapshot: the body may change the variable
    const Array& items = hold.as_array();
    for (std::size_t i = 0; i < items.size() && !stop; ++i) {
      if (step(items[i], stop) == Flow::Return) return Flow::Return;
    }
    if (!stop) last = Dynamic();
    return Flow::Normal;
  }
  if (iterable.is_blob()) {
    Dynamic hold = iterable;
    const Blob& bytes = hold.as_blob();
    for (std::size_t i = 0; i < bytes.size() && !stop; ++i) {
      if (step(Dynamic(static_cast<std::int64_t>(bytes[i])), stop) == Flow::Return) return Flow::Return;
    }
    if (!stop) last = Dynamic();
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
    if (!stop) last = Dynamic();
    return Flow::Normal;
  }
  raise("For loop expects iterable type", source.position);
}

Flow Interpreter::exec_try(const Stmt& stmt, Frame& frame, Dynamic& last) {
  ScopeMark mark = scope_mark(frame);
  int depth = call_depth_;
  try {
    return exec_block(*stmt.body, frame, last);
  } catch (RhaiError& error) {
    if (!error.catchable) throw;
    restore_scope(frame, mark);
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

namespace {

// What an indexed assignment stores: the new value, or for `op=` the old one combined with it.
Dynamic combined(Op op, const Dynamic& old, const Dynamic& value, Position pos) {
  return op == Op::None ? value : binary_operation(op, old, value, pos);
}

}  // namespace

void Interpreter::check_not_constant(const Expr& target, Frame& frame) {
  // What is reached through a constant by index or property is the constant's too.
  const Expr* root = &target;
  while (root->kind == ExprKind::Index || root->kind == ExprKind::Property) root = root->a.get();
  bool constant = root->kind == ExprKind::Var && root->flag;
  if (root->kind == ExprKind::UndefinedVar) constant = variable_by_name(frame, root->name).constant;
  if (constant) raise("Cannot modify constant: " + root->name, root->position);
}

void Interpreter::exec_assign(const Stmt& stmt, Frame& frame) {
  const Expr& target = *stmt.a;
  Dynamic value = eval(*stmt.b, frame);
  if (target.kind == ExprKind::Var) {
    assign_into(frame.slots[target.slot].deref(), stmt.op, std::move(value), stmt.position);
    return;
  }
  if (target.kind == ExprKind::UndefinedVar) {
    NamedVariable found = variable_by_name(frame, target.name);
    if (!found.value) raise("Variable not found: " + target.name, target.position);
    if (found.constant) raise("Cannot modify constant: " + target.name, target.position);
    assign_into(found.value->deref(), stmt.op, std::move(value), stmt.position);
    return;
  }
  check_not_constant(target, frame);
  if (target.kind == ExprKind::Index) {
    Dynamic temp_index = eval(*target.b, frame);
    Dynamic temp;
    Dynamic* base = place(*target.a, frame, temp, !target.flag);
    Dynamic& container = base->deref();
    // `x?[i] = v` does nothing when x is ().
    if (target.flag && container.is_unit()) return;
    // Characters of a string are assigned through the string itself.
    if (container.is_string() && temp_index.is_range()) {
      assign_chars(container, *static_cast<RangeObject*>(temp_index.heap()), stmt, value);
      return;
    }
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
      Dynamic replacement = combined(stmt.op, Dynamic(old), value, stmt.position);
      if (!replacement.is_char()) mismatch("char", replacement, stmt.b->position);
      std::string encoded;
      append_utf8(encoded, replacement.as_char());
      s.replace(at, length, encoded);
      return;
    }
    if (container.is_blob()) {
      // Only the lowest eight bits of the number are stored.
      if (!temp_index.is_int())
        raise("Indexer unavailable: blob[" + std::string(temp_index.type_name()) + "]", target.b->position);
      Blob& bytes = container.blob_mut();
      std::size_t index;
      if (!normalize_index(temp_index.as_int(), bytes.size(), index)) {
        array_bounds(bytes.size(), temp_index.as_int(), target.b->position);
      }
      Dynamic byte = combined(stmt.op, Dynamic(static_cast<std::int64_t>(bytes[index])), value, stmt.position);
      if (!byte.is_int()) mismatch("i64", byte, stmt.b->position);
      bytes[index] = static_cast<std::uint8_t>(byte.as_int() & 0xFF);
      return;
    }
    if (container.is_int() && temp_index.is_range()) {
      std::int64_t start, count;
      bit_range(*static_cast<RangeObject*>(temp_index.heap()), start, count, target.b->position);
      Dynamic bits = combined(stmt.op, Dynamic(extract_bits(container.as_int(), start, count)), value, stmt.position);
      if (!bits.is_int()) mismatch("i64", bits, stmt.b->position);
      container = Dynamic(replace_bits(container.as_int(), start, count, bits.as_int()));
      return;
    }
    if (container.is_int()) {
      if (!temp_index.is_int()) mismatch("i64", temp_index, target.b->position);
      std::int64_t bit = temp_index.as_int();
      if (bit < 0) bit += 64;
      if (bit < 0 || bit >= 64)
        raise("Bit-field index " + std::to_string(temp_index.as_int()) + " out of bounds: only 64 bits in number",
              target.b->position);
      if (!value.is_bool()) mismatch("bool", value, stmt.b->position);
      std::int64_t mask = static_cast<std::int64_t>(1ull << bit);
      container = Dynamic(value.as_bool() ? (container.as_int() | mask) : (container.as_int() & ~mask));
      return;
    }
    Dynamic* slot = nullptr;
    if (container.is_array()) {
      if (!temp_index.is_int())
        raise("Indexer unavailable: array[" + std::string(temp_index.type_name()) + "]", target.b->position);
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
    check_size(container, stmt.position);
    return;
  }
  if (target.kind == ExprKind::Property) {
    Dynamic base_temp;
    Dynamic* base = place(*target.a, frame, base_temp, !target.flag);
    Dynamic& object = base->deref();
    if (target.flag && object.is_unit()) return;
    if (!object.is_map()) {
      Dynamic receiver = object;
      Dynamic* args[2] = {&receiver, &value};
      raise("Function not found: " + signature_text("set$" + target.name, args, 2), target.position);
    }
    assign_into(object.map_mut()[target.name], stmt.op, std::move(value), stmt.position);
    check_size(object, stmt.position);
    return;
  }
  Dynamic temp;
  Dynamic* where = place(target, frame, temp, true);
  assign_into(where->deref(), stmt.op, std::move(value), stmt.position);
}

void Interpreter::assign_chars(Dynamic& text, const RangeObject& range, const Stmt& stmt, const Dynamic& value) {
  // A range of characters is replaced by the new text, whatever its length.
  std::string& s = text.string_mut();
  std::size_t from, to;
  range_window(range, utf8_length(s), from, to);
  std::size_t at = char_offset(s, from);
  std::size_t length = char_offset(s, to) - at;
  Dynamic replacement = combined(stmt.op, Dynamic(s.substr(at, length)), value, stmt.position);
  std::string encoded;
  if (replacement.is_char())
    append_utf8(encoded, replacement.as_char());
  else if (replacement.is_string())
    encoded = replacement.as_string();
  else
    mismatch("string", replacement, stmt.b->position);
  if (limit_sizes_) check_string_size(s.size() - length + encoded.size(), stmt.position);
  s.replace(at, length, encoded);
}

void Interpreter::assign_into(Dynamic& slot, Op op, Dynamic value, Position pos) {
  if (op == Op::None) {
    slot = std::move(value);
    return;
  }
  if (limit_sizes_) {
    compound_assign(slot, op, std::move(value), pos);
    check_size(slot, pos);
    return;
  }
  compound_assign(slot, op, std::move(value), pos);
}

void Interpreter::compound_assign(Dynamic& slot, Op op, Dynamic value, Position pos) {
  if (slot.is_int() && value.is_int()) {
    std::int64_t a = slot.as_int(), b = value.as_int(), r;
    bool overflow = true;
    switch (op) {
      case Op::Add:
        overflow = __builtin_add_overflow(a, b, &r);
        break;
      case Op::Sub:
        overflow = __builtin_sub_overflow(a, b, &r);
        break;
      case Op::Mul:
        overflow = __builtin_mul_overflow(a, b, &r);
        break;
      default:
        break;
    }
    if (!overflow) {
      slot = Dynamic(r);
      return;
    }
  }
  // In-place appends keep string building and array growth linear.
  if (op == Op::Add) {
    if (slot.is_string() && (value.is_string() || value.is_char())) {
      if (value.is_string())
        slot.string_mut() += value.as_string();
      else
        append_utf8(slot.string_mut(), value.as_char());
      return;
    }
    if (slot.is_string() && value.is_blob()) {
      slot.string_mut() += utf8_text(value.as_blob());
      return;
    }
    if (slot.is_string() && !value.is_unit() && !value.is_string()) {
      slot.string_mut() += value.to_display();
      return;
    }
    if (slot.is_blob() && (value.is_int() || value.is_blob())) {
      Blob& bytes = slot.blob_mut();
      if (value.is_int()) {
        bytes.push_back(static_cast<std::uint8_t>(value.as_int() & 0xFF));
      } else {
        const Blob& extra = value.as_blob();
        bytes.insert(bytes.end(), extra.begin(), extra.end());
      }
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

namespace {

// A module is a script file of the user's: a FIFO, a device or a huge file under its name would
// hold the script's thread past its time limit or take the editor's memory.
constexpr off_t kModuleSizeLimit = 16 << 20;

// The text of the regular file `file`, or why it cannot be read as a module.
std::optional<std::string> read_module_file(const std::string& file, std::string& why) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  int fd = S_ISREG(st.st_mode) ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK) : -1;
  if (fd < 0 && S_ISREG(st.st_mode)) return std::nullopt;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    why = "not a regular file";
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || static_cast<off_t>(text.size()) + n > kModuleSizeLimit) {
      if (n < 0) why = "read failed";
      if (n > 0) why = "larger than " + std::to_string(kModuleSizeLimit) + " bytes";
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!why.empty()) return std::nullopt;
  return text;
}

}  // namespace

ModuleInstance* Interpreter::load_module(const std::string& path, Position pos) {
  auto found = modules_.find(path);
  if (found != modules_.end()) {
    if (found->second->loading) raise("Module not found: " + path, pos);
    return found->second.get();
  }
  std::string why;
  std::optional<std::string> text = read_module_file(path + ".rhai", why);
  if (!text && why.empty()) raise("Module not found: " + path, pos);
  if (!text) raise("Module cannot be read: " + path + " (" + why + ")", pos);
  auto instance = std::make_unique<ModuleInstance>();
  ParseOptions options;
  options.max_expr_depth = engine_.max_expr_depth;
  options.max_function_expr_depth = engine_.max_function_expr_depth;
  try {
    instance->ast = parse_module(*text, options);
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
  check_stack(pos);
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

}  // namespace velto::rhai
