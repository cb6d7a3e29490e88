#pragma once
#include "ipc/command.hpp"

namespace velto {
// The commands this module serves to the web UI.
CommandTable cli_commands();
}  // namespace velto
