#include "ipc/args.hpp"

#include <climits>
#include <limits>

#include "ipc/envelope.hpp"
#include "ipc/lexical_path.hpp"

namespace velto {

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

namespace {

std::string type_error(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected);
}

template <class T>
bool decode_integer(const Json& v, T& out, std::string& err, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      err = "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name);
      return false;
    }
    out = static_cast<T>(n);
    return true;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (n < 0) {
        err = "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name);
        return false;
      }
      if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        err = "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name);
        return false;
      }
    }
    out = static_cast<T>(n);
    return true;
  }
  err = type_error(v, name);
  return false;
}

}  // namespace

bool decode_value(const Json& v, std::string& out, std::string& err) {
  if (!v.is_string()) {
    err = type_error(v, "a string");
    return false;
  }
  out = v.get<std::string>();
  return true;
}

bool decode_value(const Json& v, bool& out, std::string& err) {
  if (!v.is_boolean()) {
    err = type_error(v, "a boolean");
    return false;
  }
  out = v.get<bool>();
  return true;
}

bool decode_value(const Json& v, std::uint64_t& out, std::string& err) { return decode_integer(v, out, err, "u64"); }
bool decode_value(const Json& v, std::int64_t& out, std::string& err) { return decode_integer(v, out, err, "i64"); }
bool decode_value(const Json& v, std::uint32_t& out, std::string& err) { return decode_integer(v, out, err, "u32"); }
bool decode_value(const Json& v, std::uint16_t& out, std::string& err) { return decode_integer(v, out, err, "u16"); }

bool decode_value(const Json& v, double& out, std::string& err) {
  if (!v.is_number()) {
    err = type_error(v, "f64");
    return false;
  }
  out = v.get<double>();
  return true;
}

bool decode_value(const Json& v, Json& out, std::string&) {
  out = v;
  return true;
}

bool decode_value(const Json& v, std::map<std::string, std::string>& out, std::string& err) {
  if (!v.is_object()) {
    err = type_error(v, "a map");
    return false;
  }
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string value;
    if (!decode_value(it.value(), value, err)) return false;
    out[it.key()] = std::move(value);
  }
  return true;
}

namespace {

thread_local DuplicateScope* innermost_scope = nullptr;

}  // namespace

DuplicateScope::DuplicateScope(const Payload& payload) : DuplicateScope(payload.value, payload.duplicate_members) {}

DuplicateScope::DuplicateScope(const Json& root, const DuplicateKeys& duplicates) : outer_(innermost_scope) {
  // Each node's value, found from its parent's; a node whose value is no longer there (a key
  // given twice keeps only its last value) names nothing to refuse.
  const auto& nodes = duplicates.nodes();
  std::vector<const Json*> values(nodes.size(), nullptr);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const DuplicateKeys::Node& node = nodes[i];
    const Json* value = nullptr;
    if (node.parent == DuplicateKeys::kTop) {
      value = &root;
    } else if (const Json* parent = values[node.parent]) {
      if (node.in_array && parent->is_array() && node.index < parent->size()) {
        value = &(*parent)[node.index];
      } else if (!node.in_array && parent->is_object()) {
        // By its place, not by a search: an object's members are found by walking them.
        const auto& members = parent->get_ref<const Json::object_t&>();
        if (node.index < members.size()) {
          const auto& member = *(members.begin() + static_cast<std::ptrdiff_t>(node.index));
          if (member.first == node.key) value = &member.second;
        }
      }
    }
    values[i] = value;
    if (value && value->is_object() && !node.keys.empty()) by_object_[value].insert(node.keys.begin(), node.keys.end());
  }
  innermost_scope = this;
}

DuplicateScope::~DuplicateScope() { innermost_scope = outer_; }

const std::set<std::string>* DuplicateScope::duplicates_in(const Json* object) {
  for (DuplicateScope* scope = innermost_scope; scope; scope = scope->outer_) {
    auto it = scope->by_object_.find(object);
    if (it != scope->by_object_.end()) return &it->second;
  }
  return nullptr;
}

void DuplicateScope::note_failure(const Json* site) {
  if (innermost_scope && !innermost_scope->failure_site_) innermost_scope->failure_site_ = site;
}

namespace {
thread_local RecordReader* innermost_reader = nullptr;
}  // namespace

