#include "rhai/interpreter.hpp"

#include <pthread.h>

#include <algorithm>

#include "rhai/interpreter_internal.hpp"

namespace velto::rhai {

std::string RhaiError::description() const {
  if (position.is_none()) return message;
  return message + " (line " + std::to_string(position.line) + ", position " + std::to_string(position.column) + ")";
}

void raise(std::string message, Position position) {
  RhaiError error;
  error.message = std::move(message);
  error.position = position;
  throw error;
}

namespace {

std::string_view signature_type(const Dynamic& v) {
  const Dynamic& d = v.deref();
  if (d.is_string()) return "&str | ImmutableString | String";
  return d.type_name();
}

}  // namespace

[[noreturn]] void raise_uncatchable(std::string message, Position position) {
  RhaiError error;
  error.message = std::move(message);
  error.position = position;
  error.catchable = false;
  throw error;
}

bool param_matches(const ParamType& p, const Dynamic& v) {
  switch (p.kind) {
    case ParamKind::Any:
      return true;
    case ParamKind::Int:
      return v.is_int();
    case ParamKind::Float:
      return v.is_float();
    case ParamKind::Bool:
      return v.is_bool();
    case ParamKind::Char:
      return v.is_char();
    case ParamKind::Str:
      return v.is_string();
    case ParamKind::Array:
      return v.is_array();
    case ParamKind::Blob:
      return v.is_blob();
    case ParamKind::Map:
      return v.is_map();
    case ParamKind::FnPtr:
      return v.is_fn_ptr();
    case ParamKind::Range:
      return v.is_range();
    case ParamKind::Timestamp:
      return v.is_timestamp();
    case ParamKind::Unit:
      return v.is_unit();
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
  raise(
      "Data type incorrect: " + std::string(actual.deref().type_name()) + " (expecting " + std::string(expected) + ")",
      pos);
}

// Property names that read like fields but are computed by a method of the same name.
bool is_property_method(std::string_view name) {
  static const char* const names[] = {"len",     "is_empty",     "elapsed",      "name",      "is_anonymous", "start",
                                      "end",     "is_inclusive", "is_exclusive", "floor",     "ceiling",      "round",
                                      "int",     "fraction",     "is_nan",       "is_finite", "is_infinite",  "is_odd",
                                      "is_even", "is_zero",      "bytes",        "chars",     "bits"};
  for (const char* n : names) {
    if (name == n) return true;
  }
  return false;
}

void range_window(const RangeObject& range, std::size_t size, std::size_t& from, std::size_t& to) {
  auto n = static_cast<std::int64_t>(size);
  std::int64_t start = std::clamp<std::int64_t>(range.start, 0, n);
  std::int64_t end = range.end;
  if (end < 0) end += n;  // `s[1..-1]`: the end counts from the end
  if (range.inclusive && end != INT64_MAX) ++end;
  end = std::clamp<std::int64_t>(end, start, n);
  from = static_cast<std::size_t>(start);
  to = static_cast<std::size_t>(end);
}

namespace {

[[noreturn]] void bit_bounds(std::int64_t bit, Position pos) {
  raise("Bit-field index " + std::to_string(bit) + " out of bounds: only 64 bits in number", pos);
}

}  // namespace

void bit_range(const RangeObject& range, std::int64_t& start, std::int64_t& count, Position pos) {
  // Bit ranges count from the least significant bit and never from the end; a range without an
  // end reaches the highest bit.
  start = range.start;
  if (start < 0 || start >= 64) bit_bounds(start, pos);
  std::int64_t end = range.end;
  if (end == INT64_MAX) {
    end = 64;
  } else if (end < 0 || end > (range.inclusive ? 63 : 64)) {
    bit_bounds(end, pos);
  } else if (range.inclusive) {
    ++end;
  }
  count = std::max<std::int64_t>(end - start, 0);
}

std::int64_t extract_bits(std::int64_t value, std::int64_t start, std::int64_t count) {
  if (count <= 0) return 0;
  auto bits = static_cast<std::uint64_t>(value) >> start;
  if (count < 64) bits &= (std::uint64_t{1} << count) - 1;
  return static_cast<std::int64_t>(bits);
}

std::int64_t replace_bits(std::int64_t value, std::int64_t start, std::int64_t count, std::int64_t bits) {
  if (count <= 0) return value;
  std::uint64_t mask = count < 64 ? (std::uint64_t{1} << count) - 1 : ~std::uint64_t{0};
  auto v = static_cast<std::uint64_t>(value);
  v &= ~(mask << start);
  v |= (static_cast<std::uint64_t>(bits) & mask) << start;
  return static_cast<std::int64_t>(v);
}

std::string char_slice(const std::string& s, std::size_t from, std::size_t to) {
  std::size_t a = char_offset(s, from);
  std::size_t b = char_offset(s, to);
  return s.substr(a, b - a);
}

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

namespace {

// The lowest address the interpreter may use on this thread's stack: what is left below it stays
// for native functions, the host and the error path.
const char* stack_floor() {
  const char* current = static_cast<const char*>(__builtin_frame_address(0));
  pthread_attr_t attr;
  void* low = nullptr;
  std::size_t size = 0;
  bool known = pthread_getattr_np(pthread_self(), &attr) == 0;
  if (known) {
    known = pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr && size > 0;
    pthread_attr_destroy(&attr);
  }
  constexpr std::size_t kFallback = 512 * 1024;
  if (!known || current < static_cast<const char*>(low) || current > static_cast<const char*>(low) + size) {
    return current - kFallback;
  }
  std::size_t reserve = std::min<std::size_t>(size / 4, 256 * 1024);
  return static_cast<const char*>(low) + reserve;
}

}  // namespace

Interpreter::Interpreter(Engine::State& engine, Module& main)
    : engine_(engine), main_(main), stack_(std::make_unique<SlotStack>()) {
  stack_limit_ = stack_floor();
  limit_sizes_ = engine.max_string_size || engine.max_array_size || engine.max_map_size;
  if (engine.progress) next_check_ = Engine::kProgressInterval;
  if (engine.max_operations) next_check_ = std::min(next_check_, engine.max_operations + 1);
}

void Interpreter::check_progress(Position pos) {
  std::uint64_t max = engine_.max_operations;
  if (max && operations_ > max) raise_uncatchable("Too many operations", pos);
  if (engine_.progress) {
    if (auto token = engine_.progress(operations_)) {
      RhaiError error;
      std::string reason = token->to_display();
      error.message = reason.empty() ? "Script terminated" : "Script terminated: " + reason;
      error.position = pos;
      error.value = std::move(*token);
      error.catchable = false;
      error.terminated = true;
      throw error;
    }
  }
  std::uint64_t next =
      engine_.progress ? operations_ - operations_ % Engine::kProgressInterval + Engine::kProgressInterval : UINT64_MAX;
  if (max && max + 1 < next) next = max + 1;
  next_check_ = std::max(next, operations_ + 1);
}

void Interpreter::stack_overflow(Position pos) { raise_uncatchable("Stack overflow", pos); }

void Interpreter::check_string_size(std::size_t bytes, Position pos) {
  if (engine_.max_string_size && bytes > engine_.max_string_size) {
    raise_uncatchable("Length of string exceeds maximum limit", pos);
  }
}

void Interpreter::check_array_size(std::size_t items, Position pos) {
  if (engine_.max_array_size && items > engine_.max_array_size) {
    raise_uncatchable("Size of array exceeds maximum limit", pos);
  }
}

void Interpreter::check_map_size(std::size_t entries, Position pos) {
  if (engine_.max_map_size && entries > engine_.max_map_size) {
    raise_uncatchable("Size of object map exceeds maximum limit", pos);
  }
}

void Interpreter::check_size_slow(const Dynamic& value, Position pos) {
  const Dynamic& v = value.deref();
  switch (v.type()) {
    case Type::Str:
      check_string_size(v.as_string().size(), pos);
      break;
    case Type::Array:
      check_array_size(v.as_array().size(), pos);
      break;
    case Type::Blob:
      check_array_size(v.as_blob().size(), pos);
      break;
    case Type::Map:
      check_map_size(v.as_map().size(), pos);
      break;
    default:
      break;
  }
}

Interpreter::~Interpreter() = default;

Dynamic Interpreter::run(std::vector<Dynamic>& slots) {
  slots.resize(std::max<std::size_t>(slots.size(), main_.main.slot_count));
  Frame frame{slots.data(), nullptr, &main_, nullptr};
  main_slots_ = slots.data();
  main_frame_ = &frame;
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

}  // namespace velto::rhai
