#pragma once
// A command's argument record, declared once: its name and its members (key, C++ member, kind,
// required / optional / with a default). The decoding reads the members in the declared order,
// the member count is the declaration's size, and the same declaration describes the record to
// the page's generated types and to the tests that must cover every command.
//
//   struct ReadFileArgs { std::string path; std::optional<std::uint64_t> max_size_mb; };
//   constexpr auto kReadFileArgs = declare<ReadFileArgs>("ReadFileArgs",
//       required("path", &ReadFileArgs::path, kPath), optional("max_size_mb", &ReadFileArgs::max_size_mb));
//   auto args = decode(ctx, kReadFileArgs, refused);
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ipc/args.hpp"

namespace velto {

enum class Presence {
  Required,
  Optional,            // std::optional; absent or null stays empty
  Default,             // absent or null: the member's initial value
  DefaultNullRefused,  // absent: the member's initial value; null is refused
};

// A member as the generator and the tests see it.
struct RecordInfo;

struct MemberInfo {
  std::string key;
  Presence presence;
  Member kind;
  std::string ts_type;             // the page's TypeScript type of the value
  Json sample;                     // a value that decodes (what a test sends for a required member)
  Json fallback;                   // the default of a Default member, else null
  std::vector<RecordInfo> nested;  // declared records the value holds
};

struct RecordInfo {
  std::string name;
  std::vector<MemberInfo> members;
  std::string payload_key = "args";  // the payload member that holds the record
  bool declared = false;             // false: the command takes no arguments
};

// The page's type and a sample value of each C++ member type.
template <class T, class = void>
struct TsType;
template <>
struct TsType<std::string> {
  static std::string text() { return "string"; }
  static Json sample() { return "x"; }
};
template <>
struct TsType<bool> {
  static std::string text() { return "boolean"; }
  static Json sample() { return false; }
};
template <class T>
struct TsType<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
  static std::string text() { return "number"; }
  static Json sample() { return 1; }
};
template <>
struct TsType<Json> {
  static std::string text() { return "unknown"; }
  static Json sample() { return nullptr; }
};
template <>
struct TsType<std::map<std::string, std::string>> {
  static std::string text() { return "Record<string, string>"; }
  static Json sample() { return Json::object(); }
};
template <class T>
struct TsType<std::vector<T>> {
  static std::string text() { return TsType<T>::text() + "[]"; }
  static Json sample() { return Json::array(); }
  static std::vector<RecordInfo> nested();
};

template <class T>
struct OptionalValue {
  using type = T;
};
template <class T>
struct OptionalValue<std::optional<T>> {
  using type = T;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// Records nested in a member's value (a list of declared records), for the generator.
template <class T>
std::vector<RecordInfo> nested_records() {
  if constexpr (requires { TsType<T>::nested(); })
    return TsType<T>::nested();
  else
    return {};
}

template <class R, class T>
struct Field {
  std::string_view key;
  T R::*member;
  Presence presence;
  Member kind;
  std::string_view ts_type = {};  // the page's type where the C++ type does not tell it

  void read(RecordReader& r, R& out) const {
    T& value = out.*member;
    if constexpr (std::is_same_v<T, const Json*>) {
      r.custom(key, value, hold, false);
    } else if constexpr (kIsOptional<T>) {
      r.optional(key, value, kind);
    } else if (presence == Presence::Required) {
      r.required(key, value, kind);
    } else {
      T fallback = value;
      r.with_default(key, value, std::move(fallback), presence == Presence::Default, kind);
    }
  }

  MemberInfo info(const R& initial) const {
    if constexpr (std::is_same_v<T, const Json*>) {
      return {std::string(key), presence, kind, std::string(ts_type), Json::object(), nullptr, {}};
    } else {
      using V = std::conditional_t<kIsOptional<T>, typename OptionalValue<T>::type, T>;
      MemberInfo m{std::string(key), presence,           kind, TsType<V>::text(), TsType<V>::sample(),
                   nullptr,          nested_records<V>()};
      if (!ts_type.empty()) m.ts_type = ts_type;
      if constexpr (!kIsOptional<T> && std::is_constructible_v<Json, const T&>)
        if (presence != Presence::Required) m.fallback = Json(initial.*member);
      return m;
    }
  }

