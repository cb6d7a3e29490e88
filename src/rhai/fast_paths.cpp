// Handlers made for one node each: the first evaluation of a node picks the handler for its kind
// and the shape of its operands, so the hot paths (variables, literals, integer arithmetic and
// comparisons, array items) skip the general walker.
#include <algorithm>

#include "rhai/interpreter_internal.hpp"

namespace velto::rhai {

enum class Shape : std::uint8_t { Var, Lit, Any };

// The handler of family F for an operator and the shapes of its two operands.
template <template <Op, Shape, Shape> class F, Op op, Shape L>
auto pick_right(Shape right) {
  switch (right) {
    case Shape::Var:
      return F<op, L, Shape::Var>::fn;
    case Shape::Lit:
      return F<op, L, Shape::Lit>::fn;
    case Shape::Any:
      break;
  }
  return F<op, L, Shape::Any>::fn;
}

template <template <Op, Shape, Shape> class F, Op op>
auto pick(Shape left, Shape right) {
  switch (left) {
    case Shape::Var:
      return pick_right<F, op, Shape::Var>(right);
    case Shape::Lit:
      return pick_right<F, op, Shape::Lit>(right);
    case Shape::Any:
      break;
  }
  return pick_right<F, op, Shape::Any>(right);
}

template <Op op, Shape L, Shape R>
struct Arithmetic;
template <Op op, Shape L, Shape R>
struct Comparison;

EvalFn binary_handler(const Expr& e);

struct FastPaths {
  static Dynamic general(Interpreter& in, const Expr& e, Frame& f) { return in.eval_general(e, f); }
  static Dynamic literal(Interpreter&, const Expr& e, Frame&) { return e.constant; }
  static Dynamic variable(Interpreter&, const Expr& e, Frame& f) { return f.slots[e.slot].deref(); }

  template <Shape S>
  static const Dynamic& fetch(const Expr& e, Frame& f) {
    if constexpr (S == Shape::Var)
      return f.slots[e.slot].deref();
    else
      return e.constant;
  }

  [[gnu::noinline]] static Dynamic binary_slow(Interpreter& in, const Expr& e, const Dynamic& l, const Dynamic& r) {
    Dynamic result = binary_operation(e.op, l, r, e.position);
    in.check_size(result, e.position);
    return result;
  }

  template <Op op>
  static Dynamic compute(Interpreter& in, const Expr& e, const Dynamic& l, const Dynamic& r) {
    if (l.is_int() && r.is_int()) {
      std::int64_t a = l.as_int(), b = r.as_int(), out;
      if constexpr (op == Op::Add) {
        if (!__builtin_add_overflow(a, b, &out)) return Dynamic(out);
      } else if constexpr (op == Op::Sub) {
        if (!__builtin_sub_overflow(a, b, &out)) return Dynamic(out);
      } else if constexpr (op == Op::Mul) {
        if (!__builtin_mul_overflow(a, b, &out)) return Dynamic(out);
      } else if constexpr (op == Op::Div) {
        if (b != 0 && !(a == INT64_MIN && b == -1)) return Dynamic(a / b);
      } else if constexpr (op == Op::Mod) {
        if (b != 0 && !(a == INT64_MIN && b == -1)) return Dynamic(a % b);
      } else if constexpr (op == Op::Lt) {
        return Dynamic(a < b);
      } else if constexpr (op == Op::Le) {
        return Dynamic(a <= b);
      } else if constexpr (op == Op::Gt) {
        return Dynamic(a > b);
      } else if constexpr (op == Op::Ge) {
        return Dynamic(a >= b);
      } else if constexpr (op == Op::Eq) {
        return Dynamic(a == b);
      } else if constexpr (op == Op::Ne) {
        return Dynamic(a != b);
      }
    }
    return binary_slow(in, e, l, r);
  }

