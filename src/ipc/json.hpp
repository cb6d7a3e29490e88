#pragma once
// Every record crossing the command channel keeps its members in declared order.
#include <nlohmann/json.hpp>

namespace velto {
using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in a string becomes U+FFFD instead of failing the answer.
inline std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace velto
