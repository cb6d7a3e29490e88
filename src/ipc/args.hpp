#pragma once
// The strict argument decoder: exact keys, unknown keys ignored, a member given twice refused,
// records also accepted as arrays in declaration order. Rejection texts are fixed words.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ipc/command.hpp"
#include "ipc/json.hpp"

namespace velto {

// The JSON reader keeps one value per key, so the parser remembers keys given twice (see
// DuplicateKeys). While a scope is alive, every RecordReader on this thread refuses a declared
// key that was given twice in the object it reads, however deeply the record is nested.
class DuplicateScope {
 public:
  explicit DuplicateScope(const Payload& payload);
  // `duplicates` as the reader found them in the text `root` was parsed from.
  DuplicateScope(const Json& root, const DuplicateKeys& duplicates);
  ~DuplicateScope();
  DuplicateScope(const DuplicateScope&) = delete;
  DuplicateScope& operator=(const DuplicateScope&) = delete;

  // Keys given twice in `object`, or nullptr; looks at the innermost live scope.
  static const std::set<std::string>* duplicates_in(const Json* object);
  // The innermost value at which the first failure of this scope happened (for error positions).
  const Json* failure_site() const { return failure_site_; }
  static void note_failure(const Json* site);

 private:
  std::map<const Json*, std::set<std::string>> by_object_;
  const Json* failure_site_ = nullptr;
  DuplicateScope* outer_;
};

// Members that name a file or folder. A NUL byte would cut the path short where the system
// reads it (and act on another file than the one named); a path longer than PATH_MAX or with a
// name longer than NAME_MAX is one no system call takes, and walking it only costs time. Such a
// member is answered INVALID_ARGUMENT before the command touches anything.
//
// A kPath member reaches the command as lexical_path makes it, so every command reads one
// spelling of a file the way every other one writes it; it must be absolute, since a relative
// one would be read against the editor's own working folder. A kPathOrRelative member is read
// the same way but may be relative to a folder the command names (or be a program's name). A
// kPathAsGiven member is checked for what no path may hold and kept as the page wrote it: names,
// paths kept as text (recent items), prefixes.
enum class Member { Plain, Path, PathOrRelative, PathAsGiven };
inline constexpr Member kPath = Member::Path;
inline constexpr Member kPathOrRelative = Member::PathOrRelative;
inline constexpr Member kPathAsGiven = Member::PathAsGiven;

// Why `path` cannot name a file ("`key` holds a NUL character", …), or empty.
std::string path_problem(std::string_view key, std::string_view path);

// Describes a JSON value the way type errors name it: `integer `5``, `string "x"`, `null`…
std::string describe_unexpected(const Json& v);

// Value decoders: return true on success, else set `err` to the reader's reason.
bool decode_value(const Json& v, std::string& out, std::string& err);
bool decode_value(const Json& v, bool& out, std::string& err);
bool decode_value(const Json& v, std::uint64_t& out, std::string& err);
bool decode_value(const Json& v, std::int64_t& out, std::string& err);
bool decode_value(const Json& v, std::uint32_t& out, std::string& err);
bool decode_value(const Json& v, std::uint16_t& out, std::string& err);
bool decode_value(const Json& v, double& out, std::string& err);
bool decode_value(const Json& v, Json& out, std::string& err);
bool decode_value(const Json& v, std::map<std::string, std::string>& out, std::string& err);

template <class T>
bool decode_value(const Json& v, std::vector<T>& out, std::string& err) {
  if (!v.is_array()) {
    err = "invalid type: " + describe_unexpected(v) + ", expected a sequence";
    return false;
  }
  out.clear();
  out.reserve(v.size());
  for (const auto& item : v) {
    T element{};
    if (!decode_value(item, element, err)) {
      DuplicateScope::note_failure(&item);
      return false;
    }
    out.push_back(std::move(element));
  }
  return true;
}

// Reads one record member by member. Call the member functions in the record's declared order
// (the array form is positional), then check error(). Nested records decode through their own
// decode_value overloads, which use a RecordReader in turn; keys given twice are refused at
// every level while a DuplicateScope for the parsed text is alive (decode_args makes one).
//
//   ReadFileArgs a;
//   RecordReader r(args_value, "ReadFileArgs", 2);
//   r.required("path", a.path).optional("max_size_mb", a.max_size_mb);
class RecordReader {
 public:
  RecordReader(const Json& value, std::string_view record, std::size_t count);
  // A record read inside another one (a list of records in a member) hands its path problem to
  // the reader it is nested in, so the call is refused as for a member of its own.
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  template <class T>
  RecordReader& required(std::string_view key, T& out, Member member = Member::Plain) {
    const Json* v = next(key);
    if (failed_) return *this;
    if (!v) return fail("missing field `" + std::string(key) + "`");
    std::string err;
    if (!decode_value(*v, out, err)) return fail_at(v, err);
    note_path(key, out, member);
    return *this;
  }

