#pragma once
#include <span>
#include <string_view>

#include "ipc/command.hpp"
#include "shell/invoke.hpp"

namespace velto {

// Finds a command by exact name; nullptr when no module exports it. Allocation-free.
const CommandSpec* find_command(std::string_view name);

// Every command of every module, in table order (the page's generated client, the tests).
std::span<const CommandSpec> all_commands();

// The invoke handler: runs the command at once or as a task; false for an unknown name.
bool command_dispatcher(const AppHandle& app, std::string_view name, Payload payload, shell::Responder& responder);

// Runs a command to completion on the calling thread (tests, the bridge).
Reply run_command_now(const AppHandle& app, std::string_view name, const Payload& payload);

}  // namespace velto
