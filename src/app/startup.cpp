#include "app/startup.hpp"

#include <spdlog/spdlog.h>

#include "app/app_state.hpp"

namespace velto {

void register_states(const AppHandle& app) {
  app.states().manage(std::make_shared<SharedAppState>());
}

void setup(const AppHandle&) {
  spdlog::info("Velto starting up");
  spdlog::info("Log manager initialized");
}

void init_diagnostic_log() {}

}  // namespace velto