  // Absent or null: stays std::nullopt.
  template <class T>
  RecordReader& optional(std::string_view key, std::optional<T>& out, Member member = Member::Plain) {
    const Json* v = next(key);
    if (failed_ || !v || v->is_null()) return *this;
    T value{};
    std::string err;
    if (!decode_value(*v, value, err)) return fail_at(v, err);
    note_path(key, value, member);
    out = std::move(value);
    return *this;
  }

  // Absent: `fallback`. Null counts as absent only when null_is_absent (an Option with a default).
  template <class T>
  RecordReader& with_default(std::string_view key, T& out, T fallback, bool null_is_absent = true,
                             Member member = Member::Plain) {
    const Json* v = next(key);
    if (failed_) return *this;
    if (!v || (null_is_absent && v->is_null())) {
      out = std::move(fallback);
      return *this;
    }
    std::string err;
    if (!decode_value(*v, out, err)) return fail_at(v, err);
    note_path(key, out, member);
    return *this;
  }

  // For members with a reading rule of their own: `read(value, out, err)` on a present value.
  template <class T, class Read>
  RecordReader& custom(std::string_view key, T& out, Read read, bool required) {
    const Json* v = next(key);
    if (failed_) return *this;
    if (!v) return required ? fail("missing field `" + std::string(key) + "`") : *this;
    std::string err;
    if (!read(*v, out, err)) fail_at(v, err);
    return *this;
  }

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  // The first path member that cannot name a file, or empty; the record itself decoded.
  const std::string& path_problem() const { return path_problem_; }

 private:
  void check_path(std::string_view key, std::string& path, Member member);
  void check_path(std::string_view key, std::vector<std::string>& paths, Member member);
  template <class T>
  void note_path(std::string_view key, T& value, Member member) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::string>>) {
      if (member != Member::Plain) check_path(key, value, member);
    }
  }
  const Json* next(std::string_view key);
  RecordReader& fail(std::string reason) { return fail_at(&value_, std::move(reason)); }
  RecordReader& fail_at(const Json* site, std::string reason);

  const Json& value_;
  std::string record_;
  std::size_t count_;
  std::size_t position_ = 0;
  bool failed_ = false;
  std::string error_;
  std::string path_problem_;
  RecordReader* outer_;
};

// Decodes one stored record of `count` members: `fill` drives the reader through them in order.
// On failure `err` holds the reader's text and `out` is left as it was.
template <class Record, class Fill>
bool read_record(const Json& v, Record& out, std::string_view name, std::size_t count, Fill fill, std::string& err) {
  Record record{};
  RecordReader reader(v, name, count);
  if (!reader.failed()) fill(reader, record);
  if (reader.failed()) {
    err = reader.error();
    return false;
  }
  out = std::move(record);
  return true;
}

// The rejection text for a call whose arguments cannot be decoded.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The answer to a call whose path member cannot name a file: INVALID_ARGUMENT with `problem`.
Reply path_refusal(const std::string& problem);

// Finds the payload member `key` for `ctx`'s command; on failure fills `rejection`.
const Json* payload_member(const CommandContext& ctx, std::string_view key, std::string& rejection);

// Decodes `Args` from the payload member `key` ("args" unless told); `fill` drives the reader
// through the record's members in declared order. On failure `rejection` holds the call's
// rejection text ("invalid args `args` for command `x`: missing field `path`").
//
// With `Reply& refused` instead of a text, a record that decodes but holds a path member that
// cannot name a file (see kPath) is answered INVALID_ARGUMENT; `refused` is then that answer, and
// otherwise the rejection. With a text, such a record is rejected like one that does not decode.
template <class Args, class Fill>
std::optional<Args> decode_args(const CommandContext& ctx, std::string_view record, std::size_t count, Fill fill,
                                Reply& refused, std::string_view key = "args") {
  std::string rejection;
  const Json* member = payload_member(ctx, key, rejection);
  if (!member) {
    refused = Reply::reject(std::move(rejection));
    return std::nullopt;
  }
  Args args{};
  DuplicateScope duplicates(ctx.payload);
  RecordReader reader(*member, record, count);
  if (!reader.failed()) fill(reader, args);
  if (reader.failed()) {
    refused = Reply::reject(invalid_args_text(key, ctx.name, reader.error()));
    return std::nullopt;
  }
  if (!reader.path_problem().empty()) {
    refused = path_refusal(reader.path_problem());
    return std::nullopt;
  }
  return args;
}

template <class Args, class Fill>
std::optional<Args> decode_args(const CommandContext& ctx, std::string_view record, std::size_t count, Fill fill,
                                std::string& rejection, std::string_view key = "args") {
  Reply refused;
  auto args = decode_args<Args>(ctx, record, count, fill, refused, key);
  if (!args)
    rejection = refused.resolved ? invalid_args_text(key, ctx.name, "a path member cannot name a file")
                                 : std::move(refused.body);
  return args;
}

}  // namespace velto
