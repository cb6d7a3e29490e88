// The standard package: core, numbers, characters, strings, arrays, maps,
// ranges, function pointers and timestamps.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "rhai/interpreter_internal.hpp"
#include "rhai/stdlib_internal.hpp"

namespace velto::rhai {

std::size_t clamp_position(std::int64_t position, std::size_t size) {
  auto n = static_cast<std::int64_t>(size);
  if (position < 0) position = std::max<std::int64_t>(0, n + position);
  return static_cast<std::size_t>(std::min(position, n));
}

void clamp_window(std::int64_t start, std::int64_t count, std::size_t size, std::size_t& from, std::size_t& to) {
  from = clamp_position(start, size);
  std::int64_t n = std::max<std::int64_t>(0, count);
  to = from + static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(size - from)));
}

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- text helpers (strings are UTF-8; positions count characters) ----

std::vector<std::size_t> char_starts(const std::string& s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

std::vector<char32_t> decode(const std::string& s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t value;
    std::size_t n;
    if (c < 0x80) {
      value = c;
      n = 1;
    } else if (c < 0xE0) {
      value = c & 0x1F;
      n = 2;
    } else if (c < 0xF0) {
      value = c & 0x0F;
      n = 3;
    } else {
      value = c & 0x07;
      n = 4;
    }
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) {
      value = (value << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    out.push_back(value);
    i += n;
  }
  return out;
}

std::string encode(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// Clamps a (possibly negative, counted from the end) start and a length to [0, size].
void char_window(std::int64_t start, std::int64_t length, std::size_t size, std::size_t& from, std::size_t& to) {
  auto n = static_cast<std::int64_t>(size);
  if (start < 0) start = std::max<std::int64_t>(0, n + start);
  if (start > n) start = n;
  if (length < 0) length = 0;
  std::int64_t end = length > n - start ? n : start + length;
  from = static_cast<std::size_t>(start);
  to = static_cast<std::size_t>(end);
}

std::string substring_chars(const std::string& s, std::size_t from, std::size_t to) {
  auto starts = char_starts(s);
  std::size_t a = from < starts.size() ? starts[from] : s.size();
  std::size_t b = to < starts.size() ? starts[to] : s.size();
  return s.substr(a, b - a);
}

std::int64_t char_index_of_byte(const std::string& s, std::size_t byte) {
  return static_cast<std::int64_t>(utf8_length(std::string_view(s).substr(0, byte)));
}

std::string needle_of(const Dynamic& v) { return v.is_char() ? encode(v.as_char()) : v.as_string(); }

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string ascii_case(std::string s, bool upper) {
  for (auto& c : s)
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
  return s;
}

char32_t char_case(char32_t c, bool upper) {
  if (c < 0x80)
    return static_cast<char32_t>(upper ? std::toupper(static_cast<int>(c)) : std::tolower(static_cast<int>(c)));
  return c;
}

Dynamic parse_int_text(const std::string& text, int radix, Position pos) {
  std::string trimmed = text;
  while (!trimmed.empty() && is_space(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
  std::size_t start = 0;
  while (start < trimmed.size() && is_space(static_cast<unsigned char>(trimmed[start]))) ++start;
  trimmed = trimmed.substr(start);
  if (radix < 2 || radix > 36) raise("Invalid radix: '" + std::to_string(radix) + "'", pos);
  errno = 0;
  char* end = nullptr;
  long long value = trimmed.empty() ? 0 : std::strtoll(trimmed.c_str(), &end, radix);
  bool bad_syntax = trimmed.empty() || end == trimmed.c_str() || *end != '\0' || trimmed[0] == ' ' ||
                    (trimmed.size() > 1 && trimmed[0] == '0' && (trimmed[1] == 'x' || trimmed[1] == 'X'));
  if (bad_syntax || errno == ERANGE) {
    raise("Error parsing integer number '" + text +
              "': " + (errno == ERANGE ? "number too large to fit in target type" : "invalid digit found in string"),
          pos);
  }
  return Dynamic(static_cast<std::int64_t>(value));
}

// ---- function-pointer arguments ----

Dynamic as_fn_ptr(const Dynamic& v) {
  if (v.is_fn_ptr()) return v;
  return Dynamic::fn_ptr(v.as_string());
}

Dynamic call_item(Interpreter& in, const Dynamic& fn, const Dynamic& item, std::size_t index, Position pos) {
  int arity = in.fn_ptr_arity(fn);
  if (arity >= 2) return in.call_fn_ptr(fn, {item, Dynamic(static_cast<std::int64_t>(index))}, pos);
  if (arity == 0) {
    // A function without parameters sees the item as `this`.
    Dynamic self = item;
    return in.call_fn_ptr(fn, {}, pos, &self);
  }
  return in.call_fn_ptr(fn, {item}, pos);
}

bool predicate(Interpreter& in, const Dynamic& fn, const Dynamic& item, std::size_t index, Position pos) {
  Dynamic result = call_item(in, fn, item, index, pos);
  if (!result.is_bool()) {
    raise("Data type incorrect: " + std::string(result.type_name()) + " (expecting bool)", pos);
  }
  return result.as_bool();
}

void merge_sort(Array& items, const std::function<bool(const Dynamic&, const Dynamic&)>& less) {
  if (items.size() < 2) return;
  Array buffer(items.size());
  for (std::size_t width = 1; width < items.size(); width *= 2) {
    for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
      std::size_t mid = std::min(lo + width, items.size());
      std::size_t hi = std::min(lo + 2 * width, items.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = less(items[j], items[i]) ? items[j++] : items[i++];
      while (i < mid) buffer[k++] = items[i++];
      while (j < hi) buffer[k++] = items[j++];
    }
    items.swap(buffer);
  }
}

Array take_out(Array& items, std::size_t from, std::size_t to) {
  Array removed(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(from)),
                std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(to)));
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(from), items.begin() + static_cast<std::ptrdiff_t>(to));
  return removed;
}

double to_double(const Dynamic& v) { return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float(); }

// Sleeps in short steps and asks the progress callback between them, so a time limit of the
// host also ends a script that sleeps.
void sleep_for(Interpreter& in, double seconds, Position pos) {
  if (!(seconds > 0)) return;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(std::min(seconds, 1e9)));
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(100)));
    in.check_progress(pos);
  }
}

void register_core(Registry& r) {
  r.add("type_of", {K::Any},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(std::string(ARG(0).type_name())); });
  r.add("print", {K::Any}, [](Interpreter& in, Dynamic** args, Position) {
    in.print(ARG(0).to_display());
    return Dynamic();
  });
  r.add("debug", {K::Any}, [](Interpreter& in, Dynamic** args, Position pos) {
    in.debug(ARG(0).to_debug(), pos);
    return Dynamic();
  });
  r.add("to_string", {K::Any}, [](Interpreter&, Dynamic** args, Position) { return Dynamic(ARG(0).to_display()); });
  r.add("to_debug", {K::Any}, [](Interpreter&, Dynamic** args, Position) { return Dynamic(ARG(0).to_debug()); });
  r.add("is_def_fn", {K::Str, K::Int}, [](Interpreter& in, Dynamic** args, Position) {
    return Dynamic(in.is_def_fn(ARG(0).as_string(), ARG(1).as_int()));
  });
  r.add("timestamp", {}, [](Interpreter&, Dynamic**, Position) { return Dynamic::timestamp_ns(now_ns()); });
  r.add("elapsed", {K::Timestamp}, [](Interpreter&, Dynamic** args, Position) {
    return Dynamic(static_cast<double>(now_ns() - ARG(0).as_timestamp_ns()) / 1e9);
  });
  r.add("exit", {}, [](Interpreter&, Dynamic**, Position) -> Dynamic { throw ExitSignal{Dynamic()}; });
  r.add("exit", {K::Any}, [](Interpreter&, Dynamic** args, Position) -> Dynamic { throw ExitSignal{ARG(0)}; });
  r.add("sleep", {K::Int}, [](Interpreter& in, Dynamic** args, Position pos) {
    sleep_for(in, static_cast<double>(ARG(0).as_int()), pos);
    return Dynamic();
  });
  r.add("sleep", {K::Float}, [](Interpreter& in, Dynamic** args, Position pos) {
    sleep_for(in, ARG(0).as_float(), pos);
    return Dynamic();
  });
  r.add("Fn", {K::Str}, [](Interpreter&, Dynamic** args, Position pos) {
    const std::string& name = ARG(0).as_string();
    bool valid = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
    for (char c : name) valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!valid) raise("Invalid function name: '" + name + "'", pos);
    return Dynamic::fn_ptr(name);
  });
  r.add("name", {K::FnPtr},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(static_cast<FnPtrObject*>(ARG(0).heap())->name); });
  r.add("is_anonymous", {K::FnPtr}, [](Interpreter&, Dynamic** args, Position) {
    return Dynamic(static_cast<FnPtrObject*>(ARG(0).heap())->function != nullptr);
  });
}

