// An interpreter of the Rhai scripting language for hook scripts.
//
// One Engine per evaluation: register types and functions, fill a Scope, call eval.
// Values and engines are not thread-safe; separate engines run on separate threads freely.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "rhai/value.hpp"

namespace velto::rhai {

// Line and column (in characters) are 1-based; line 0 means "no position".
struct Position {
  int line = 0;
  int column = 0;
  bool is_none() const { return line == 0; }
};

struct EvalError {
  std::string message;  // without the position
  Position position;
  // For "Script terminated": the value the progress callback gave.
  Dynamic token;
  // Rhai's description: the message followed by " (line L, position C)" when known.
  std::string description() const;
};

template <class T>
class Result {
 public:
  Result(T value) : data_(std::move(value)) {}
  Result(EvalError error) : data_(std::move(error)) {}
  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(data_); }
  const T& value() const { return std::get<0>(data_); }
  const EvalError& error() const { return std::get<1>(data_); }

 private:
  std::variant<T, EvalError> data_;
};

// Variables handed to a script; the script's changes are written back after eval.
class Scope {
 public:
  void push(std::string name, Dynamic value) { entries_.push_back({std::move(name), std::move(value), false}); }
  void push_constant(std::string name, Dynamic value) { entries_.push_back({std::move(name), std::move(value), true}); }
  std::size_t size() const { return entries_.size(); }
  // The latest variable of that name, or nullptr.
  const Dynamic* get(std::string_view name) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->name == name) return &it->value;
    }
    return nullptr;
  }

 private:
  friend class Engine;
  struct Entry {
    std::string name;
    Dynamic value;
    bool constant;
  };
  std::vector<Entry> entries_;
};

// A native function throws this (or any std::exception) to fail the script with a runtime error.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a native parameter accepts; `Any` takes every value as a Dynamic.
enum class ParamKind : std::uint8_t {
  Any,
  Int,
  Float,
  Bool,
  Char,
  Str,
  Array,
  Blob,
  Map,
  FnPtr,
  Range,
  Timestamp,
  Unit,
  Custom,
};

struct ParamType {
  ParamKind kind = ParamKind::Any;
  std::type_index custom = typeid(void);
};

