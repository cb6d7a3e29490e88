#include "cli_module/terminal_titles.hpp"

#include "terminal_module/session.hpp"

namespace velto::cli {

std::vector<std::pair<std::string, std::string>> terminal_titles(AppState& state) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [id, session] : state.terminal_sessions) {
    auto guard = session->io.lock();  // state lock first, then each session in turn
    out.emplace_back(id, session->title);
  }
  return out;
}

}  // namespace velto::cli
