#pragma once
#include <chrono>

#include "ipc/command.hpp"

namespace velto {
// The commands this module serves to the web UI.
CommandTable update_commands();

// Tests only: how long `download_update` lets a download run (60 minutes; zero puts that back).
// Its failure text still names the 60 minutes the dialog does.
void set_download_deadline_for_tests(std::chrono::milliseconds deadline);
}  // namespace velto