  // Variables and literals are read in place; other operands are evaluated left to right.
  template <Op op, Shape L, Shape R>
  static Dynamic binary(Interpreter& in, const Expr& e, Frame& f) {
    if constexpr (L == Shape::Any && R == Shape::Any) {
      Dynamic l = in.eval(*e.a, f);
      Dynamic r = in.eval(*e.b, f);
      return compute<op>(in, e, l, r);
    } else if constexpr (L == Shape::Any) {
      Dynamic l = in.eval(*e.a, f);
      return compute<op>(in, e, l, fetch<R>(*e.b, f));
    } else if constexpr (R == Shape::Any) {
      Dynamic r = in.eval(*e.b, f);
      return compute<op>(in, e, fetch<L>(*e.a, f), r);
    } else {
      return compute<op>(in, e, fetch<L>(*e.a, f), fetch<R>(*e.b, f));
    }
  }

  static Shape shape(const Expr& e) {
    if (e.kind == ExprKind::Var) return Shape::Var;
    if (e.kind == ExprKind::Literal) return Shape::Lit;
    return Shape::Any;
  }

  // `a[i]` with an array variable and an integer: the item without copying the array.
  static Dynamic array_item(Interpreter& in, const Expr& e, Frame& f) {
    const Dynamic& base = f.slots[e.a->slot].deref();
    if (base.is_array()) {
      Dynamic index_temp;
      const Dynamic& index = e.b->kind == ExprKind::Var       ? f.slots[e.b->slot].deref()
                             : e.b->kind == ExprKind::Literal ? e.b->constant
                                                              : (index_temp = in.eval(*e.b, f));
      if (index.is_int()) {
        const Array& items = base.as_array();
        std::int64_t i = index.as_int();
        if (i >= 0 && static_cast<std::uint64_t>(i) < items.size()) return items[static_cast<std::size_t>(i)];
      }
      return in.read_index(base, index, e.b->position);
    }
    return in.eval_general(e, f);
  }

  // A call of a script function, once resolved: arguments go straight into the callee's slots.
  static Dynamic script_call(Interpreter& in, const Expr& e, Frame& f) {
    const ScriptFunction& fn = *e.script_fn;
    int argc = static_cast<int>(e.items.size());
    SlotMark mark;
    std::size_t slot_count = std::max(fn.slot_count, argc);
    Dynamic* slots = in.stack_->push(slot_count, mark, e.position);
    try {
      for (int i = 0; i < argc; ++i) slots[i] = in.eval(*e.items[i], f);
    } catch (...) {
      in.stack_->pop(slots, slot_count, mark);
      throw;
    }
    if (++in.call_depth_ > in.engine_.max_call_levels || in.below_stack_limit()) {
      --in.call_depth_;
      in.stack_->pop(slots, slot_count, mark);
      in.stack_overflow(e.position);
    }
    in.count_operation(e.position);
    // The common end of a call inline; flow signals and errors take the general path.
    std::size_t imports = in.imports_.size();
    Frame frame{slots, nullptr, fn.module, nullptr, nullptr};
    Dynamic result;
    Flow flow;
    try {
      flow = in.exec_block(*fn.body, frame, result);
    } catch (...) {
      return in.finish_failed_call(fn, slots, slot_count, mark, imports, e.position, std::current_exception());
    }
    if (flow == Flow::Return) result = std::move(in.return_value_);
    in.stack_->pop(slots, slot_count, mark);
    --in.call_depth_;
    return result;
  }

  static Dynamic call_first(Interpreter& in, const Expr& e, Frame& f) {
    Expr& call = const_cast<Expr&>(e);
    Dynamic result = in.eval_call(call, f);
    if (call.resolved && call.script_fn && call.ns.empty() && !call.caller_scope)
      call.fn = &script_call;
    else
      call.fn = &general;
    return result;
  }