template <int N>
Dynamic call_n(Interpreter& in, Dynamic** args, Position pos) {
  std::vector<Dynamic> rest;
  for (int i = 1; i <= N; ++i) rest.push_back(ARG(i));
  return in.call_fn_ptr(ARG(0), std::move(rest), pos);
}

template <int N>
Dynamic curry_n(Interpreter&, Dynamic** args, Position) {
  auto* fn = static_cast<FnPtrObject*>(ARG(0).heap());
  std::vector<Dynamic> curried = fn->curried;
  for (int i = 1; i <= N; ++i) curried.push_back(ARG(i));
  Dynamic curried_fn = Dynamic::fn_ptr(fn->name, std::move(curried), fn->function);
  auto* object = static_cast<FnPtrObject*>(curried_fn.heap());
  object->owner = fn->owner;
  object->by_name = fn->by_name;
  return curried_fn;
}

template <int... I>
void register_fn_ptr_calls(NativeTable& table, std::integer_sequence<int, I...>) {
  auto add = [&](const char* name, int n, BuiltinFn fn) {
    NativeOverload overload;
    overload.params.push_back(ParamType{K::FnPtr});
    for (int k = 0; k < n; ++k) overload.params.push_back(ParamType{K::Any});
    overload.builtin = fn;
    table[name].list.push_back(std::move(overload));
  };
  (add("call", I, &call_n<I>), ...);
  (add("curry", I + 1, &curry_n<I + 1>), ...);
}

void register_numbers(Registry& r) {
  r.add("abs", {K::Int}, [](Interpreter&, Dynamic** args, Position pos) {
    std::int64_t v = ARG(0).as_int();
    if (v == INT64_MIN) raise("Negation overflow: -" + std::to_string(v), pos);
    return Dynamic(v < 0 ? -v : v);
  });
  r.add("abs", {K::Float},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(std::fabs(ARG(0).as_float())); });
  r.add("sign", {K::Int}, [](Interpreter&, Dynamic** args, Position) {
    std::int64_t v = ARG(0).as_int();
    return Dynamic(static_cast<std::int64_t>(v > 0 ? 1 : v < 0 ? -1 : 0));
  });
  r.add("sign", {K::Float}, [](Interpreter&, Dynamic** args, Position) {
    double v = ARG(0).as_float();
    return Dynamic(static_cast<std::int64_t>(v > 0 ? 1 : v < 0 ? -1 : 0));
  });
  for (auto kinds : {std::pair{K::Int, K::Int}, {K::Float, K::Float}, {K::Int, K::Float}, {K::Float, K::Int}}) {
    r.add("min", {kinds.first, kinds.second}, [](Interpreter&, Dynamic** args, Position) {
      if (ARG(0).is_int() && ARG(1).is_int()) return Dynamic(std::min(ARG(0).as_int(), ARG(1).as_int()));
      return Dynamic(std::min(to_double(ARG(0)), to_double(ARG(1))));
    });
    r.add("max", {kinds.first, kinds.second}, [](Interpreter&, Dynamic** args, Position) {
      if (ARG(0).is_int() && ARG(1).is_int()) return Dynamic(std::max(ARG(0).as_int(), ARG(1).as_int()));
      return Dynamic(std::max(to_double(ARG(0)), to_double(ARG(1))));
    });
  }
  struct Unary {
    const char* name;
    double (*fn)(double);
  };
  static const Unary unary[] = {
      {"floor", [](double x) { return std::floor(x); }},
      {"ceiling", [](double x) { return std::ceil(x); }},
      {"round", [](double x) { return std::round(x); }},
      {"int", [](double x) { return std::trunc(x); }},
      {"fraction", [](double x) { return x - std::trunc(x); }},
      {"sqrt", [](double x) { return std::sqrt(x); }},
      {"exp", [](double x) { return std::exp(x); }},
      {"ln", [](double x) { return std::log(x); }},
      {"log10", [](double x) { return std::log10(x); }},
      {"log", [](double x) { return std::log10(x); }},
      {"sin", [](double x) { return std::sin(x); }},
      {"cos", [](double x) { return std::cos(x); }},
      {"tan", [](double x) { return std::tan(x); }},
      {"sinh", [](double x) { return std::sinh(x); }},
      {"cosh", [](double x) { return std::cosh(x); }},
      {"tanh", [](double x) { return std::tanh(x); }},
      {"asin", [](double x) { return std::asin(x); }},
      {"acos", [](double x) { return std::acos(x); }},
      {"atan", [](double x) { return std::atan(x); }},
      {"asinh", [](double x) { return std::asinh(x); }},
      {"acosh", [](double x) { return std::acosh(x); }},
      {"atanh", [](double x) { return std::atanh(x); }},
      {"to_degrees", [](double x) { return x * 180.0 / M_PI; }},
      {"to_radians", [](double x) { return x * M_PI / 180.0; }},
  };
  // One trampoline per entry: builtins are plain function pointers.
  static BuiltinFn trampolines[] = {
#define T(i) [](Interpreter&, Dynamic** args, Position) { return Dynamic(unary[i].fn(ARG(0).as_float())); }
      T(0),  T(1),  T(2),  T(3),  T(4),  T(5),  T(6),  T(7),  T(8),  T(9),  T(10), T(11),
      T(12), T(13), T(14), T(15), T(16), T(17), T(18), T(19), T(20), T(21), T(22), T(23),
#undef T
  };
  static_assert(std::size(unary) == std::size(trampolines));
  for (std::size_t i = 0; i < std::size(unary); ++i) r.add(unary[i].name, {K::Float}, trampolines[i]);
  r.add("log", {K::Float, K::Float}, [](Interpreter&, Dynamic** args, Position) {
    return Dynamic(std::log(ARG(0).as_float()) / std::log(ARG(1).as_float()));
  });
  r.add("atan", {K::Float, K::Float}, [](Interpreter&, Dynamic** args, Position) {
    return Dynamic(std::atan2(ARG(0).as_float(), ARG(1).as_float()));
  });
  r.add("is_nan", {K::Float},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(std::isnan(ARG(0).as_float())); });
  r.add("is_finite", {K::Float},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(std::isfinite(ARG(0).as_float())); });
  r.add("is_infinite", {K::Float},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(std::isinf(ARG(0).as_float())); });
  r.add("is_odd", {K::Int}, [](Interpreter&, Dynamic** args, Position) { return Dynamic(ARG(0).as_int() % 2 != 0); });
  r.add("is_even", {K::Int}, [](Interpreter&, Dynamic** args, Position) { return Dynamic(ARG(0).as_int() % 2 == 0); });
  r.add("is_zero", {K::Int}, [](Interpreter&, Dynamic** args, Position) { return Dynamic(ARG(0).as_int() == 0); });
  r.add("is_zero", {K::Float},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(ARG(0).as_float() == 0.0); });
  r.add("to_int", {K::Int}, [](Interpreter&, Dynamic** args, Position) { return ARG(0); });
  r.add("to_int", {K::Char},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(static_cast<std::int64_t>(ARG(0).as_char())); });
  r.add("to_int", {K::Float}, [](Interpreter&, Dynamic** args, Position pos) {
    double v = std::trunc(ARG(0).as_float());
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
      raise("Integer overflow: to_int(" + format_float(ARG(0).as_float()) + ")", pos);
    }
    return Dynamic(static_cast<std::int64_t>(v));
  });
  r.add("to_float", {K::Int},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(static_cast<double>(ARG(0).as_int())); });
  r.add("to_float", {K::Float}, [](Interpreter&, Dynamic** args, Position) { return ARG(0); });
  r.add("to_char", {K::Int}, [](Interpreter&, Dynamic** args, Position pos) {
    std::int64_t v = ARG(0).as_int();
    if (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
      raise("Invalid character code: " + std::to_string(v), pos);
    return Dynamic(static_cast<char32_t>(v));
  });
  r.add("parse_int", {K::Str},
        [](Interpreter&, Dynamic** args, Position pos) { return parse_int_text(ARG(0).as_string(), 10, pos); });
  r.add("parse_int", {K::Str, K::Int}, [](Interpreter&, Dynamic** args, Position pos) {
    return parse_int_text(ARG(0).as_string(), static_cast<int>(ARG(1).as_int()), pos);
  });
  r.add("parse_float", {K::Str}, [](Interpreter&, Dynamic** args, Position pos) {
    const std::string& text = ARG(0).as_string();
    std::string trimmed = text;
    while (!trimmed.empty() && is_space(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
    std::size_t start = 0;
    while (start < trimmed.size() && is_space(static_cast<unsigned char>(trimmed[start]))) ++start;
    trimmed = trimmed.substr(start);
    char* end = nullptr;
    double value = std::strtod(trimmed.c_str(), &end);
    if (trimmed.empty() || *end != '\0' || std::isspace(static_cast<unsigned char>(trimmed[0]))) {
      raise("Error parsing floating-point number '" + text + "': invalid float literal", pos);
    }
    return Dynamic(value);
  });
  r.add("PI", {}, [](Interpreter&, Dynamic**, Position) { return Dynamic(M_PI); });
  r.add("E", {}, [](Interpreter&, Dynamic**, Position) { return Dynamic(M_E); });
  r.add("to_hex", {K::Int}, [](Interpreter&, Dynamic** args, Position) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(ARG(0).as_int()));
    return Dynamic(std::string(buffer));
  });
  r.add("to_octal", {K::Int}, [](Interpreter&, Dynamic** args, Position) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llo", static_cast<unsigned long long>(ARG(0).as_int()));
    return Dynamic(std::string(buffer));
  });
  r.add("to_binary", {K::Int}, [](Interpreter&, Dynamic** args, Position) {
    auto v = static_cast<std::uint64_t>(ARG(0).as_int());
    std::string s;
    do {
      s += static_cast<char>('0' + (v & 1));
      v >>= 1;
    } while (v);
    std::reverse(s.begin(), s.end());
    return Dynamic(s);
  });
}

