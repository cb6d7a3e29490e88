// The built-in binary operators: integers (checked), floats, strings, chars,
// arrays, maps, timestamps and booleans.
#include <cmath>

#include "rhai/interpreter.hpp"

namespace velto::rhai {
namespace {

const char* op_symbol(Op op) {
  switch (op) {
    case Op::Add:
      return "+";
    case Op::Sub:
      return "-";
    case Op::Mul:
      return "*";
    case Op::Div:
      return "/";
    case Op::Mod:
      return "%";
    case Op::Pow:
      return "**";
    case Op::Shl:
      return "<<";
    case Op::Shr:
      return ">>";
    case Op::BitAnd:
      return "&";
    case Op::BitOr:
      return "|";
    case Op::BitXor:
      return "^";
    case Op::Eq:
      return "==";
    case Op::Ne:
      return "!=";
    case Op::Lt:
      return "<";
    case Op::Le:
      return "<=";
    case Op::Gt:
      return ">";
    case Op::Ge:
      return ">=";
    case Op::None:
      break;
  }
  return "?";
}

[[noreturn]] void arithmetic_error(const char* what, std::int64_t a, const char* op, std::int64_t b, Position pos) {
  raise(std::string(what) + ": " + std::to_string(a) + " " + op + " " + std::to_string(b), pos);
}

Dynamic int_operation(Op op, std::int64_t a, std::int64_t b, Position pos) {
  std::int64_t r;
  switch (op) {
    case Op::Add:
      if (__builtin_add_overflow(a, b, &r)) arithmetic_error("Addition overflow", a, "+", b, pos);
      return Dynamic(r);
    case Op::Sub:
      if (__builtin_sub_overflow(a, b, &r)) arithmetic_error("Subtraction overflow", a, "-", b, pos);
      return Dynamic(r);
    case Op::Mul:
      if (__builtin_mul_overflow(a, b, &r)) arithmetic_error("Multiplication overflow", a, "*", b, pos);
      return Dynamic(r);
    case Op::Div:
      if (b == 0) arithmetic_error("Division by zero", a, "/", b, pos);
      if (a == INT64_MIN && b == -1) arithmetic_error("Division overflow", a, "/", b, pos);
      return Dynamic(a / b);
    case Op::Mod:
      if (b == 0) arithmetic_error("Modulo division by zero", a, "%", b, pos);
      if (a == INT64_MIN && b == -1) arithmetic_error("Modulo division overflow", a, "%", b, pos);
      return Dynamic(a % b);
    case Op::Pow: {
      if (b < 0) arithmetic_error("Integer raised to a negative index", a, "**", b, pos);
      std::int64_t result = 1, base = a;
      std::int64_t e = b;
      while (e > 0) {
        if (e & 1) {
          if (__builtin_mul_overflow(result, base, &result)) {
            arithmetic_error("Exponential overflow", a, "**", b, pos);
          }
        }
        e >>= 1;
        if (e > 0 && __builtin_mul_overflow(base, base, &base)) {
          arithmetic_error("Exponential overflow", a, "**", b, pos);
        }
      }
      return Dynamic(result);
    }
    case Op::Shl:
    case Op::Shr: {
      // A negative number of bits shifts the other way.
      bool left = (op == Op::Shl) == (b >= 0);
      if (b <= -64 || b >= 64) {
        arithmetic_error(op == Op::Shl ? "Left-shift by too many bits" : "Right-shift by too many bits", a,
                         op == Op::Shl ? "<<" : ">>", b, pos);
      }
      std::int64_t bits = b < 0 ? -b : b;
      if (left) return Dynamic(static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << bits));
      return Dynamic(a >> bits);
    }
    case Op::BitAnd:
      return Dynamic(a & b);
    case Op::BitOr:
      return Dynamic(a | b);
    case Op::BitXor:
      return Dynamic(a ^ b);
    case Op::Eq:
      return Dynamic(a == b);
    case Op::Ne:
      return Dynamic(a != b);
    case Op::Lt:
      return Dynamic(a < b);
    case Op::Le:
      return Dynamic(a <= b);
    case Op::Gt:
      return Dynamic(a > b);
    case Op::Ge:
      return Dynamic(a >= b);
    case Op::None:
      break;
  }
  return Dynamic();
}

bool float_operation(Op op, double a, double b, Dynamic& out) {
  switch (op) {
    case Op::Add:
      out = Dynamic(a + b);
      return true;
    case Op::Sub:
      out = Dynamic(a - b);
      return true;
    case Op::Mul:
      out = Dynamic(a * b);
      return true;
    case Op::Div:
      out = Dynamic(a / b);
      return true;
    case Op::Mod:
      out = Dynamic(std::fmod(a, b));
      return true;
    case Op::Pow:
      out = Dynamic(std::pow(a, b));
      return true;
    case Op::Eq:
    case Op::Ne:
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge:
      out = Dynamic(float_compare(op, a, b));
      return true;
    default:
      return false;
  }
}

// Strings and characters meet as strings: a character is a one-character string here.
std::string_view text_of(const Dynamic& v, std::string& buffer) {
  if (v.is_string()) return v.as_string();
  buffer.clear();
  append_utf8(buffer, v.as_char());
  return buffer;
}

bool is_comparison(Op op) {
  return op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
}

Dynamic comparison_result(Op op, int c) {
  switch (op) {
    case Op::Eq:
      return Dynamic(c == 0);
    case Op::Ne:
      return Dynamic(c != 0);
    case Op::Lt:
      return Dynamic(c < 0);
    case Op::Le:
      return Dynamic(c <= 0);
    case Op::Gt:
      return Dynamic(c > 0);
    case Op::Ge:
      return Dynamic(c >= 0);
    default:
      return Dynamic();
  }
}

[[noreturn]] void operator_not_found(Op op, const Dynamic& a, const Dynamic& b, Position pos) {
  Dynamic x = a, y = b;
  Dynamic* args[2] = {&x, &y};
  raise("Function not found: " + signature_text(op_symbol(op), args, 2), pos);
}

}  // namespace

