// Dynamic: the one value type every script expression produces.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace velto::rhai {

// Heap-kind tags come last so `is_heap()` is one comparison.
enum class Type : std::uint8_t {
  Unit,
  Bool,
  Int,
  Float,
  Char,
  Timestamp,
  Str,
  Array,
  Blob,
  Map,
  FnPtr,
  Range,
  Iterator,
  Custom,
  Shared,
};

// Reference counts are not atomic: an engine and all its values live on one thread.
struct HeapObject {
  std::uint32_t refs = 1;
  virtual ~HeapObject() = default;
};

class Dynamic;
struct ScriptFunction;

using Array = std::vector<Dynamic>;
using Blob = std::vector<std::uint8_t>;
using Map = std::map<std::string, Dynamic, std::less<>>;

struct CustomTypeInfo {
  std::string name;
  std::type_index type;
};

class Dynamic {
 public:
  Dynamic() noexcept : type_(Type::Unit) { int_ = 0; }
  Dynamic(bool value) noexcept : type_(Type::Bool) {
    int_ = 0;
    bool_ = value;
  }
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
           !std::is_same_v<I, char32_t>) Dynamic(I value)
  noexcept : type_(Type::Int) { int_ = static_cast<std::int64_t>(value); }
  Dynamic(double value) noexcept : type_(Type::Float) { float_ = value; }
  Dynamic(char32_t value) noexcept : type_(Type::Char) {
    int_ = 0;
    char_ = value;
  }
  Dynamic(std::string value);
  Dynamic(std::string_view value) : Dynamic(std::string(value)) {}
  Dynamic(const char* value) : Dynamic(std::string(value)) {}
  Dynamic(Array value);
  Dynamic(Map value);

  static Dynamic timestamp_ns(std::int64_t ns) noexcept {
    Dynamic d;
    d.type_ = Type::Timestamp;
    d.int_ = ns;
    return d;
  }
  static Dynamic range(std::int64_t start, std::int64_t end, bool inclusive);
  static Dynamic blob(Blob bytes);
  static Dynamic fn_ptr(std::string name, std::vector<Dynamic> curried = {}, const ScriptFunction* fn = nullptr);
  // Takes ownership of a freshly made object whose refs is 1.
  static Dynamic adopt(Type type, HeapObject* object) noexcept {
    Dynamic d;
    d.type_ = type;
    d.heap_ = object;
    return d;
  }

  Dynamic(const Dynamic& other) noexcept : type_(other.type_) {
    int_ = other.int_;
    if (is_heap()) ++heap_->refs;
  }
  Dynamic(Dynamic&& other) noexcept : type_(other.type_) {
    int_ = other.int_;
    other.type_ = Type::Unit;
  }
  Dynamic& operator=(const Dynamic& other) noexcept {
    if (other.is_heap()) ++other.heap_->refs;
    release();
    type_ = other.type_;
    int_ = other.int_;
    return *this;
  }
  Dynamic& operator=(Dynamic&& other) noexcept {
    if (this != &other) {
      release();
      type_ = other.type_;
      int_ = other.int_;
      other.type_ = Type::Unit;
    }
    return *this;
  }
  ~Dynamic() { release(); }
  // Makes this the integer; cheap when it holds no heap value.
  void set_int(std::int64_t value) noexcept {
    release();
    type_ = Type::Int;
    int_ = value;
  }

  Type type() const noexcept { return type_; }
  bool is_heap() const noexcept { return type_ >= Type::Str; }
  bool is_unit() const noexcept { return type_ == Type::Unit; }
  bool is_bool() const noexcept { return type_ == Type::Bool; }
  bool is_int() const noexcept { return type_ == Type::Int; }
  bool is_float() const noexcept { return type_ == Type::Float; }
  bool is_char() const noexcept { return type_ == Type::Char; }
  bool is_string() const noexcept { return type_ == Type::Str; }
  bool is_array() const noexcept { return type_ == Type::Array; }
  bool is_map() const noexcept { return type_ == Type::Map; }
  bool is_blob() const noexcept { return type_ == Type::Blob; }
  bool is_fn_ptr() const noexcept { return type_ == Type::FnPtr; }
  bool is_range() const noexcept { return type_ == Type::Range; }
  bool is_iterator() const noexcept { return type_ == Type::Iterator; }
  bool is_custom() const noexcept { return type_ == Type::Custom; }
  bool is_shared() const noexcept { return type_ == Type::Shared; }
  bool is_timestamp() const noexcept { return type_ == Type::Timestamp; }

  bool as_bool() const noexcept { return bool_; }
  std::int64_t as_int() const noexcept { return int_; }
  double as_float() const noexcept { return float_; }
  char32_t as_char() const noexcept { return char_; }
  std::int64_t as_timestamp_ns() const noexcept { return int_; }
  const std::string& as_string() const noexcept;
  const Array& as_array() const noexcept;
  const Map& as_map() const noexcept;
  const Blob& as_blob() const noexcept;
  HeapObject* heap() const noexcept { return heap_; }

  // Copy-on-write access: clones the payload first when another value shares it.
  std::string& string_mut();
  Array& array_mut();
  Map& map_mut();
  Blob& blob_mut();

  // A shared cell (captured by a closure) reads through to its content.
  Dynamic& deref() noexcept;
  const Dynamic& deref() const noexcept;
  // Turns this value into a shared cell in place (no-op when already shared).
  void make_shared();

  // Rhai's type_of() name ("i64", "string", "array", ... or a custom type's name).
  std::string_view type_name() const noexcept;
  // Rhai's to_string(): unit is "", strings are raw, containers use the debug form.
  std::string to_display() const;
  // Rhai's to_debug(): strings and chars quoted and escaped.
  std::string to_debug() const;

 private:
  void release() noexcept {
    if (is_heap() && --heap_->refs == 0) destroy(type_, heap_);
  }
  static void destroy(Type type, HeapObject* object) noexcept;

  Type type_;
  union {
    bool bool_;
    std::int64_t int_;
    double float_;
    char32_t char_;
    HeapObject* heap_;
  };
};

