#include "rhai/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "rhai/ast.hpp"

namespace velto::rhai {

Dynamic::Dynamic(std::string value) : type_(Type::Str) { heap_ = new StringObject(std::move(value)); }

Dynamic::Dynamic(Array value) : type_(Type::Array) { heap_ = new ArrayObject(std::move(value)); }

Dynamic::Dynamic(Map value) : type_(Type::Map) { heap_ = new MapObject(std::move(value)); }

Dynamic Dynamic::blob(Blob bytes) { return adopt(Type::Blob, new BlobObject(std::move(bytes))); }

Dynamic Dynamic::range(std::int64_t start, std::int64_t end, bool inclusive) {
  return adopt(Type::Range, new RangeObject(start, end, inclusive));
}

Dynamic Dynamic::fn_ptr(std::string name, std::vector<Dynamic> curried, const ScriptFunction* fn) {
  auto* object = new FnPtrObject();
  object->name = std::move(name);
  object->curried = std::move(curried);
  object->function = fn;
  return adopt(Type::FnPtr, object);
}

std::string& Dynamic::string_mut() {
  auto* object = static_cast<StringObject*>(heap_);
  if (object->refs > 1) {
    auto* copy = new StringObject(object->value);
    --object->refs;
    heap_ = copy;
    return copy->value;
  }
  return object->value;
}

Array& Dynamic::array_mut() {
  auto* object = static_cast<ArrayObject*>(heap_);
  if (object->refs > 1) {
    auto* copy = new ArrayObject(object->value);
    --object->refs;
    heap_ = copy;
    return copy->value;
  }
  return object->value;
}

Map& Dynamic::map_mut() {
  auto* object = static_cast<MapObject*>(heap_);
  if (object->refs > 1) {
    auto* copy = new MapObject(object->value);
    --object->refs;
    heap_ = copy;
    return copy->value;
  }
  return object->value;
}

namespace {

// Objects whose destruction was put off while another one was being destroyed.
struct Graveyard {
  bool draining = false;
  std::vector<HeapObject*> dead;
};
thread_local Graveyard graveyard;

}  // namespace

void Dynamic::destroy(Type type, HeapObject* object) noexcept {
  // Containers free their items here one after another instead of recursing, so no nesting
  // depth can exhaust the stack.
  if (type == Type::Str || type == Type::Blob || type == Type::Range || type == Type::Iterator) {
    delete object;
    return;
  }
  if (graveyard.draining) {
    try {
      graveyard.dead.push_back(object);
    } catch (...) {
      delete object;
    }
    return;
  }
  graveyard.draining = true;
  delete object;
  while (!graveyard.dead.empty()) {
    HeapObject* next = graveyard.dead.back();
    graveyard.dead.pop_back();
    delete next;
  }
  graveyard.draining = false;
}

Blob& Dynamic::blob_mut() {
  auto* object = static_cast<BlobObject*>(heap_);
  if (object->refs > 1) {
    auto* copy = new BlobObject(object->value);
    --object->refs;
    heap_ = copy;
    return copy->value;
  }
  return object->value;
}

void Dynamic::make_shared() {
  if (type_ == Type::Shared) return;
  auto* cell = new SharedObject(std::move(*this));
  type_ = Type::Shared;
  heap_ = cell;
}

std::string_view Dynamic::type_name() const noexcept {
  switch (type_) {
    case Type::Unit:
      return "()";
    case Type::Bool:
      return "bool";
    case Type::Int:
      return "i64";
    case Type::Float:
      return "f64";
    case Type::Char:
      return "char";
    case Type::Timestamp:
      return "timestamp";
    case Type::Str:
      return "string";
    case Type::Array:
      return "array";
    case Type::Blob:
      return "blob";
    case Type::Map:
      return "map";
    case Type::FnPtr:
      return "Fn";
    case Type::Range:
      return static_cast<RangeObject*>(heap_)->inclusive ? "range=" : "range";
    case Type::Iterator:
      return "iterator";
    case Type::Custom:
      return static_cast<CustomObjectBase*>(heap_)->info->name;
    case Type::Shared:
      return deref().type_name();
  }
  return "?";
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8_text(const Blob& bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = bytes[i];
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = n > 0 && i + n <= bytes.size();
    for (std::size_t k = 1; valid && k < n; ++k) valid = (bytes[i + k] & 0xC0) == 0x80;
    if (valid && n > 1) {
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
      char32_t cp = c & (0x7F >> n);
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
      static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= least[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!valid) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
    i += n;
  }
  return out;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

namespace {

std::string exponent_form(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  // "1.5e+20" -> "1.5e20", "1e-05" -> "1e-5", the way Rust prints exponents.
  auto e = text.find('e');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  bool negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

void append_char_escaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return;
  }
  if (c < 0x20 || c == 0x7F) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
    out += buffer;
    return;
  }
  append_utf8(out, c);
}

void append_string_escaped(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      append_char_escaped(out, c, '"');
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void append_debug(std::string& out, const Dynamic& value);

void append_display(std::string& out, const Dynamic& value) {
  const Dynamic& v = value.deref();
  switch (v.type()) {
    case Type::Unit:
      return;
    case Type::Str:
      out += v.as_string();
      return;
    case Type::Char:
      append_utf8(out, v.as_char());
      return;
    default:
      append_debug(out, v);
      return;
  }
}

// Scalars and the one-line forms of functions, ranges and custom values.
void append_scalar_debug(std::string& out, const Dynamic& v) {
  switch (v.type()) {
    case Type::Unit:
      out += "()";
      return;
    case Type::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Type::Int:
      out += std::to_string(v.as_int());
      return;
    case Type::Float:
      out += format_float(v.as_float());
      return;
    case Type::Char:
      out += '\'';
      append_char_escaped(out, v.as_char(), '\'');
      out += '\'';
      return;
    case Type::Timestamp:
      out += "<timestamp>";
      return;
    case Type::Str:
      append_string_escaped(out, v.as_string());
      return;
    case Type::FnPtr: {
      auto* fn = static_cast<FnPtrObject*>(v.heap());
      out += "Fn(";
      out += fn->name;
      out += ')';
      return;
    }
    case Type::Range: {
      auto* r = static_cast<RangeObject*>(v.heap());
      out += std::to_string(r->start);
      out += r->inclusive ? "..=" : "..";
      out += std::to_string(r->end);
      return;
    }
    case Type::Iterator: {
      auto* it = static_cast<IteratorObject*>(v.heap());
      if (it->kind == IteratorObject::Kind::IntStep) {
        out +=
            "range(" + std::to_string(it->from) + ", " + std::to_string(it->to) + ", " + std::to_string(it->step) + ")";
      } else {
        out += "range(" + format_float(it->float_from) + ", " + format_float(it->float_to) + ", " +
               format_float(it->float_step) + ")";
      }
      return;
    }
    case Type::Blob: {
      // Hexadecimal bytes, a blank after every eight.
      static const char digits[] = "0123456789abcdef";
      const Blob& bytes = v.as_blob();
      out += '[';
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 8 == 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
      }
      out += ']';
      return;
    }
    case Type::Custom:
      out += v.type_name();
      return;
    case Type::Array:
    case Type::Map:
    case Type::Shared:
      return;
  }
}

// A value nested a million levels deep prints like any other.
void append_debug(std::string& out, const Dynamic& root) {
  struct Printer {
    std::string& out;
    void leaf(const Dynamic& v) { append_scalar_debug(out, v); }
    void open(const Dynamic& v) { out += v.is_array() ? "[" : "#{"; }
    void close(const Dynamic& v) { out += v.is_array() ? ']' : '}'; }
    void item(std::size_t n) {
      if (n > 0) out += ", ";
    }
    void key(const std::string& name, std::size_t n) {
      if (n > 0) out += ", ";
      append_string_escaped(out, name);
      out += ": ";
    }
  } printer{out};
  walk_value(root, printer);
}

}  // namespace

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  double magnitude = std::fabs(value);
  if (magnitude != 0.0 && (magnitude > 1e13 || magnitude < 1e-13)) return exponent_form(value);
  char buffer[512];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string Dynamic::to_display() const {
  std::string out;
  append_display(out, *this);
  return out;
}

std::string Dynamic::to_debug() const {
  std::string out;
  append_debug(out, *this);
  return out;
}

bool float_compare(Op op, double x, double y) {
  // Identical values (infinities included) are equal whatever the rule below gives.
  if (x == y) return op == Op::Eq || op == Op::Le || op == Op::Ge;
  constexpr double epsilon = std::numeric_limits<double>::epsilon();
  double margin = x == 0.0 || y == 0.0 ? epsilon : std::max(std::fabs(x), std::fabs(y)) * epsilon;
  switch (op) {
    case Op::Eq:
      return std::fabs(x - y) < margin;
    case Op::Ne:
      return std::fabs(x - y) >= margin;
    case Op::Gt:
      return x - y >= margin;
    case Op::Ge:
      return x - y >= -margin;
    case Op::Lt:
      return y - x >= margin;
    case Op::Le:
      return y - x >= -margin;
    default:
      return false;
  }
}

namespace {

bool utf8_is_char(const std::string& s, char32_t c) {
  std::string one;
  append_utf8(one, c);
  return s == one;
}

// One pair of values; containers hand their items to the caller instead of recursing.
bool shallow_equal(const Dynamic& a, const Dynamic& b,
                   std::vector<std::pair<const Dynamic*, const Dynamic*>>& pending) {
  if (a.type() != b.type()) {
    if (a.is_int() && b.is_float()) return float_compare(Op::Eq, static_cast<double>(a.as_int()), b.as_float());
    if (a.is_float() && b.is_int()) return float_compare(Op::Eq, a.as_float(), static_cast<double>(b.as_int()));
    if (a.is_string() && b.is_char()) return utf8_is_char(a.as_string(), b.as_char());
    if (a.is_char() && b.is_string()) return utf8_is_char(b.as_string(), a.as_char());
    return false;
  }
  switch (a.type()) {
    case Type::Unit:
      return true;
    case Type::Bool:
      return a.as_bool() == b.as_bool();
    case Type::Int:
      return a.as_int() == b.as_int();
    case Type::Float:
      return float_compare(Op::Eq, a.as_float(), b.as_float());
    case Type::Char:
      return a.as_char() == b.as_char();
    case Type::Timestamp:
      return a.as_timestamp_ns() == b.as_timestamp_ns();
    case Type::Str:
      return a.heap() == b.heap() || a.as_string() == b.as_string();
    case Type::Blob:
      return a.heap() == b.heap() || a.as_blob() == b.as_blob();
    case Type::Array: {
      if (a.heap() == b.heap()) return true;
      const auto& x = a.as_array();
      const auto& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) pending.emplace_back(&x[i], &y[i]);
      return true;
    }
    case Type::Map: {
      if (a.heap() == b.heap()) return true;
      const auto& x = a.as_map();
      const auto& y = b.as_map();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        pending.emplace_back(&i->second, &j->second);
      }
      return true;
    }
    case Type::FnPtr: {
      auto* x = static_cast<FnPtrObject*>(a.heap());
      auto* y = static_cast<FnPtrObject*>(b.heap());
      return x->name == y->name && x->curried.size() == y->curried.size();
    }
    case Type::Range: {
      auto* x = static_cast<RangeObject*>(a.heap());
      auto* y = static_cast<RangeObject*>(b.heap());
      return x->start == y->start && x->end == y->end && x->inclusive == y->inclusive;
    }
    case Type::Iterator:
    case Type::Custom:
    case Type::Shared:
      return false;
  }
  return false;
}

}  // namespace

bool values_equal(const Dynamic& left, const Dynamic& right) {
  std::vector<std::pair<const Dynamic*, const Dynamic*>> pending;
  if (!shallow_equal(left.deref(), right.deref(), pending)) return false;
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    if (!shallow_equal(a->deref(), b->deref(), pending)) return false;
  }
  return true;
}

}  // namespace velto::rhai