void register_chars(Registry& r) {
  r.add("to_upper", {K::Char},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(char_case(ARG(0).as_char(), true)); });
  r.add("to_lower", {K::Char},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(char_case(ARG(0).as_char(), false)); });
  r.add("is_digit", {K::Char}, [](Interpreter&, Dynamic** args, Position) {
    return Dynamic(ARG(0).as_char() >= '0' && ARG(0).as_char() <= '9');
  });
  r.add("is_whitespace", {K::Char}, [](Interpreter&, Dynamic** args, Position) {
    char32_t c = ARG(0).as_char();
    return Dynamic(c < 0x80 && is_space(static_cast<unsigned char>(c)));
  });
  r.add("is_alphabetic", {K::Char}, [](Interpreter&, Dynamic** args, Position) {
    char32_t c = ARG(0).as_char();
    return Dynamic(c >= 0x80 || std::isalpha(static_cast<int>(c)));
  });
}

void register_strings(Registry& r) {
  r.add("len", {K::Str}, [](Interpreter&, Dynamic** args, Position) {
    return Dynamic(static_cast<std::int64_t>(utf8_length(ARG(0).as_string())));
  });
  r.add("bytes", {K::Str}, [](Interpreter&, Dynamic** args, Position) {
    return Dynamic(static_cast<std::int64_t>(ARG(0).as_string().size()));
  });
  r.add("is_empty", {K::Str},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(ARG(0).as_string().empty()); });
  for (K needle : {K::Str, K::Char}) {
    r.add("contains", {K::Str, needle}, [](Interpreter&, Dynamic** args, Position) {
      return Dynamic(ARG(0).as_string().find(needle_of(ARG(1))) != std::string::npos);
    });
    r.add("starts_with", {K::Str, needle}, [](Interpreter&, Dynamic** args, Position) {
      return Dynamic(ARG(0).as_string().starts_with(needle_of(ARG(1))));
    });
    r.add("ends_with", {K::Str, needle}, [](Interpreter&, Dynamic** args, Position) {
      return Dynamic(ARG(0).as_string().ends_with(needle_of(ARG(1))));
    });
    r.add("index_of", {K::Str, needle}, [](Interpreter&, Dynamic** args, Position) {
      const std::string& s = ARG(0).as_string();
      auto at = s.find(needle_of(ARG(1)));
      return Dynamic(at == std::string::npos ? std::int64_t{-1} : char_index_of_byte(s, at));
    });
    r.add("index_of", {K::Str, needle, K::Int}, [](Interpreter&, Dynamic** args, Position) {
      const std::string& s = ARG(0).as_string();
      auto starts = char_starts(s);
      std::size_t from = clamp_position(ARG(2).as_int(), starts.size());
      std::size_t byte = from < starts.size() ? starts[from] : s.size();
      auto at = s.find(needle_of(ARG(1)), byte);
      return Dynamic(at == std::string::npos ? std::int64_t{-1} : char_index_of_byte(s, at));
    });
    r.add("split", {K::Str, needle}, [](Interpreter&, Dynamic** args, Position) {
      const std::string& s = ARG(0).as_string();
      std::string delimiter = needle_of(ARG(1));
      Array parts;
      if (delimiter.empty()) {
        parts.push_back(Dynamic(std::string()));
        for (char32_t c : decode(s)) parts.push_back(Dynamic(encode(c)));
        parts.push_back(Dynamic(std::string()));
        return Dynamic(std::move(parts));
      }
      std::size_t start = 0;
      for (;;) {
        auto at = s.find(delimiter, start);
        if (at == std::string::npos) {
          parts.push_back(Dynamic(s.substr(start)));
          break;
        }
        parts.push_back(Dynamic(s.substr(start, at - start)));
        start = at + delimiter.size();
      }
      return Dynamic(std::move(parts));
    });
    r.add("remove", {K::Str, needle}, [](Interpreter&, Dynamic** args, Position) {
      std::string needle_text = needle_of(ARG(1));
      if (needle_text.empty()) return Dynamic();
      std::string& s = ARG(0).string_mut();
      for (auto at = s.find(needle_text); at != std::string::npos; at = s.find(needle_text, at)) {
        s.erase(at, needle_text.size());
      }
      return Dynamic();
    });
    for (K with : {K::Str, K::Char}) {
      r.add("replace", {K::Str, needle, with}, [](Interpreter&, Dynamic** args, Position) {
        std::string from = needle_of(ARG(1));
        std::string to = needle_of(ARG(2));
        if (from.empty()) return Dynamic();
        std::string& s = ARG(0).string_mut();
        for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
          s.replace(at, from.size(), to);
        }
        return Dynamic();
      });
    }
    r.add("pad", {K::Str, K::Int, needle}, [](Interpreter& in, Dynamic** args, Position pos) {
      std::string filler = needle_of(ARG(2));
      auto target = ARG(1).as_int();
      if (filler.empty()) return Dynamic();
      std::size_t length = utf8_length(ARG(0).as_string());
      if (target <= static_cast<std::int64_t>(length)) return Dynamic();
      // At least one byte per character: a target beyond the limit fails before any work.
      in.check_string_size(static_cast<std::uint64_t>(target), pos);
      std::string& s = ARG(0).string_mut();
      auto filler_chars = decode(filler);
      std::size_t k = 0;
      while (static_cast<std::int64_t>(length) < target) {
        append_utf8(s, filler_chars[k++ % filler_chars.size()]);
        ++length;
      }
      return Dynamic();
    });
  }
  r.add("split", {K::Str}, [](Interpreter&, Dynamic** args, Position) {
    const std::string& s = ARG(0).as_string();
    Array parts;
    std::size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) ++i;
      std::size_t start = i;
      while (i < s.size() && !is_space(static_cast<unsigned char>(s[i]))) ++i;
      if (i > start) parts.push_back(Dynamic(s.substr(start, i - start)));
    }
    return Dynamic(std::move(parts));
  });
  r.add("split", {K::Str, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    const std::string& s = ARG(0).as_string();
    std::size_t count = utf8_length(s);
    std::size_t at = clamp_position(ARG(1).as_int(), count);
    return Dynamic(Array{Dynamic(substring_chars(s, 0, at)), Dynamic(substring_chars(s, at, count))});
  });
  r.add("sub_string", {K::Str, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    const std::string& s = ARG(0).as_string();
    std::size_t from, to;
    char_window(ARG(1).as_int(), INT64_MAX / 2, utf8_length(s), from, to);
    return Dynamic(substring_chars(s, from, to));
  });
  r.add("sub_string", {K::Str, K::Int, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    const std::string& s = ARG(0).as_string();
    std::size_t from, to;
    char_window(ARG(1).as_int(), ARG(2).as_int(), utf8_length(s), from, to);
    return Dynamic(substring_chars(s, from, to));
  });
  r.add("sub_string", {K::Str, K::Range}, [](Interpreter&, Dynamic** args, Position) {
    const std::string& s = ARG(0).as_string();
    std::size_t from, to;
    range_window(*static_cast<RangeObject*>(ARG(1).heap()), utf8_length(s), from, to);
    return Dynamic(substring_chars(s, from, to));
  });
  r.add("crop", {K::Str, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    std::string text = ARG(0).as_string();
    std::size_t from, to;
    char_window(ARG(1).as_int(), INT64_MAX / 2, utf8_length(text), from, to);
    ARG(0).string_mut() = substring_chars(text, from, to);
    return Dynamic();
  });
  r.add("crop", {K::Str, K::Int, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    std::string text = ARG(0).as_string();
    std::size_t from, to;
    char_window(ARG(1).as_int(), ARG(2).as_int(), utf8_length(text), from, to);
    ARG(0).string_mut() = substring_chars(text, from, to);
    return Dynamic();
  });
  r.add("truncate", {K::Str, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    std::string text = ARG(0).as_string();
    std::int64_t n = std::max<std::int64_t>(0, ARG(1).as_int());
    if (static_cast<std::size_t>(n) < utf8_length(text)) {
      ARG(0).string_mut() = substring_chars(text, 0, static_cast<std::size_t>(n));
    }
    return Dynamic();
  });
  r.add("clear", {K::Str}, [](Interpreter&, Dynamic** args, Position) {
    ARG(0).string_mut().clear();
    return Dynamic();
  });
  r.add("trim", {K::Str}, [](Interpreter&, Dynamic** args, Position) {
    const std::string& s = ARG(0).as_string();
    std::size_t start = 0, end = s.size();
    while (start < end && is_space(static_cast<unsigned char>(s[start]))) ++start;
    while (end > start && is_space(static_cast<unsigned char>(s[end - 1]))) --end;
    if (start > 0 || end < s.size()) {
      std::string trimmed = s.substr(start, end - start);
      ARG(0).string_mut() = std::move(trimmed);
    }
    return Dynamic();
  });
  r.add("to_upper", {K::Str},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(ascii_case(ARG(0).as_string(), true)); });
  r.add("to_lower", {K::Str},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(ascii_case(ARG(0).as_string(), false)); });
  r.add("make_upper", {K::Str}, [](Interpreter&, Dynamic** args, Position) {
    std::string upper = ascii_case(ARG(0).as_string(), true);
    ARG(0).string_mut() = std::move(upper);
    return Dynamic();
  });
  r.add("make_lower", {K::Str}, [](Interpreter&, Dynamic** args, Position) {
    std::string lower = ascii_case(ARG(0).as_string(), false);
    ARG(0).string_mut() = std::move(lower);
    return Dynamic();
  });
  r.add("chars", {K::Str}, [](Interpreter&, Dynamic** args, Position) {
    Array out;
    for (char32_t c : decode(ARG(0).as_string())) out.push_back(Dynamic(c));
    return Dynamic(std::move(out));
  });
  r.add("get", {K::Str, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    auto chars = decode(ARG(0).as_string());
    std::int64_t i = ARG(1).as_int();
    if (i < 0) i += static_cast<std::int64_t>(chars.size());
    if (i < 0 || i >= static_cast<std::int64_t>(chars.size())) return Dynamic();
    return Dynamic(chars[static_cast<std::size_t>(i)]);
  });
  r.add("append", {K::Str, K::Any}, [](Interpreter&, Dynamic** args, Position) {
    std::string text = ARG(1).to_display();
    ARG(0).string_mut() += text;
    return Dynamic();
  });
  r.add("reverse", {K::Str}, [](Interpreter&, Dynamic** args, Position) {
    auto chars = decode(ARG(0).as_string());
    std::string out;
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) append_utf8(out, *it);
    ARG(0).string_mut() = std::move(out);
    return Dynamic();
  });
}