struct StringObject : HeapObject {
  explicit StringObject(std::string v) : value(std::move(v)) {}
  std::string value;
};

struct ArrayObject : HeapObject {
  explicit ArrayObject(Array v) : value(std::move(v)) {}
  Array value;
};

struct MapObject : HeapObject {
  explicit MapObject(Map v) : value(std::move(v)) {}
  Map value;
};

struct BlobObject : HeapObject {
  explicit BlobObject(Blob v) : value(std::move(v)) {}
  Blob value;
};

struct RangeObject : HeapObject {
  RangeObject(std::int64_t s, std::int64_t e, bool inc) : start(s), end(e), inclusive(inc) {}
  std::int64_t start;
  std::int64_t end;
  bool inclusive;
};

// A lazy sequence for `for` loops: stepped number ranges. Each loop walks it from the start.
struct IteratorObject : HeapObject {
  enum class Kind : std::uint8_t { IntStep, FloatStep };
  Kind kind = Kind::IntStep;
  std::int64_t from = 0, to = 0, step = 1;
  double float_from = 0, float_to = 0, float_step = 1;
};

// A variable known only by name: declared by an eval() text, or captured so by a closure.
struct DefinedVariable {
  std::string name;
  Dynamic value;
  bool constant;
};

struct FnPtrObject : HeapObject {
  std::string name;
  std::vector<Dynamic> curried;
  // Set for anonymous functions, whose names are not visible to scripts.
  const ScriptFunction* function = nullptr;
  // Keeps alive the eval() text the function was parsed from, which no script owns.
  std::shared_ptr<const void> owner;
  std::vector<DefinedVariable> by_name;  // a closure's named captures that were found
};

struct SharedObject : HeapObject {
  explicit SharedObject(Dynamic v) : value(std::move(v)) {}
  Dynamic value;
};

struct CustomObjectBase : HeapObject {
  explicit CustomObjectBase(std::shared_ptr<const CustomTypeInfo> i) : info(std::move(i)) {}
  virtual const void* data() const noexcept = 0;
  virtual CustomObjectBase* clone() const = 0;
  std::shared_ptr<const CustomTypeInfo> info;
};

template <class T>
struct CustomObject final : CustomObjectBase {
  CustomObject(std::shared_ptr<const CustomTypeInfo> i, T v) : CustomObjectBase(std::move(i)), value(std::move(v)) {}
  const void* data() const noexcept override { return &value; }
  CustomObjectBase* clone() const override { return new CustomObject<T>(info, value); }
  T value;
};

inline const std::string& Dynamic::as_string() const noexcept { return static_cast<StringObject*>(heap_)->value; }
inline const Array& Dynamic::as_array() const noexcept { return static_cast<ArrayObject*>(heap_)->value; }
inline const Map& Dynamic::as_map() const noexcept { return static_cast<MapObject*>(heap_)->value; }
inline const Blob& Dynamic::as_blob() const noexcept { return static_cast<BlobObject*>(heap_)->value; }
inline Dynamic& Dynamic::deref() noexcept {
  return type_ == Type::Shared ? static_cast<SharedObject*>(heap_)->value : *this;
}
inline const Dynamic& Dynamic::deref() const noexcept {
  return type_ == Type::Shared ? static_cast<SharedObject*>(heap_)->value : *this;
}

// Visits a value depth-first without recursion, so no nesting depth can exhaust the stack:
// `leaf(v)` for a value that is neither array nor map, `open(v)` and `close(v)` around the items
// of one, `item(n)` before the n-th array item and `key(name, n)` before the n-th map value.
template <class Visitor>
void walk_value(const Dynamic& root, Visitor& visitor) {
  struct Level {
    const Dynamic* container;
    std::size_t index;
    Map::const_iterator next;
  };
  std::vector<Level> open;
  auto enter = [&](const Dynamic& value) {
    const Dynamic& v = value.deref();
    if (v.is_array() || v.is_map()) {
      visitor.open(v);
      open.push_back({&v, 0, v.is_map() ? v.as_map().begin() : Map::const_iterator{}});
    } else {
      visitor.leaf(v);
    }
  };
  enter(root);
  while (!open.empty()) {
    Level& top = open.back();
    const Dynamic& container = *top.container;
    bool done = container.is_array() ? top.index == container.as_array().size() : top.next == container.as_map().end();
    if (done) {
      visitor.close(container);
      open.pop_back();
      continue;
    }
    if (container.is_array()) {
      visitor.item(top.index);
      const Dynamic& item = container.as_array()[top.index++];
      enter(item);
    } else {
      const auto& entry = *top.next++;
      visitor.key(entry.first, top.index++);
      enter(entry.second);
    }
  }
}

// Equality as the `==` operator sees it (different types are never equal, except int/float
// and string/character).
bool values_equal(const Dynamic& a, const Dynamic& b);

enum class Op : std::uint8_t;
// Floating-point comparison with the language's epsilon rules: differences below
// f64::EPSILON (near zero) or below max(|x|, |y|) × EPSILON count as equal.
bool float_compare(Op op, double x, double y);

// Text helpers shared by the parser and the standard library.
void append_utf8(std::string& out, char32_t c);
std::size_t utf8_length(std::string_view s);
std::string format_float(double value);
// The bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_text(const Blob& bytes);

}  // namespace velto::rhai
