#pragma once
// Placeholder of the settings model; the settings work replaces it with the full record.
#include "ipc/json.hpp"

namespace velto {

struct AppSettings {
  Json value = Json::object();
};

inline AppSettings default_settings() { return {}; }

}  // namespace velto