// Splits by a delimiter into at most `limit` pieces (the last one keeps the rest), from the
// start or from the end.
Array split_by(const std::string& s, const std::string& delimiter, std::int64_t limit, bool reverse) {
  Array parts;
  if (limit < 1) limit = 1;
  if (delimiter.empty()) {
    parts.push_back(Dynamic(s));
    return parts;
  }
  if (!reverse) {
    std::size_t start = 0;
    while (static_cast<std::int64_t>(parts.size()) + 1 < limit) {
      auto at = s.find(delimiter, start);
      if (at == std::string::npos) break;
      parts.push_back(Dynamic(s.substr(start, at - start)));
      start = at + delimiter.size();
    }
    parts.push_back(Dynamic(s.substr(start)));
    return parts;
  }
  std::size_t end = s.size();
  while (static_cast<std::int64_t>(parts.size()) + 1 < limit) {
    if (end < delimiter.size()) break;
    auto at = s.rfind(delimiter, end - delimiter.size());
    if (at == std::string::npos) break;
    parts.push_back(Dynamic(s.substr(at + delimiter.size(), end - at - delimiter.size())));
    end = at;
  }
  parts.push_back(Dynamic(s.substr(0, end)));
  return parts;
}

Array chars_between(const std::string& s, std::size_t from, std::size_t to) {
  Array out;
  auto chars = decode(s);
  for (std::size_t i = from; i < to && i < chars.size(); ++i) out.push_back(Dynamic(chars[i]));
  return out;
}

void register_more_strings(Registry& r) {
  for (K needle : {K::Str, K::Char}) {
    r.add("split", {K::Str, needle, K::Int}, [](Interpreter&, Dynamic** args, Position) {
      return Dynamic(split_by(ARG(0).as_string(), needle_of(ARG(1)), ARG(2).as_int(), false));
    });
    r.add("split_rev", {K::Str, needle}, [](Interpreter&, Dynamic** args, Position) {
      return Dynamic(split_by(ARG(0).as_string(), needle_of(ARG(1)), INT64_MAX, true));
    });
    r.add("split_rev", {K::Str, needle, K::Int}, [](Interpreter&, Dynamic** args, Position) {
      return Dynamic(split_by(ARG(0).as_string(), needle_of(ARG(1)), ARG(2).as_int(), true));
    });
  }
  r.add("to_chars", {K::Str}, [](Interpreter&, Dynamic** args, Position) {
    const std::string& s = ARG(0).as_string();
    return Dynamic(chars_between(s, 0, utf8_length(s)));
  });
  r.add("chars", {K::Str, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    const std::string& s = ARG(0).as_string();
    std::size_t n = utf8_length(s);
    return Dynamic(chars_between(s, clamp_position(ARG(1).as_int(), n), n));
  });
  r.add("chars", {K::Str, K::Int, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    const std::string& s = ARG(0).as_string();
    std::size_t from, to;
    clamp_window(ARG(1).as_int(), ARG(2).as_int(), utf8_length(s), from, to);
    return Dynamic(chars_between(s, from, to));
  });
  r.add("chars", {K::Str, K::Range}, [](Interpreter&, Dynamic** args, Position) {
    const std::string& s = ARG(0).as_string();
    std::size_t from, to;
    range_window(*static_cast<RangeObject*>(ARG(1).heap()), utf8_length(s), from, to);
    return Dynamic(chars_between(s, from, to));
  });
  r.add("crop", {K::Str, K::Range}, [](Interpreter&, Dynamic** args, Position) {
    std::string text = ARG(0).as_string();
    std::size_t from, to;
    range_window(*static_cast<RangeObject*>(ARG(1).heap()), utf8_length(text), from, to);
    ARG(0).string_mut() = substring_chars(text, from, to);
    return Dynamic();
  });
  r.add("set", {K::Str, K::Int, K::Char}, [](Interpreter&, Dynamic** args, Position) {
    auto chars = decode(ARG(0).as_string());
    std::size_t i;
    if (!normalize_index(ARG(1).as_int(), chars.size(), i)) return Dynamic();
    chars[i] = ARG(2).as_char();
    std::string out;
    for (char32_t c : chars) append_utf8(out, c);
    ARG(0).string_mut() = std::move(out);
    return Dynamic();
  });
  r.add("pop", {K::Str}, [](Interpreter&, Dynamic** args, Position) {
    auto chars = decode(ARG(0).as_string());
    if (chars.empty()) return Dynamic();
    char32_t last = chars.back();
    std::string text = ARG(0).as_string();
    ARG(0).string_mut() = substring_chars(text, 0, chars.size() - 1);
    return Dynamic(last);
  });
  r.add("pop", {K::Str, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    std::string text = ARG(0).as_string();
    std::size_t n = utf8_length(text);
    std::int64_t count = ARG(1).as_int();
    if (count <= 0) return Dynamic(std::string());
    std::size_t keep = count >= static_cast<std::int64_t>(n) ? 0 : n - static_cast<std::size_t>(count);
    ARG(0).string_mut() = substring_chars(text, 0, keep);
    return Dynamic(substring_chars(text, keep, n));
  });
  r.add("is_shared", {K::Any}, [](Interpreter&, Dynamic** args, Position) { return Dynamic(args[0]->is_shared()); });
}

