#include "ipc/args.hpp"

#include <limits>

namespace velto {

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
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

RecordReader::RecordReader(const Json& value, std::string_view record, std::size_t count,
                           const std::set<std::string>* duplicates, std::string pointer)
    : value_(value), record_(record), count_(count), duplicates_(duplicates), pointer_(std::move(pointer)) {
  if (value_.is_array()) {
    if (count_ > 0 && value_.size() > count_) fail("invalid length " + std::to_string(value_.size()) +
                                                   ", expected fewer elements in array");
  } else if (!value_.is_object()) {
    fail("invalid type: " + describe_unexpected(value_) + ", expected struct " + record_);
  }
}

const Json* RecordReader::next(std::string_view key) {
  if (failed_) return nullptr;
  std::size_t index = position_++;
  if (value_.is_array()) {
    if (index < value_.size()) return &value_[index];
    return nullptr;
  }
  if (duplicates_ && duplicates_->count(pointer_ + "/" + std::string(key))) {
    fail("duplicate field `" + std::string(key) + "`");
    return nullptr;
  }
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

RecordReader& RecordReader::fail(std::string reason) {
  if (failed_) return *this;
  // In array form a missing required member is a length error naming the record.
  if (value_.is_array() && reason.rfind("missing field", 0) == 0) {
    reason = "invalid length " + std::to_string(value_.size()) + ", expected struct " + record_ + " with " +
             std::to_string(count_) + (count_ == 1 ? " element" : " elements");
  }
  failed_ = true;
  error_ = std::move(reason);
  return *this;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

const Json* payload_member(const CommandContext& ctx, std::string_view key, std::string& rejection) {
  if (ctx.payload.is_bytes) {
    rejection = invalid_args_text(key, ctx.name,
                                  "command " + std::string(ctx.name) + " expected a value for key " +
                                      std::string(key) + " but the IPC call used a bytes payload");
    return nullptr;
  }
  const Json& v = ctx.payload.value;
  auto it = v.is_object() ? v.find(key) : v.end();
  if (!v.is_object() || it == v.end()) {
    rejection = invalid_args_text(key, ctx.name,
                                  "command " + std::string(ctx.name) + " missing required key " + std::string(key));
    return nullptr;
  }
  if (ctx.payload.duplicate_members.count("/" + std::string(key))) {
    rejection = invalid_args_text(key, ctx.name, "duplicate field `" + std::string(key) + "`");
    return nullptr;
  }
  return &*it;
}

}  // namespace velto
