#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/app_state.hpp"

namespace velto::cli {

// (id, title) of every terminal session in the map's order; the caller holds the state lock.
std::vector<std::pair<std::string, std::string>> terminal_titles(AppState& locked_state);

}  // namespace velto::cli