void register_arrays(Registry& r) {
  r.add("len", {K::Array}, [](Interpreter&, Dynamic** args, Position) {
    return Dynamic(static_cast<std::int64_t>(ARG(0).as_array().size()));
  });
  r.add("is_empty", {K::Array},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(ARG(0).as_array().empty()); });
  r.add("push", {K::Array, K::Any}, [](Interpreter&, Dynamic** args, Position) {
    Dynamic item = ARG(1);
    ARG(0).array_mut().push_back(std::move(item));
    return Dynamic();
  });
  r.add("append", {K::Array, K::Array}, [](Interpreter&, Dynamic** args, Position) {
    Dynamic extra = ARG(1);
    Array& items = ARG(0).array_mut();
    items.insert(items.end(), extra.as_array().begin(), extra.as_array().end());
    return Dynamic();
  });
  r.add("pop", {K::Array}, [](Interpreter&, Dynamic** args, Position) {
    if (ARG(0).as_array().empty()) return Dynamic();
    Array& items = ARG(0).array_mut();
    Dynamic last = std::move(items.back());
    items.pop_back();
    return last;
  });
  r.add("shift", {K::Array}, [](Interpreter&, Dynamic** args, Position) {
    if (ARG(0).as_array().empty()) return Dynamic();
    Array& items = ARG(0).array_mut();
    Dynamic first = std::move(items.front());
    items.erase(items.begin());
    return first;
  });
  r.add("insert", {K::Array, K::Int, K::Any}, [](Interpreter&, Dynamic** args, Position) {
    Dynamic item = ARG(2);
    Array& items = ARG(0).array_mut();
    std::size_t at = clamp_position(ARG(1).as_int(), items.size());
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    return Dynamic();
  });
  r.add("remove", {K::Array, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    std::int64_t i = ARG(1).as_int();
    auto size = static_cast<std::int64_t>(ARG(0).as_array().size());
    if (i < 0) i += size;
    if (i < 0 || i >= size) return Dynamic();
    Array& items = ARG(0).array_mut();
    Dynamic removed = std::move(items[static_cast<std::size_t>(i)]);
    items.erase(items.begin() + i);
    return removed;
  });
  r.add("get", {K::Array, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    const Array& items = ARG(0).as_array();
    std::int64_t i = ARG(1).as_int();
    if (i < 0) i += static_cast<std::int64_t>(items.size());
    if (i < 0 || i >= static_cast<std::int64_t>(items.size())) return Dynamic();
    return items[static_cast<std::size_t>(i)];
  });
  r.add("set", {K::Array, K::Int, K::Any}, [](Interpreter&, Dynamic** args, Position) {
    std::int64_t i = ARG(1).as_int();
    auto size = static_cast<std::int64_t>(ARG(0).as_array().size());
    if (i < 0) i += size;
    if (i < 0 || i >= size) return Dynamic();
    Dynamic item = ARG(2);
    ARG(0).array_mut()[static_cast<std::size_t>(i)] = std::move(item);
    return Dynamic();
  });
  r.add("contains", {K::Array, K::Any}, [](Interpreter&, Dynamic** args, Position) {
    for (const auto& item : ARG(0).as_array()) {
      if (values_equal(item, ARG(1))) return Dynamic(true);
    }
    return Dynamic(false);
  });
  auto index_of = [](Interpreter& in, Dynamic** args, std::size_t from, Position pos) {
    Dynamic hold = ARG(0);
    const Array& items = hold.as_array();
    // A string naming a script function is that function's predicate.
    Dynamic f = ARG(1);
    if (f.is_string() && (in.is_def_fn(f.as_string(), 1) || in.is_def_fn(f.as_string(), 2))) f = as_fn_ptr(f);
    for (std::size_t i = from; i < items.size(); ++i) {
      bool hit = f.is_fn_ptr() ? predicate(in, f, items[i], i, pos) : values_equal(items[i], f);
      if (hit) return Dynamic(static_cast<std::int64_t>(i));
    }
    return Dynamic(std::int64_t{-1});
  };
  static decltype(index_of) index_of_impl = index_of;
  r.add("index_of", {K::Array, K::Any},
        [](Interpreter& in, Dynamic** args, Position pos) { return index_of_impl(in, args, 0, pos); });
  r.add("index_of", {K::Array, K::Any, K::Int}, [](Interpreter& in, Dynamic** args, Position pos) {
    return index_of_impl(in, args, clamp_position(ARG(2).as_int(), ARG(0).as_array().size()), pos);
  });
  for (K fn : {K::FnPtr, K::Str}) {
    r.add("map", {K::Array, fn}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Dynamic hold = ARG(0);
      Array out;
      out.reserve(hold.as_array().size());
      for (std::size_t i = 0; i < hold.as_array().size(); ++i)
        out.push_back(call_item(in, f, hold.as_array()[i], i, pos));
      return Dynamic(std::move(out));
    });
    r.add("filter", {K::Array, fn}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Dynamic hold = ARG(0);
      Array out;
      for (std::size_t i = 0; i < hold.as_array().size(); ++i) {
        if (predicate(in, f, hold.as_array()[i], i, pos)) out.push_back(hold.as_array()[i]);
      }
      return Dynamic(std::move(out));
    });
    r.add("some", {K::Array, fn}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Dynamic hold = ARG(0);
      for (std::size_t i = 0; i < hold.as_array().size(); ++i) {
        if (predicate(in, f, hold.as_array()[i], i, pos)) return Dynamic(true);
      }
      return Dynamic(false);
    });
    r.add("all", {K::Array, fn}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Dynamic hold = ARG(0);
      for (std::size_t i = 0; i < hold.as_array().size(); ++i) {
        if (!predicate(in, f, hold.as_array()[i], i, pos)) return Dynamic(false);
      }
      return Dynamic(true);
    });
    r.add("none", {K::Array, fn}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Dynamic hold = ARG(0);
      for (std::size_t i = 0; i < hold.as_array().size(); ++i) {
        if (predicate(in, f, hold.as_array()[i], i, pos)) return Dynamic(false);
      }
      return Dynamic(true);
    });
    r.add("find", {K::Array, fn}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Dynamic hold = ARG(0);
      for (std::size_t i = 0; i < hold.as_array().size(); ++i) {
        if (predicate(in, f, hold.as_array()[i], i, pos)) return hold.as_array()[i];
      }
      return Dynamic();
    });
    r.add("find_map", {K::Array, fn}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Dynamic hold = ARG(0);
      for (std::size_t i = 0; i < hold.as_array().size(); ++i) {
        Dynamic v = call_item(in, f, hold.as_array()[i], i, pos);
        if (!v.is_unit()) return v;
      }
      return Dynamic();
    });
    auto reduce = [](Interpreter& in, Dynamic** args, Dynamic acc, bool reverse, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Dynamic hold = ARG(0);
      const Array& items = hold.as_array();
      int arity = in.fn_ptr_arity(f);
      for (std::size_t k = 0; k < items.size(); ++k) {
        std::size_t i = reverse ? items.size() - 1 - k : k;
        if (arity >= 3) {
          acc = in.call_fn_ptr(f, {acc, items[i], Dynamic(static_cast<std::int64_t>(i))}, pos);
        } else if (arity == 1) {
          Dynamic self = items[i];  // the item is `this` when only the sum is a parameter
          acc = in.call_fn_ptr(f, {acc}, pos, &self);
        } else {
          acc = in.call_fn_ptr(f, {acc, items[i]}, pos);
        }
      }
      return acc;
    };
    static decltype(reduce) reduce_impl = reduce;
    r.add("reduce", {K::Array, fn},
          [](Interpreter& in, Dynamic** args, Position pos) { return reduce_impl(in, args, Dynamic(), false, pos); });
    r.add("reduce", {K::Array, fn, K::Any},
          [](Interpreter& in, Dynamic** args, Position pos) { return reduce_impl(in, args, ARG(2), false, pos); });
    r.add("reduce_rev", {K::Array, fn},
          [](Interpreter& in, Dynamic** args, Position pos) { return reduce_impl(in, args, Dynamic(), true, pos); });
    r.add("reduce_rev", {K::Array, fn, K::Any},
          [](Interpreter& in, Dynamic** args, Position pos) { return reduce_impl(in, args, ARG(2), true, pos); });
    r.add("for_each", {K::Array, fn}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Array items = ARG(0).as_array();
      int arity = in.fn_ptr_arity(f);
      for (std::size_t i = 0; i < items.size(); ++i) {
        std::vector<Dynamic> extra;
        if (arity >= 1) extra.push_back(Dynamic(static_cast<std::int64_t>(i)));
        in.call_fn_ptr(f, std::move(extra), pos, &items[i]);
      }
      ARG(0).array_mut() = std::move(items);
      return Dynamic();
    });
    r.add("sort", {K::Array, fn}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Array items = ARG(0).as_array();
      merge_sort(items, [&](const Dynamic& a, const Dynamic& b) {
        Dynamic c = in.call_fn_ptr(f, {a, b}, pos);
        if (!c.is_int()) raise("Data type incorrect: " + std::string(c.type_name()) + " (expecting i64)", pos);
        return c.as_int() < 0;
      });
      ARG(0).array_mut() = std::move(items);
      return Dynamic();
    });
    r.add("drain", {K::Array, fn}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Array items = ARG(0).as_array();
      Array kept, removed;
      for (std::size_t i = 0; i < items.size(); ++i) {
        (predicate(in, f, items[i], i, pos) ? removed : kept).push_back(items[i]);
      }
      ARG(0).array_mut() = std::move(kept);
      return Dynamic(std::move(removed));
    });
    r.add("retain", {K::Array, fn}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Array items = ARG(0).as_array();
      Array kept, removed;
      for (std::size_t i = 0; i < items.size(); ++i) {
        (predicate(in, f, items[i], i, pos) ? kept : removed).push_back(items[i]);
      }
      ARG(0).array_mut() = std::move(kept);
      return Dynamic(std::move(removed));
    });
    r.add("dedup", {K::Array, fn}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Array items = ARG(0).as_array();
      Array out;
      for (auto& item : items) {
        bool same = false;
        if (!out.empty()) {
          Dynamic v = in.call_fn_ptr(f, {out.back(), item}, pos);
          same = v.is_bool() && v.as_bool();
        }
        if (!same) out.push_back(item);
      }
      ARG(0).array_mut() = std::move(out);
      return Dynamic();
    });
  }
  r.add("dedup", {K::Array}, [](Interpreter&, Dynamic** args, Position) {
    Array items = ARG(0).as_array();
    Array out;
    for (auto& item : items) {
      if (out.empty() || !values_equal(out.back(), item)) out.push_back(item);
    }
    ARG(0).array_mut() = std::move(out);
    return Dynamic();
  });
  r.add("sort", {K::Array}, [](Interpreter&, Dynamic** args, Position pos) {
    Array items = ARG(0).as_array();
    for (std::size_t i = 1; i < items.size(); ++i) {
      bool comparable = false;
      compare_values(items[0], items[i], comparable);
      if (!comparable || items[0].type() != items[i].type()) {
        raise("Cannot sort an array holding " + std::string(items[0].type_name()) + " and " +
                  std::string(items[i].type_name()) + " items",
              pos);
      }
    }
    merge_sort(items, [](const Dynamic& a, const Dynamic& b) {
      bool comparable = false;
      return compare_values(a, b, comparable) < 0;
    });
    ARG(0).array_mut() = std::move(items);
    return Dynamic();
  });
  r.add("reverse", {K::Array}, [](Interpreter&, Dynamic** args, Position) {
    Array& items = ARG(0).array_mut();
    std::reverse(items.begin(), items.end());
    return Dynamic();
  });
  r.add("clear", {K::Array}, [](Interpreter&, Dynamic** args, Position) {
    ARG(0).array_mut().clear();
    return Dynamic();
  });
  r.add("truncate", {K::Array, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    std::int64_t n = std::max<std::int64_t>(0, ARG(1).as_int());
    if (static_cast<std::size_t>(n) < ARG(0).as_array().size()) ARG(0).array_mut().resize(static_cast<std::size_t>(n));
    return Dynamic();
  });
  r.add("chop", {K::Array, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    std::int64_t n = std::max<std::int64_t>(0, ARG(1).as_int());
    std::size_t size = ARG(0).as_array().size();
    if (static_cast<std::size_t>(n) < size) {
      Array& items = ARG(0).array_mut();
      items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(size - static_cast<std::size_t>(n)));
    }
    return Dynamic();
  });
  r.add("pad", {K::Array, K::Int, K::Any}, [](Interpreter& in, Dynamic** args, Position pos) {
    std::int64_t n = ARG(1).as_int();
    if (n > static_cast<std::int64_t>(ARG(0).as_array().size())) {
      in.check_array_size(static_cast<std::uint64_t>(n), pos);
      Dynamic item = ARG(2);
      ARG(0).array_mut().resize(static_cast<std::size_t>(n), item);
    }
    return Dynamic();
  });
  r.add("split", {K::Array, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    Array& items = ARG(0).array_mut();
    std::size_t at = clamp_position(ARG(1).as_int(), items.size());
    return Dynamic(take_out(items, at, items.size()));
  });
  r.add("extract", {K::Array, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    const Array& items = ARG(0).as_array();
    std::size_t at = clamp_position(ARG(1).as_int(), items.size());
    return Dynamic(Array(items.begin() + static_cast<std::ptrdiff_t>(at), items.end()));
  });
  r.add("extract", {K::Array, K::Int, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    const Array& items = ARG(0).as_array();
    std::size_t from = clamp_position(ARG(1).as_int(), items.size());
    std::int64_t count = std::max<std::int64_t>(0, ARG(2).as_int());
    std::size_t to = std::min(items.size(), from + static_cast<std::size_t>(std::min<std::int64_t>(count, INT32_MAX)));
    return Dynamic(
        Array(items.begin() + static_cast<std::ptrdiff_t>(from), items.begin() + static_cast<std::ptrdiff_t>(to)));
  });
  r.add("extract", {K::Array, K::Range}, [](Interpreter&, Dynamic** args, Position) {
    const Array& items = ARG(0).as_array();
    std::size_t from, to;
    range_window(*static_cast<RangeObject*>(ARG(1).heap()), items.size(), from, to);
    return Dynamic(
        Array(items.begin() + static_cast<std::ptrdiff_t>(from), items.begin() + static_cast<std::ptrdiff_t>(to)));
  });
  r.add("drain", {K::Array, K::Int, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    Array& items = ARG(0).array_mut();
    std::size_t from = clamp_position(ARG(1).as_int(), items.size());
    std::int64_t count = std::max<std::int64_t>(0, ARG(2).as_int());
    std::size_t to = std::min(items.size(), from + static_cast<std::size_t>(std::min<std::int64_t>(count, INT32_MAX)));
    return Dynamic(take_out(items, from, to));
  });
  r.add("retain", {K::Array, K::Int, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    Array& items = ARG(0).array_mut();
    std::size_t from = clamp_position(ARG(1).as_int(), items.size());
    std::int64_t count = std::max<std::int64_t>(0, ARG(2).as_int());
    std::size_t to = std::min(items.size(), from + static_cast<std::size_t>(std::min<std::int64_t>(count, INT32_MAX)));
    Array kept(items.begin() + static_cast<std::ptrdiff_t>(from), items.begin() + static_cast<std::ptrdiff_t>(to));
    Array removed(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(from));
    removed.insert(removed.end(), items.begin() + static_cast<std::ptrdiff_t>(to), items.end());
    items = std::move(kept);
    return Dynamic(std::move(removed));
  });
  r.add("splice", {K::Array, K::Int, K::Int, K::Array}, [](Interpreter&, Dynamic** args, Position) {
    Dynamic replacement = ARG(3);
    Array& items = ARG(0).array_mut();
    std::size_t from = clamp_position(ARG(1).as_int(), items.size());
    std::int64_t count = std::max<std::int64_t>(0, ARG(2).as_int());
    std::size_t to = std::min(items.size(), from + static_cast<std::size_t>(std::min<std::int64_t>(count, INT32_MAX)));
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(from), items.begin() + static_cast<std::ptrdiff_t>(to));
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(from), replacement.as_array().begin(),
                 replacement.as_array().end());
    return Dynamic();
  });
}

