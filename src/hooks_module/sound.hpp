#pragma once
#include <optional>
#include <string>

#include "shell/app_handle.hpp"

namespace velto::hooks {

// The first existing candidate: the absolute path itself, then voice/<name> in the resource
// folder (the executable's), then in an installation's data folder beside it (share/velto/voice),
// then in the user's data folder.
std::optional<std::string> resolve_sound_path(const std::string& file, const AppHandle& app);

// Starts playing without waiting; false (and a log entry) when no file was found.
// One player for the process: a new sound stops the one before.
bool play_sound(const std::string& file, const AppHandle& app);

}  // namespace velto::hooks