 private:
  static bool hold(const Json& v, const Json*& out, std::string&) {
    out = &v;
    return true;
  }
};

template <class R, class T>
constexpr Field<R, T> required(std::string_view key, T R::*member, Member kind = Member::Plain) {
  return {key, member, Presence::Required, kind};
}
// Absent or null leaves the std::optional empty.
template <class R, class T>
constexpr Field<R, std::optional<T>> optional(std::string_view key, std::optional<T> R::*member,
                                              Member kind = Member::Plain) {
  return {key, member, Presence::Optional, kind};
}
// Absent or null: the member's initial value.
template <class R, class T>
constexpr Field<R, T> with_default(std::string_view key, T R::*member, Member kind = Member::Plain) {
  return {key, member, Presence::Default, kind};
}
// Absent: the member's initial value; an explicit null is refused.
template <class R, class T>
constexpr Field<R, T> with_default_not_null(std::string_view key, T R::*member, Member kind = Member::Plain) {
  return {key, member, Presence::DefaultNullRefused, kind};
}

// A member kept as the payload's value, for the command to read in its own way; optional. `ts_type`
// is the page's type of it.
template <class R>
constexpr Field<R, const Json*> held(std::string_view key, const Json* R::*member, std::string_view ts_type) {
  return {key, member, Presence::Optional, Member::Plain, ts_type};
}

template <class R, class... F>
struct Declared {
  using Record = R;
  std::string_view name;
  std::tuple<F...> fields;
  std::string_view payload_key = "args";

  static constexpr std::size_t size = sizeof...(F);

  void read(RecordReader& r, R& out) const {
    std::apply([&](const auto&... f) { (f.read(r, out), ...); }, fields);
  }

  RecordInfo info() const {
    RecordInfo out{std::string(name), {}, std::string(payload_key), true};
    const R initial{};
    std::apply([&](const auto&... f) { (out.members.push_back(f.info(initial)), ...); }, fields);
    return out;
  }
};

template <class R, class... F>
constexpr Declared<R, F...> declare(std::string_view name, F... fields) {
  return {name, {fields...}};
}
// A record read from a payload member other than "args".
template <class R, class... F>
constexpr Declared<R, F...> declare_at(std::string_view payload_key, std::string_view name, F... fields) {
  return {name, {fields...}, payload_key};
}

// Decodes a command's arguments as declared; see decode_args for the two ways a call is refused.
template <class D>
std::optional<typename D::Record> decode(const CommandContext& ctx, const D& declared, Reply& refused) {
  return decode_args<typename D::Record>(
      ctx, declared.name, D::size, [&declared](RecordReader& r, typename D::Record& a) { declared.read(r, a); },
      refused, declared.payload_key);
}
template <class D>
std::optional<typename D::Record> decode(const CommandContext& ctx, const D& declared, std::string& rejection) {
  return decode_args<typename D::Record>(
      ctx, declared.name, D::size, [&declared](RecordReader& r, typename D::Record& a) { declared.read(r, a); },
      rejection, declared.payload_key);
}

// A nested record read as declared (for its decode_value overload).
template <class D>
bool read_declared(const Json& v, typename D::Record& out, const D& declared, std::string& err) {
  return read_record(
      v, out, declared.name, D::size, [&declared](RecordReader& r, typename D::Record& a) { declared.read(r, a); },
      err);
}

template <class T>
std::vector<RecordInfo> TsType<std::vector<T>>::nested() {
  return nested_records<T>();
}

// The page's type of a nested declared record: its name; a sample: its required members'.
template <const auto& declared>
struct DeclaredTs {
  static std::string text() { return std::string(declared.name); }
  static std::vector<RecordInfo> nested() { return {declared.info()}; }
  static Json sample() {
    Json out = Json::object();
    for (const auto& m : declared.info().members)
      if (m.presence == Presence::Required) out[m.key] = m.sample;
    return out;
  }
};

// What the command table holds of a declaration: its description, made when asked for.
template <const auto& declared>
RecordInfo describe() {
  return declared.info();
}
inline RecordInfo no_args() { return {}; }

}  // namespace velto