  static EvalFn handler(const Expr& e) {
    switch (e.kind) {
      case ExprKind::Call:
        return &call_first;
      case ExprKind::Literal:
        return &literal;
      case ExprKind::Var:
        return &variable;
      case ExprKind::Binary:
        return binary_handler(e);
      case ExprKind::Index:
        if (!e.flag && e.a->kind == ExprKind::Var) return &array_item;
        return &general;
      default:
        return &general;
    }
  }
};

struct FastTests {
  static bool general(Interpreter& in, const Expr& e, Frame& f) {
    Dynamic value = in.eval(e, f);
    if (!value.is_bool()) mismatch("bool", value, e.position);
    return value.as_bool();
  }

  template <Op op, Shape L, Shape R>
  static bool compare(Interpreter& in, const Expr& e, Frame& f) {
    Dynamic left_temp, right_temp;
    const Dynamic& l = L == Shape::Any   ? (left_temp = in.eval(*e.a, f))
                       : L == Shape::Var ? f.slots[e.a->slot].deref()
                                         : e.a->constant;
    const Dynamic& r = R == Shape::Any   ? (right_temp = in.eval(*e.b, f))
                       : R == Shape::Var ? f.slots[e.b->slot].deref()
                                         : e.b->constant;
    if (l.is_int() && r.is_int()) {
      std::int64_t a = l.as_int(), b = r.as_int();
      if constexpr (op == Op::Lt)
        return a < b;
      else if constexpr (op == Op::Le)
        return a <= b;
      else if constexpr (op == Op::Gt)
        return a > b;
      else if constexpr (op == Op::Ge)
        return a >= b;
      else if constexpr (op == Op::Eq)
        return a == b;
      else
        return a != b;
    }
    Dynamic value = FastPaths::binary_slow(in, e, l, r);
    if (!value.is_bool()) mismatch("bool", value, e.position);
    return value.as_bool();
  }
};

template <Op op, Shape L, Shape R>
struct Arithmetic {
  static constexpr EvalFn fn = &FastPaths::binary<op, L, R>;
};
template <Op op, Shape L, Shape R>
struct Comparison {
  static constexpr TestFn fn = &FastTests::compare<op, L, R>;
};

EvalFn binary_handler(const Expr& e) {
  Shape l = FastPaths::shape(*e.a), r = FastPaths::shape(*e.b);
  switch (e.op) {
    case Op::Add:
      return pick<Arithmetic, Op::Add>(l, r);
    case Op::Sub:
      return pick<Arithmetic, Op::Sub>(l, r);
    case Op::Mul:
      return pick<Arithmetic, Op::Mul>(l, r);
    case Op::Div:
      return pick<Arithmetic, Op::Div>(l, r);
    case Op::Mod:
      return pick<Arithmetic, Op::Mod>(l, r);
    case Op::Lt:
      return pick<Arithmetic, Op::Lt>(l, r);
    case Op::Le:
      return pick<Arithmetic, Op::Le>(l, r);
    case Op::Gt:
      return pick<Arithmetic, Op::Gt>(l, r);
    case Op::Ge:
      return pick<Arithmetic, Op::Ge>(l, r);
    case Op::Eq:
      return pick<Arithmetic, Op::Eq>(l, r);
    case Op::Ne:
      return pick<Arithmetic, Op::Ne>(l, r);
    default:
      return &FastPaths::general;
  }
}

TestFn test_handler(const Expr& e) {
  if (e.kind != ExprKind::Binary) return &FastTests::general;
  Shape l = FastPaths::shape(*e.a), r = FastPaths::shape(*e.b);
  switch (e.op) {
    case Op::Lt:
      return pick<Comparison, Op::Lt>(l, r);
    case Op::Le:
      return pick<Comparison, Op::Le>(l, r);
    case Op::Gt:
      return pick<Comparison, Op::Gt>(l, r);
    case Op::Ge:
      return pick<Comparison, Op::Ge>(l, r);
    case Op::Eq:
      return pick<Comparison, Op::Eq>(l, r);
    case Op::Ne:
      return pick<Comparison, Op::Ne>(l, r);
    default:
      return &FastTests::general;
  }
}

struct FastStatements {
  static Flow general(Interpreter& in, const Stmt& s, Frame& f, Dynamic& last) { return in.exec(s, f, last); }

