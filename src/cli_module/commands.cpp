#include "cli_module/commands.hpp"

#include "cli_module/server.hpp"
#include "ipc/declare.hpp"
#include "ipc/envelope.hpp"

namespace velto {
namespace {

// Whether the command-line client can reach this editor: the page says so when it cannot.
Reply get_bridge_status(CommandContext&) {
  Json data = Json::object();
  const auto state = cli::bridge_state();
  data["started"] = state.started;
  data["port"] = state.port ? Json(*state.port) : Json(nullptr);
  data["firstPort"] = cli::kFirstPort;
  data["lastPort"] = cli::kLastPort;
  return Reply::answer(success_response(data));
}

const CommandSpec kCommands[] = {
    {"get_bridge_status", Mode::Sync, get_bridge_status, no_args, "BridgeStatus"},
};

}  // namespace

CommandTable cli_commands() { return kCommands; }

}  // namespace velto
