#pragma once
// Every record crossing the command channel keeps its members in declared order.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velto {
using Json = nlohmann::ordered_json;

// Compact text, exactly as `dump(-1, ' ', false, replace)` writes it: invalid UTF-8 in a string
// becomes U+FFFD instead of failing the answer. Strings are copied in long runs rather than byte
// by byte, which matters for answers that carry a whole file.
std::string to_compact_json(const Json& value);

// An empty object with room for `members`. Growing an object later copies every member already in
// it (its keys are const, so a member is never moved), which costs real time when one is a whole file.
inline Json reserved_object(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

// Adds a member that `object` does not hold yet, without looking for it: operator[] and emplace
// walk every member first, so filling an object of n members that way takes n² steps (a map of
// 20,000 projects took seconds).
inline void append_new_member(Json& object, std::string key, Json value) {
  static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>())
      .emplace_back(std::move(key), std::move(value));
}

// One JSON string literal with the same escapes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velto