void register_more_arrays(Registry& r) {
  r.add("drain", {K::Array, K::Range}, [](Interpreter&, Dynamic** args, Position) {
    Array& items = ARG(0).array_mut();
    std::size_t from, to;
    range_window(*static_cast<RangeObject*>(ARG(1).heap()), items.size(), from, to);
    return Dynamic(take_out(items, from, to));
  });
  r.add("retain", {K::Array, K::Range}, [](Interpreter&, Dynamic** args, Position) {
    Array& items = ARG(0).array_mut();
    std::size_t from, to;
    range_window(*static_cast<RangeObject*>(ARG(1).heap()), items.size(), from, to);
    Array kept(items.begin() + static_cast<std::ptrdiff_t>(from), items.begin() + static_cast<std::ptrdiff_t>(to));
    Array removed(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(from));
    removed.insert(removed.end(), items.begin() + static_cast<std::ptrdiff_t>(to), items.end());
    items = std::move(kept);
    return Dynamic(std::move(removed));
  });
  r.add("splice", {K::Array, K::Range, K::Array}, [](Interpreter&, Dynamic** args, Position) {
    Dynamic replacement = ARG(2);
    Array& items = ARG(0).array_mut();
    std::size_t from, to;
    range_window(*static_cast<RangeObject*>(ARG(1).heap()), items.size(), from, to);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(from), items.begin() + static_cast<std::ptrdiff_t>(to));
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(from), replacement.as_array().begin(),
                 replacement.as_array().end());
    return Dynamic();
  });
  for (K fn : {K::FnPtr, K::Str}) {
    r.add("zip", {K::Array, K::Array, fn}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(2));
      Dynamic a = ARG(0), b = ARG(1);
      int arity = in.fn_ptr_arity(f);
      Array out;
      std::size_t n = std::min(a.as_array().size(), b.as_array().size());
      for (std::size_t i = 0; i < n; ++i) {
        if (arity >= 3)
          out.push_back(
              in.call_fn_ptr(f, {a.as_array()[i], b.as_array()[i], Dynamic(static_cast<std::int64_t>(i))}, pos));
        else
          out.push_back(in.call_fn_ptr(f, {a.as_array()[i], b.as_array()[i]}, pos));
      }
      return Dynamic(std::move(out));
    });
    r.add("find", {K::Array, fn, K::Int}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Dynamic hold = ARG(0);
      for (std::size_t i = clamp_position(ARG(2).as_int(), hold.as_array().size()); i < hold.as_array().size(); ++i) {
        if (predicate(in, f, hold.as_array()[i], i, pos)) return hold.as_array()[i];
      }
      return Dynamic();
    });
    r.add("find_map", {K::Array, fn, K::Int}, [](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = as_fn_ptr(ARG(1));
      Dynamic hold = ARG(0);
      for (std::size_t i = clamp_position(ARG(2).as_int(), hold.as_array().size()); i < hold.as_array().size(); ++i) {
        Dynamic v = call_item(in, f, hold.as_array()[i], i, pos);
        if (!v.is_unit()) return v;
      }
      return Dynamic();
    });
  }
}

