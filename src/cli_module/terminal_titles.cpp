#include "cli_module/terminal_titles.hpp"

namespace velto::cli {

std::vector<std::pair<std::string, std::string>> terminal_titles(AppState& state) {
  std::vector<std::pair<std::string, std::string>> out;
  // A title never changes, so no session's own lock is needed to read it.
  for (const auto& [id, entry] : state.terminal_sessions) out.emplace_back(id, entry->title);
  return out;
}

}  // namespace velto::cli