int compare_values(const Dynamic& left, const Dynamic& right, bool& comparable) {
  const Dynamic& a = left.deref();
  const Dynamic& b = right.deref();
  comparable = true;
  auto three_way = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (a.is_int() && b.is_int()) return three_way(a.as_int(), b.as_int());
  if ((a.is_int() || a.is_float()) && (b.is_int() || b.is_float())) {
    double x = a.is_int() ? static_cast<double>(a.as_int()) : a.as_float();
    double y = b.is_int() ? static_cast<double>(b.as_int()) : b.as_float();
    return three_way(x, y);
  }
  if (a.type() == b.type()) {
    switch (a.type()) {
      case Type::Str: {
        int c = a.as_string().compare(b.as_string());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
      }
      case Type::Char:
        return three_way(a.as_char(), b.as_char());
      case Type::Bool:
        return three_way(a.as_bool(), b.as_bool());
      case Type::Unit:
        return 0;
      case Type::Timestamp:
        return three_way(a.as_timestamp_ns(), b.as_timestamp_ns());
      default:
        break;
    }
  }
  comparable = false;
  return 0;
}

Dynamic binary_operation(Op op, const Dynamic& left, const Dynamic& right, Position pos) {
  const Dynamic& a = left.deref();
  const Dynamic& b = right.deref();
  if (a.is_int() && b.is_int()) return int_operation(op, a.as_int(), b.as_int(), pos);
  bool a_num = a.is_int() || a.is_float();
  bool b_num = b.is_int() || b.is_float();
  if (a_num && b_num) {
    double x = a.is_int() ? static_cast<double>(a.as_int()) : a.as_float();
    double y = b.is_int() ? static_cast<double>(b.as_int()) : b.as_float();
    Dynamic out;
    if (float_operation(op, x, y, out)) return out;
    operator_not_found(op, a, b, pos);
  }
  bool a_text = a.is_string() || a.is_char();
  bool b_text = b.is_string() || b.is_char();
  if (a_text && b_text && (a.is_string() || b.is_string()) && (is_comparison(op) || op == Op::Sub)) {
    std::string x_buffer, y_buffer;
    std::string_view x = text_of(a, x_buffer), y = text_of(b, y_buffer);
    if (op == Op::Sub) {
      // Removes every occurrence, as `remove` does.
      std::string out;
      if (y.empty()) return Dynamic(std::string(x));
      std::size_t from = 0;
      for (auto at = x.find(y); at != std::string_view::npos; at = x.find(y, from)) {
        out.append(x.substr(from, at - from));
        from = at + y.size();
      }
      out.append(x.substr(from));
      return Dynamic(std::move(out));
    }
    int c = x.compare(y);
    return comparison_result(op, c < 0 ? -1 : (c > 0 ? 1 : 0));
  }
  if (op == Op::Add) {
    if (a.is_blob() && b.is_blob()) {
      Blob joined = a.as_blob();
      joined.insert(joined.end(), b.as_blob().begin(), b.as_blob().end());
      return Dynamic::blob(std::move(joined));
    }
    // A BLOB meets a string as the UTF-8 text it holds.
    if (a.is_string() && b.is_blob()) return Dynamic(a.as_string() + utf8_text(b.as_blob()));
    if (a.is_blob() && b.is_string()) return Dynamic(utf8_text(a.as_blob()) + b.as_string());
    if (a.is_string() || b.is_string() || (a.is_char() && b.is_char())) {
      if (a.is_string() && b.is_unit()) return a;
      if (a.is_unit() && b.is_string()) return b;
      return Dynamic(a.to_display() + b.to_display());
    }
    if (a.is_array() && b.is_array()) {
      Array joined = a.as_array();
      joined.insert(joined.end(), b.as_array().begin(), b.as_array().end());
      return Dynamic(std::move(joined));
    }
    if (a.is_map() && b.is_map()) {
      Map merged = a.as_map();
      for (const auto& [k, v] : b.as_map()) merged[k] = v;
      return Dynamic(std::move(merged));
    }
    if (a.is_timestamp() && b_num) {
      double seconds = b.is_int() ? static_cast<double>(b.as_int()) : b.as_float();
      return Dynamic::timestamp_ns(a.as_timestamp_ns() + static_cast<std::int64_t>(seconds * 1e9));
    }
  }
  if (op == Op::Sub && a.is_timestamp()) {
    if (b.is_timestamp()) {
      return Dynamic(static_cast<double>(a.as_timestamp_ns() - b.as_timestamp_ns()) / 1e9);
    }
    if (b_num) {
      double seconds = b.is_int() ? static_cast<double>(b.as_int()) : b.as_float();
      return Dynamic::timestamp_ns(a.as_timestamp_ns() - static_cast<std::int64_t>(seconds * 1e9));
    }
  }
  if (a.is_bool() && b.is_bool()) {
    switch (op) {
      case Op::BitAnd:
        return Dynamic(a.as_bool() && b.as_bool());
      case Op::BitOr:
        return Dynamic(a.as_bool() || b.as_bool());
      case Op::BitXor:
        return Dynamic(a.as_bool() != b.as_bool());
      default:
        break;
    }
  }
  if (is_comparison(op)) {
    if (op == Op::Eq) return Dynamic(values_equal(a, b));
    if (op == Op::Ne) {
      // Custom values without an `==` never compare equal, so `!=` is always true for them.
      return Dynamic(!values_equal(a, b));
    }
    bool comparable = false;
    int c = compare_values(a, b, comparable);
    if (!comparable) {
      if (a.type() == b.type() && !a.is_custom()) operator_not_found(op, a, b, pos);
      return Dynamic(false);
    }
    return comparison_result(op, c);
  }
  operator_not_found(op, a, b, pos);
}

}  // namespace velto::rhai