// Maps with a predicate over (key, value).
bool map_predicate(Interpreter& in, const Dynamic& f, const std::string& key, const Dynamic& value, Position pos) {
  Dynamic result = in.call_fn_ptr(f, {Dynamic(key), value}, pos);
  if (!result.is_bool()) raise("Data type incorrect: " + std::string(result.type_name()) + " (expecting bool)", pos);
  return result.as_bool();
}

void register_more_maps(Registry& r) {
  r.add("filter", {K::Map, K::FnPtr}, [](Interpreter& in, Dynamic** args, Position pos) {
    Dynamic f = ARG(1), hold = ARG(0);
    Map out;
    for (const auto& [k, v] : hold.as_map()) {
      if (map_predicate(in, f, k, v, pos)) out.emplace(k, v);
    }
    return Dynamic(std::move(out));
  });
  for (bool drain : {true, false}) {
    BuiltinFn body = drain ? BuiltinFn([](Interpreter& in, Dynamic** args, Position pos) {
      Dynamic f = ARG(1), hold = ARG(0);
      Map kept, removed;
      for (const auto& [k, v] : hold.as_map()) (map_predicate(in, f, k, v, pos) ? removed : kept).emplace(k, v);
      ARG(0).map_mut() = std::move(kept);
      return Dynamic(std::move(removed));
    })
                           : BuiltinFn([](Interpreter& in, Dynamic** args, Position pos) {
                               Dynamic f = ARG(1), hold = ARG(0);
                               Map kept, removed;
                               for (const auto& [k, v] : hold.as_map())
                                 (map_predicate(in, f, k, v, pos) ? kept : removed).emplace(k, v);
                               ARG(0).map_mut() = std::move(kept);
                               return Dynamic(std::move(removed));
                             });
    r.add(drain ? "drain" : "retain", {K::Map, K::FnPtr}, body);
  }
}

// Bit fields: positions count from the least significant bit, negative ones from the most.
bool bit_position(std::int64_t bit, std::int64_t& out) {
  if (bit < 0) bit += 64;
  if (bit < 0 || bit >= 64) return false;
  out = bit;
  return true;
}

void bits_window(Dynamic** args, int at, std::int64_t& start, std::int64_t& count, Position pos) {
  if (ARG(at).is_range()) {
    bit_range(*static_cast<RangeObject*>(ARG(at).heap()), start, count, pos);
    return;
  }
  if (!bit_position(ARG(at).as_int(), start)) {
    raise("Bit-field index " + std::to_string(ARG(at).as_int()) + " out of bounds: only 64 bits in number", pos);
  }
  count = ARG(at + 1).as_int();
  count = count < 1 ? 0 : std::min<std::int64_t>(count, 64 - start);
}

void register_bit_fields(Registry& r) {
  r.add("get_bit", {K::Int, K::Int}, [](Interpreter&, Dynamic** args, Position pos) {
    std::int64_t bit;
    if (!bit_position(ARG(1).as_int(), bit)) {
      raise("Bit-field index " + std::to_string(ARG(1).as_int()) + " out of bounds: only 64 bits in number", pos);
    }
    return Dynamic(((ARG(0).as_int() >> bit) & 1) != 0);
  });
  r.add("set_bit", {K::Int, K::Int, K::Bool}, [](Interpreter&, Dynamic** args, Position pos) {
    std::int64_t bit;
    if (!bit_position(ARG(1).as_int(), bit)) {
      raise("Bit-field index " + std::to_string(ARG(1).as_int()) + " out of bounds: only 64 bits in number", pos);
    }
    ARG(0) = Dynamic(replace_bits(ARG(0).as_int(), bit, 1, ARG(2).as_bool() ? 1 : 0));
    return Dynamic();
  });
  for (auto kinds : {std::initializer_list<K>{K::Int, K::Int, K::Int}, {K::Int, K::Range}}) {
    r.add("get_bits", kinds, [](Interpreter&, Dynamic** args, Position pos) {
      std::int64_t start, count;
      bits_window(args, 1, start, count, pos);
      return Dynamic(extract_bits(ARG(0).as_int(), start, count));
    });
    r.add("bits", kinds, [](Interpreter&, Dynamic** args, Position pos) {
      std::int64_t start, count;
      bits_window(args, 1, start, count, pos);
      Array out;
      for (std::int64_t i = 0; i < count; ++i) out.push_back(Dynamic(((ARG(0).as_int() >> (start + i)) & 1) != 0));
      return Dynamic(std::move(out));
    });
  }
  r.add("set_bits", {K::Int, K::Int, K::Int, K::Int}, [](Interpreter&, Dynamic** args, Position pos) {
    std::int64_t start, count;
    bits_window(args, 1, start, count, pos);
    ARG(0) = Dynamic(replace_bits(ARG(0).as_int(), start, count, ARG(3).as_int()));
    return Dynamic();
  });
  r.add("set_bits", {K::Int, K::Range, K::Int}, [](Interpreter&, Dynamic** args, Position pos) {
    std::int64_t start, count;
    bits_window(args, 1, start, count, pos);
    ARG(0) = Dynamic(replace_bits(ARG(0).as_int(), start, count, ARG(2).as_int()));
    return Dynamic();
  });
  r.add("get_bits", {K::Int, K::Int}, [](Interpreter&, Dynamic** args, Position pos) {
    std::int64_t start;
    if (!bit_position(ARG(1).as_int(), start)) {
      raise("Bit-field index " + std::to_string(ARG(1).as_int()) + " out of bounds: only 64 bits in number", pos);
    }
    return Dynamic(extract_bits(ARG(0).as_int(), start, 64 - start));
  });
  r.add("bits", {K::Int}, [](Interpreter&, Dynamic** args, Position) {
    Array out;
    for (int i = 0; i < 64; ++i) out.push_back(Dynamic(((ARG(0).as_int() >> i) & 1) != 0));
    return Dynamic(std::move(out));
  });
  r.add("bits", {K::Int, K::Int}, [](Interpreter&, Dynamic** args, Position pos) {
    std::int64_t start;
    if (!bit_position(ARG(1).as_int(), start)) {
      raise("Bit-field index " + std::to_string(ARG(1).as_int()) + " out of bounds: only 64 bits in number", pos);
    }
    Array out;
    for (std::int64_t i = start; i < 64; ++i) out.push_back(Dynamic(((ARG(0).as_int() >> i) & 1) != 0));
    return Dynamic(std::move(out));
  });
  r.add("hypot", {K::Float, K::Float}, [](Interpreter&, Dynamic** args, Position) {
    return Dynamic(std::hypot(ARG(0).as_float(), ARG(1).as_float()));
  });
}