RecordReader::RecordReader(const Json& value, std::string_view record, std::size_t count)
    : value_(value), record_(record), count_(count), outer_(innermost_reader) {
  innermost_reader = this;
  if (value_.is_array()) {
    if (count_ > 0 && value_.size() > count_)
      fail("invalid length " + std::to_string(value_.size()) + ", expected fewer elements in array");
  } else if (!value_.is_object()) {
    fail("invalid type: " + describe_unexpected(value_) + ", expected struct " + record_);
  }
}

RecordReader::~RecordReader() {
  innermost_reader = outer_;
  if (outer_ && !failed_ && !path_problem_.empty() && outer_->path_problem_.empty())
    outer_->path_problem_ = std::move(path_problem_);
}

const Json* RecordReader::next(std::string_view key) {
  if (failed_) return nullptr;
  std::size_t index = position_++;
  if (value_.is_array()) {
    if (index < value_.size()) return &value_[index];
    return nullptr;
  }
  const std::set<std::string>* twice = DuplicateScope::duplicates_in(&value_);
  if (twice && twice->count(std::string(key))) {
    fail("duplicate field `" + std::string(key) + "`");
    return nullptr;
  }
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

RecordReader& RecordReader::fail_at(const Json* site, std::string reason) {
  if (failed_) return *this;
  DuplicateScope::note_failure(site);
  // In array form a missing required member is a length error naming the record.
  if (site == &value_ && value_.is_array() && reason.rfind("missing field", 0) == 0) {
    reason = "invalid length " + std::to_string(value_.size()) + ", expected struct " + record_ + " with " +
             std::to_string(count_) + (count_ == 1 ? " element" : " elements");
  }
  failed_ = true;
  error_ = std::move(reason);
  return *this;
}

std::string path_problem(std::string_view key, std::string_view path) {
  const std::string name = "`" + std::string(key) + "`";
  if (path.find('\0') != std::string_view::npos) return name + " holds a NUL character";
  // PATH_MAX counts the terminating NUL.
  if (path.size() >= PATH_MAX)
    return name + " is " + std::to_string(path.size()) + " bytes long, more than " + std::to_string(PATH_MAX - 1);
  for (std::size_t start = 0; start < path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash - start > NAME_MAX)
      return name + " holds a name of " + std::to_string(slash - start) + " bytes, more than " +
             std::to_string(NAME_MAX);
    start = slash + 1;
  }
  return {};
}

void RecordReader::check_path(std::string_view key, std::string& path, Member member) {
  // The text as given is checked: a name too long for any system call is refused even where
  // a ".." after it would drop it.
  if (path_problem_.empty()) path_problem_ = velto::path_problem(key, path);
  if (member == Member::Path || member == Member::PathOrRelative) path = lexical_path(path);
  if (path_problem_.empty() && member == Member::Path && (path.empty() || path.front() != '/'))
    path_problem_ = "`" + std::string(key) + (path.empty() ? "` is empty" : "` is not an absolute path: " + path);
}

void RecordReader::check_path(std::string_view key, std::vector<std::string>& paths, Member member) {
  for (auto& path : paths) check_path(key, path, member);
}

Reply path_refusal(const std::string& problem) {
  return Reply::answer(error_response(AppError::invalid_argument(problem)));
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

const Json* payload_member(const CommandContext& ctx, std::string_view key, std::string& rejection) {
  if (ctx.payload.is_bytes) {
    rejection = invalid_args_text(key, ctx.name,
                                  "command " + std::string(ctx.name) + " expected a value for key " + std::string(key) +
                                      " but the IPC call used a bytes payload");
    return nullptr;
  }
  const Json& v = ctx.payload.value;
  auto it = v.is_object() ? v.find(key) : v.end();
  if (!v.is_object() || it == v.end()) {
    rejection = invalid_args_text(key, ctx.name,
                                  "command " + std::string(ctx.name) + " missing required key " + std::string(key));
    return nullptr;
  }
  if (ctx.payload.duplicate_members.top_level().count(std::string(key))) {
    rejection = invalid_args_text(key, ctx.name, "duplicate field `" + std::string(key) + "`");
    return nullptr;
  }
  return &*it;
}

}  // namespace velto
