#pragma once
// The settings files: settings.json (and its damaged copy settings.json.bak) and recent.json in
// the data folder, terminal_commands_backup.json in the product's Documents folder. The caller
// holds the state lock around each call.
#include <filesystem>
#include <optional>
#include <vector>

#include "core/recent.hpp"
#include "core/settings.hpp"
#include "ipc/app_error.hpp"
#include "ipc/json.hpp"

namespace velto {

std::optional<std::filesystem::path> settings_file_path();
std::optional<std::filesystem::path> terminal_commands_backup_path();

// The settings of this run: settings.json, or the defaults when it is missing or unreadable.
// A file that does not read (bad JSON, wrong types, not UTF-8) is reported on standard error and
// moved to settings.json.bak (earlier ones move to settings.json.bak.1 … .4, never overwritten),
// and the log says where it went. Ends with restore_terminal_commands. Never fails.
AppSettings load_settings();

// Fills an empty terminal history from the backup file; silent unless it restores.
void restore_terminal_commands(AppSettings& settings);

// recent.json as written by an earlier version; nothing when missing or damaged.
std::optional<std::vector<RecentFile>> load_recent_files();

// Writes settings.json, then the terminal history backup (whose failures are ignored).
// Success without writing when the data folder cannot be found.
//
// A settings.json that another program changed since the editor last read or wrote it is not
// simply replaced: the sections `settings` does not change take that program's values, and are
// answered (as an object of sections in their JSON form) for the caller to take in; where both
// changed one section, `settings` is written and the other file is kept beside it as
// settings.json.outside (or .outside.1, …), named in the log, and when it cannot be kept nothing
// is written. One that cannot be read is moved to that name.
AppResult<Json> save_settings(const AppSettings& settings);

}  // namespace velto
