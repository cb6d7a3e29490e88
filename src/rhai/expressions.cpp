// The interpreter's expressions: operators, literals, switch, closures, properties and indexing.
#include "rhai/interpreter_internal.hpp"

namespace velto::rhai {

Dynamic Interpreter::eval_block_value(const Block& block, Frame& frame) {
  Dynamic last;
  Flow flow = exec_block(block, frame, last);
  if (flow != Flow::Normal) throw FlowSignal{flow};
  return last;
}

Dynamic Interpreter::eval_general(const Expr& expr, Frame& frame) {
  switch (expr.kind) {
    case ExprKind::Literal:
      return expr.constant;
    case ExprKind::Var:
      return frame.slots[expr.slot].deref();
    case ExprKind::UndefinedVar:
      return unresolved_name(expr, frame);
    case ExprKind::This:
      if (!frame.this_ptr) raise("'this' is not bound", expr.position);
      return frame.this_ptr->deref();
    case ExprKind::ModuleVar: {
      if (expr.ns == "global") {
        if (expr.slot >= 0 && main_slots_) return main_slots_[expr.slot].deref();
        // A constant an eval() declared at the script's top level.
        if (main_frame_) {
          NamedVariable found = variable_by_name(*main_frame_, expr.name);
          if (found.value && found.constant) return found.value->deref();
        }
        raise("Variable not found: global::" + expr.name, expr.position);
      }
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
          Dynamic part = eval(*item, frame);
          if (part.is_blob())
            text += utf8_text(part.as_blob());
          else
            text += part.to_display();
        }
        if (limit_sizes_) check_string_size(text.size(), expr.position);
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
      const Dynamic& left = expr.a->kind == ExprKind::Var       ? frame.slots[expr.a->slot].deref()
                            : expr.a->kind == ExprKind::Literal ? expr.a->constant
                                                                : (left_temp = eval(*expr.a, frame));
      const Dynamic& right = expr.b->kind == ExprKind::Var       ? frame.slots[expr.b->slot].deref()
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
          case Op::Lt:
            return Dynamic(a < b);
          case Op::Le:
            return Dynamic(a <= b);
          case Op::Gt:
            return Dynamic(a > b);
          case Op::Ge:
            return Dynamic(a >= b);
          case Op::Eq:
            return Dynamic(a == b);
          case Op::Ne:
            return Dynamic(a != b);
          default:
            break;
        }
      }
      Dynamic result = binary_operation(expr.op, left, right, expr.position);
      check_size(result, expr.position);
      return result;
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
    case ExprKind::Call:
      return eval_call(const_cast<Expr&>(expr), frame);
    case ExprKind::MethodCall:
      return eval_method(const_cast<Expr&>(expr), frame);
    case ExprKind::Property:
      return eval_property(expr, frame);
    case ExprKind::Index:
      return eval_index(expr, frame);
    case ExprKind::Closure:
      return eval_closure(expr, frame);
    case ExprKind::If: {
      if (condition(*expr.a, frame)) return eval_block_value(*expr.block, frame);
      if (expr.c) return eval(*expr.c, frame);
      return Dynamic();
    }
    case ExprKind::Switch:
      return eval_switch(expr, frame);
    case ExprKind::Block:
      return eval_block_value(*expr.block, frame);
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
      for (const auto& visible : expr.visible) {
        if (visible.name == name.as_string()) return Dynamic(true);
      }
      return Dynamic(variable_by_name(frame, name.as_string()).value != nullptr);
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
  Dynamic closure = Dynamic::fn_ptr(expr.function->name, std::move(cells), expr.function);
  auto* object = static_cast<FnPtrObject*>(closure.heap());
  if (auto text = expr.function->module->lifetime.lock()) object->owner = std::move(text);
  // Names the parse could not place: variables an eval() declared, found where the closure is made.
  for (const std::string& name : expr.function->named_captures) {
    NamedVariable found = variable_by_name(frame, name);
    if (!found.value) continue;
    found.value->make_shared();
    object->by_name.push_back({name, *found.value, found.constant});
  }
  return closure;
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
    case ExprKind::UndefinedVar: {
      NamedVariable found = variable_by_name(frame, expr.name);
      if (!found.value) raise("Variable not found: " + expr.name, expr.position);
      if (found.constant && !create) {
        temp = found.value->deref();
        return &temp;
      }
      return found.value;
    }
    case ExprKind::This:
      if (!frame.this_ptr) raise("'this' is not bound", expr.position);
      return frame.this_ptr;
    case ExprKind::Property: {
      // After `?.` nothing is made on the way, and a () on the way is the place's value.
      Dynamic base_temp;
      Dynamic* base = place(*expr.a, frame, base_temp, create && !expr.flag);
      Dynamic& object = base->deref();
      if (expr.flag && object.is_unit()) {
        temp = Dynamic();
        return &temp;
      }
      // A temporary map has nothing to address: its property is read.
      if (object.is_map() && base != &base_temp) {
        Map& items = object.map_mut();
        auto it = items.find(expr.name);
        if (it != items.end()) return &it->second;
        if (create && !expr.flag) return &items.emplace(expr.name, Dynamic()).first->second;
      }
      temp = read_property(object, expr.name, expr.position, false);
      return &temp;
    }
    case ExprKind::Index: {
      Dynamic index = eval(*expr.b, frame);
      Dynamic base_temp;
      Dynamic* base = place(*expr.a, frame, base_temp, create && !expr.flag);
      Dynamic& object = base->deref();
      if (expr.flag && object.is_unit()) {
        temp = Dynamic();
        return &temp;
      }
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
            if (!create || expr.flag) {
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
    default:
      break;
  }
  temp = eval(expr, frame);
  return &temp;
}

Dynamic Interpreter::read_property(const Dynamic& object_in, const std::string& name, Position pos, bool safe) {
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
  if (index.is_range()) {
    // Slices: characters of a string, items of an array, bits of a number.
    const auto& range = *static_cast<RangeObject*>(index.heap());
    std::size_t from, to;
    if (object.is_string()) {
      range_window(range, utf8_length(object.as_string()), from, to);
      return Dynamic(char_slice(object.as_string(), from, to));
    }
    if (object.is_array()) {
      const Array& items = object.as_array();
      range_window(range, items.size(), from, to);
      return Dynamic(
          Array(items.begin() + static_cast<std::ptrdiff_t>(from), items.begin() + static_cast<std::ptrdiff_t>(to)));
    }
    if (object.is_int()) {
      std::int64_t start, count;
      bit_range(range, start, count, pos);
      return Dynamic(extract_bits(object.as_int(), start, count));
    }
    if (object.is_blob()) {
      const Blob& bytes = object.as_blob();
      range_window(range, bytes.size(), from, to);
      return Dynamic::blob(
          Blob(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)));
    }
  }
  if (object.is_blob()) {
    if (!index.is_int()) raise("Indexer unavailable: blob[" + std::string(index.type_name()) + "]", pos);
    const Blob& bytes = object.as_blob();
    std::size_t i;
    if (!normalize_index(index.as_int(), bytes.size(), i)) array_bounds(bytes.size(), index.as_int(), pos);
    return Dynamic(static_cast<std::int64_t>(bytes[i]));
  }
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
      raise("Bit-field index " + std::to_string(index.as_int()) + " out of bounds: only 64 bits in number", pos);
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

}  // namespace velto::rhai
