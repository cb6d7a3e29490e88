#pragma once
#include "ipc/command.hpp"

namespace velto {
// The commands this module serves to the web UI.
CommandTable search_commands();
}  // namespace velto