// Arguments arrive as pointers so methods may change their receiver (args[0]).
using NativeBody = std::function<Dynamic(Dynamic** args)>;

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Defaults: 64 call levels, expression depth 64 (32 inside functions). A value of 0 or
  // less keeps the default: the interpreter recurses on the native stack, so some limit stays.
  void set_max_call_levels(int levels);
  void set_max_expr_depths(int global, int in_functions);

  // Sizes a script may build; 0 (the default) is unlimited. Strings count bytes, arrays
  // items, maps entries. A script that goes beyond fails with the language's error.
  void set_max_string_size(std::size_t bytes);
  void set_max_array_size(std::size_t items);
  void set_max_map_size(std::size_t entries);
  // Operations a script may perform (0, the default, is unlimited); one operation is roughly one
  // statement, one loop turn or one function call.
  void set_max_operations(std::uint64_t operations);
  // Called with the count of operations so far, every kProgressInterval operations and while a
  // script sleeps; a value returned ends the script with "Script terminated" (uncatchable).
  static constexpr std::uint64_t kProgressInterval = 1024;
  void on_progress(std::function<std::optional<Dynamic>(std::uint64_t operations)> callback);

  // Defaults write to standard output: print's text and a line break; debug's
  // "<line>:<column> | <debug form>" line.
  void on_print(std::function<void(std::string_view text)> callback);
  void on_debug(std::function<void(std::string_view text, Position position)> callback);

  // Registers a native type; type_of() and the display form give `name`.
  template <class T>
  void register_type(std::string name) {
    register_type_info(typeid(T), std::move(name));
  }

  // Read-only property `object.property` on a registered type.
  template <class T, class F>
  void register_get(std::string property, F getter) {
    add_getter(typeid(T), std::move(property),
               [this, getter](const Dynamic& object) { return to_dynamic(getter(custom_ref<T>(object))); });
  }

  // Native function callable as f(a, b) and as a.f(b). Parameters may be std::string,
  // std::int64_t, double, bool, Dynamic or a registered type (by value or const reference).
  template <class F>
  void register_fn(std::string name, F function) {
    register_callable(std::move(name), std::function(std::move(function)));
  }

  // Wraps a value of a registered type.
  template <class T>
  Dynamic make_custom(T value) const {
    return Dynamic::adopt(Type::Custom, new CustomObject<std::decay_t<T>>(custom_info(typeid(T)), std::move(value)));
  }

  Result<Dynamic> eval(std::string_view script);
  Result<Dynamic> eval(std::string_view script, Scope& scope);

  struct State;  // the interpreter's view of the registrations

 private:
  void register_type_info(std::type_index type, std::string name);
  std::shared_ptr<const CustomTypeInfo> custom_info(std::type_index type) const;
  void add_getter(std::type_index type, std::string property, std::function<Dynamic(const Dynamic&)> getter);
  void add_native(std::string name, std::vector<ParamType> params, NativeBody body);

  template <class T>
  static const T& custom_ref(const Dynamic& value) {
    return static_cast<const CustomObject<T>*>(value.deref().heap())->value;
  }

  template <class A>
  static ParamType param_type() {
    using T = std::decay_t<A>;
    if constexpr (std::is_same_v<T, Dynamic>)
      return {ParamKind::Any};
    else if constexpr (std::is_same_v<T, std::string>)
      return {ParamKind::Str};
    else if constexpr (std::is_same_v<T, bool>)
      return {ParamKind::Bool};
    else if constexpr (std::is_same_v<T, double>)
      return {ParamKind::Float};
    else if constexpr (std::is_same_v<T, char32_t>)
      return {ParamKind::Char};
    else if constexpr (std::is_integral_v<T>)
      return {ParamKind::Int};
    else
      return {ParamKind::Custom, typeid(T)};
  }

  template <class A>
  static decltype(auto) from_dynamic(Dynamic* arg) {
    using T = std::decay_t<A>;
    const Dynamic& v = arg->deref();
    if constexpr (std::is_same_v<T, Dynamic>)
      return Dynamic(v);
    else if constexpr (std::is_same_v<T, std::string>)
      return std::string(v.as_string());
    else if constexpr (std::is_same_v<T, bool>)
      return v.as_bool();
    else if constexpr (std::is_same_v<T, double>)
      return v.as_float();
    else if constexpr (std::is_same_v<T, char32_t>)
      return v.as_char();
    else if constexpr (std::is_integral_v<T>)
      return static_cast<T>(v.as_int());
    else
      return custom_ref<T>(v);
  }

  template <class R>
  Dynamic to_dynamic(R&& value) const {
    using T = std::decay_t<R>;
    if constexpr (std::is_same_v<T, Dynamic>)
      return std::forward<R>(value);
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, const char*> ||
                       std::is_same_v<T, std::string_view>)
      return Dynamic(std::string(value));
    else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, char32_t>)
      return Dynamic(value);
    else if constexpr (std::is_integral_v<T>)
      return Dynamic(static_cast<std::int64_t>(value));
    else
      return make_custom<T>(std::forward<R>(value));
  }

  template <class R, class... A>
  void register_callable(std::string name, std::function<R(A...)> function) {
    std::vector<ParamType> params{param_type<A>()...};
    add_native(std::move(name), std::move(params), [this, function](Dynamic** args) -> Dynamic {
      return invoke(function, args, std::index_sequence_for<A...>{});
    });
  }

  template <class R, class... A, std::size_t... I>
  Dynamic invoke(const std::function<R(A...)>& function, Dynamic** args, std::index_sequence<I...>) const {
    if constexpr (std::is_void_v<R>) {
      function(from_dynamic<A>(args[I])...);
      return Dynamic();
    } else {
      return to_dynamic(function(from_dynamic<A>(args[I])...));
    }
  }

  std::unique_ptr<State> state_;
};

}  // namespace velto::rhai