void register_maps(Registry& r) {
  r.add("len", {K::Map}, [](Interpreter&, Dynamic** args, Position) {
    return Dynamic(static_cast<std::int64_t>(ARG(0).as_map().size()));
  });
  r.add("is_empty", {K::Map}, [](Interpreter&, Dynamic** args, Position) { return Dynamic(ARG(0).as_map().empty()); });
  r.add("keys", {K::Map}, [](Interpreter&, Dynamic** args, Position) {
    Array out;
    for (const auto& [k, v] : ARG(0).as_map()) out.push_back(Dynamic(k));
    return Dynamic(std::move(out));
  });
  r.add("values", {K::Map}, [](Interpreter&, Dynamic** args, Position) {
    Array out;
    for (const auto& [k, v] : ARG(0).as_map()) out.push_back(v);
    return Dynamic(std::move(out));
  });
  r.add("contains", {K::Map, K::Str},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(ARG(0).as_map().count(ARG(1).as_string()) > 0); });
  r.add("get", {K::Map, K::Str}, [](Interpreter&, Dynamic** args, Position) {
    const Map& items = ARG(0).as_map();
    auto it = items.find(ARG(1).as_string());
    return it == items.end() ? Dynamic() : it->second;
  });
  r.add("set", {K::Map, K::Str, K::Any}, [](Interpreter&, Dynamic** args, Position) {
    std::string key = ARG(1).as_string();
    Dynamic value = ARG(2);
    ARG(0).map_mut()[key] = std::move(value);
    return Dynamic();
  });
  r.add("remove", {K::Map, K::Str}, [](Interpreter&, Dynamic** args, Position) {
    std::string key = ARG(1).as_string();
    if (!ARG(0).as_map().count(key)) return Dynamic();
    Map& items = ARG(0).map_mut();
    auto it = items.find(key);
    Dynamic removed = std::move(it->second);
    items.erase(it);
    return removed;
  });
  r.add("clear", {K::Map}, [](Interpreter&, Dynamic** args, Position) {
    ARG(0).map_mut().clear();
    return Dynamic();
  });
  r.add("mixin", {K::Map, K::Map}, [](Interpreter&, Dynamic** args, Position) {
    Dynamic extra = ARG(1);
    Map& items = ARG(0).map_mut();
    for (const auto& [k, v] : extra.as_map()) items[k] = v;
    return Dynamic();
  });
  r.add("fill_with", {K::Map, K::Map}, [](Interpreter&, Dynamic** args, Position) {
    Dynamic extra = ARG(1);
    Map& items = ARG(0).map_mut();
    for (const auto& [k, v] : extra.as_map()) items.emplace(k, v);
    return Dynamic();
  });
}

void register_ranges(Registry& r) {
  r.add("range", {K::Int, K::Int},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic::range(ARG(0).as_int(), ARG(1).as_int(), false); });
  // Stepped ranges are lazy: nothing is built before the loop, and a step past the end of the
  // integers ends the sequence instead of wrapping round.
  r.add("range", {K::Int, K::Int, K::Int}, [](Interpreter&, Dynamic** args, Position pos) {
    if (ARG(2).as_int() == 0) raise("Step value cannot be zero", pos);
    auto* it = new IteratorObject();
    it->kind = IteratorObject::Kind::IntStep;
    it->from = ARG(0).as_int();
    it->to = ARG(1).as_int();
    it->step = ARG(2).as_int();
    return Dynamic::adopt(Type::Iterator, it);
  });
  r.add("range", {K::Range, K::Int}, [](Interpreter&, Dynamic** args, Position pos) {
    const auto& range = *static_cast<RangeObject*>(ARG(0).heap());
    std::int64_t step = ARG(1).as_int();
    if (step == 0) raise("Step value cannot be zero", pos);
    auto* it = new IteratorObject();
    it->kind = IteratorObject::Kind::IntStep;
    it->from = range.start;
    // An inclusive end one past the last number, unless that overflows (then it is the largest).
    it->to = range.inclusive ? (range.end == INT64_MAX ? INT64_MAX : range.end + 1) : range.end;
    it->step = step;
    return Dynamic::adopt(Type::Iterator, it);
  });
  r.add("range", {K::Float, K::Float, K::Float}, [](Interpreter&, Dynamic** args, Position pos) {
    double step = ARG(2).as_float();
    if (step == 0.0 || std::isnan(step)) raise("Step value cannot be zero", pos);
    auto* it = new IteratorObject();
    it->kind = IteratorObject::Kind::FloatStep;
    it->float_from = ARG(0).as_float();
    it->float_to = ARG(1).as_float();
    it->float_step = step;
    return Dynamic::adopt(Type::Iterator, it);
  });
  r.add("start", {K::Range}, [](Interpreter&, Dynamic** args, Position) {
    return Dynamic(static_cast<RangeObject*>(ARG(0).heap())->start);
  });
  r.add("end", {K::Range},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(static_cast<RangeObject*>(ARG(0).heap())->end); });
  r.add("is_inclusive", {K::Range}, [](Interpreter&, Dynamic** args, Position) {
    return Dynamic(static_cast<RangeObject*>(ARG(0).heap())->inclusive);
  });
  r.add("is_exclusive", {K::Range}, [](Interpreter&, Dynamic** args, Position) {
    return Dynamic(!static_cast<RangeObject*>(ARG(0).heap())->inclusive);
  });
  r.add("contains", {K::Range, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    auto* range = static_cast<RangeObject*>(ARG(0).heap());
    std::int64_t x = ARG(1).as_int();
    return Dynamic(x >= range->start && (range->inclusive ? x <= range->end : x < range->end));
  });
  r.add("len", {K::Range}, [](Interpreter&, Dynamic** args, Position) {
    auto* range = static_cast<RangeObject*>(ARG(0).heap());
    std::int64_t n = (range->inclusive ? range->end + 1 : range->end) - range->start;
    return Dynamic(std::max<std::int64_t>(0, n));
  });
}

NativeTable build_standard_library() {
  NativeTable table;
  Registry r(table);
  register_core(r);
  // call(f, ...) and curry(f, ...) take any number of arguments; nine cover scripts.
  register_fn_ptr_calls(table, std::make_integer_sequence<int, 9>{});
  register_numbers(r);
  register_chars(r);
  register_strings(r);
  register_arrays(r);
  register_maps(r);
  register_ranges(r);
  register_more_strings(r);
  register_more_arrays(r);
  register_more_maps(r);
  register_bit_fields(r);
  register_blobs(r);
  register_json(r);
  return table;
}

}  // namespace

const NativeTable& standard_library() {
  static const NativeTable table = build_standard_library();
  return table;
}

}  // namespace velto::rhai
