#pragma once
#include <chrono>

#include "ipc/command.hpp"

namespace velto {
// The commands this module serves to the web UI.
CommandTable update_commands();
}  // namespace velto