  static Flow expression(Interpreter& in, const Stmt& s, Frame& f, Dynamic& last) {
    in.count_operation(s.position);
    last = in.eval(*s.a, f);
    return Flow::Normal;
  }

  // `x op= v` and `x = v` on a variable, integers first.
  static Flow assign_variable(Interpreter& in, const Stmt& s, Frame& f, Dynamic& last) {
    if (in.limit_sizes_) return in.exec(s, f, last);
    in.count_operation(s.position);
    Dynamic value = in.eval(*s.b, f);
    Dynamic& slot = f.slots[s.a->slot].deref();
    std::int64_t r;
    if (s.op == Op::None) {
      slot = std::move(value);
    } else if (slot.is_int() && value.is_int() &&
               ((s.op == Op::Add && !__builtin_add_overflow(slot.as_int(), value.as_int(), &r)) ||
                (s.op == Op::Sub && !__builtin_sub_overflow(slot.as_int(), value.as_int(), &r)) ||
                (s.op == Op::Mul && !__builtin_mul_overflow(slot.as_int(), value.as_int(), &r)))) {
      slot.set_int(r);
    } else {
      in.assign_into(slot, s.op, std::move(value), s.position);
    }
    last = Dynamic();
    return Flow::Normal;
  }

  static Flow if_statement(Interpreter& in, const Stmt& s, Frame& f, Dynamic& last) {
    in.count_operation(s.position);
    const Expr& e = *s.a;
    if (in.test(*e.a, f)) return in.exec_block(*e.block, f, last);
    if (e.c) return in.exec_expr_statement(*e.c, f, last);
    last = Dynamic();
    return Flow::Normal;
  }

  // `x += n` with an integer literal n: the counter of most loops.
  static Flow add_literal(Interpreter& in, const Stmt& s, Frame& f, Dynamic& last) {
    Dynamic& slot = f.slots[s.a->slot].deref();
    std::int64_t r;
    if (in.limit_sizes_ || !slot.is_int() || __builtin_add_overflow(slot.as_int(), s.b->constant.as_int(), &r)) {
      return assign_variable(in, s, f, last);
    }
    in.count_operation(s.position);
    slot.set_int(r);
    last = Dynamic();
    return Flow::Normal;
  }

  static ExecFn handler(const Stmt& s) {
    if (s.kind == StmtKind::Assign && s.a->kind == ExprKind::Var && s.op == Op::Add && s.b->kind == ExprKind::Literal &&
        s.b->constant.is_int()) {
      return &add_literal;
    }
    if (s.kind == StmtKind::Expr && s.a->kind == ExprKind::If) return &if_statement;
    if (s.kind == StmtKind::Expr) {
      ExprKind k = s.a->kind;
      if (k != ExprKind::If && k != ExprKind::Block && k != ExprKind::Switch && k != ExprKind::StmtExpr) {
        return &expression;
      }
    }
    if (s.kind == StmtKind::Assign && s.a->kind == ExprKind::Var) return &assign_variable;
    return &general;
  }
};

Flow exec_first(Interpreter& in, const Stmt& stmt, Frame& frame, Dynamic& last) {
  stmt.fn = FastStatements::handler(stmt);
  return stmt.fn(in, stmt, frame, last);
}

bool test_first(Interpreter& in, const Expr& expr, Frame& frame) {
  expr.test = test_handler(expr);
  return expr.test(in, expr, frame);
}

Dynamic eval_first(Interpreter& in, const Expr& expr, Frame& frame) {
  expr.fn = FastPaths::handler(expr);
  return expr.fn(in, expr, frame);
}

}  // namespace velto::rhai
