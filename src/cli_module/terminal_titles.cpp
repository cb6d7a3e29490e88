#include "cli_module/terminal_titles.hpp"

namespace velto::cli {

std::vector<std::pair<std::string, std::string>> terminal_titles(AppState& state) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : state.terminal_sessions) out.emplace_back(entry.first, std::string());
  return out;
}

}  // namespace velto::cli
