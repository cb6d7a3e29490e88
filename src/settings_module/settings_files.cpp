#include "settings_module/settings_files.hpp"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/log_targets.hpp"
#include "core/paths.hpp"
#include "platform/atomic_write.hpp"
#include "platform/private_file.hpp"

namespace velto {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kSettingsBackup = "settings.json.bak";
constexpr const char* kRecentFile = "recent.json";
constexpr const char* kTerminalBackup = "terminal_commands_backup.json";

// Through a link to the file it names (a settings file kept with the user's dotfiles stays a
// link); a new file is private to the user.
AppResult<Unit> write_settings_file(const fs::path& path, std::string_view text) {
  platform::AtomicWriteOptions options;
  options.new_file_mode = 0600;
  options.spare_folder = spare_copies_folder().value_or(fs::path());
  return platform::atomic_write(path, text, options);
}

// What a save killed half way leaves: temporary files beside the file, or beside the file a
// link names. Only ours whose writers are gone, as every listing takes them: a file named like
// one, however old, may be the user's.
void remove_leftover_temporaries_of(const fs::path& path) {
  platform::remove_own_leftovers_in(path.parent_path());
  if (auto target = platform::resolve_final_symlinks(path); target && target->parent_path() != path.parent_path())
    platform::remove_own_leftovers_in(target->parent_path());
}

// settings.json.bak is the newest damaged file; older ones move up to settings.json.bak.1 … .4,
// and only the oldest beyond those goes.
constexpr int kKeptBackups = 5;

fs::path backup_path(const fs::path& folder, int age) {
  return folder / (age == 0 ? std::string(kSettingsBackup) : std::string(kSettingsBackup) + "." + std::to_string(age));
}

// Moves a damaged settings.json aside without ever renaming over an earlier backup; where it
// went, or why it could not be moved.
Result<fs::path, std::string> move_damaged_aside(const fs::path& path) {
  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::remove(backup_path(folder, kKeptBackups - 1), ec);
  for (int age = kKeptBackups - 1; age > 0; --age) {
    int err = platform::rename_no_replace(backup_path(folder, age - 1), backup_path(folder, age));
    if (err && err != ENOENT) break;  // the name stays taken; the move below finds a free one
  }
  for (int age = 0; age < kKeptBackups + 100; ++age) {
    fs::path backup = backup_path(folder, age);
    int err = platform::rename_no_replace(path, backup);
    if (!err) return backup;
    if (err != EEXIST) return os_error_text(err);
  }
  return std::string("every backup name is taken");
}

// The text of a file that exists and reads as UTF-8; `utf8_error` says where it is not UTF-8.
std::optional<std::string> read_utf8(const fs::path& path, std::string* utf8_error = nullptr) {
  auto content = read_whole_file(path);
  if (!content) return std::nullopt;
  const std::string& text = content.value();
  const gchar* end = nullptr;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) {
    if (utf8_error) *utf8_error = "the content is not valid UTF-8 (byte " + std::to_string(end - text.data()) + ")";
    return std::nullopt;
  }
  return std::move(content.value());
}

}  // namespace

std::optional<fs::path> settings_file_path() {
  auto folder = data_folder();
  if (!folder) return std::nullopt;
  return *folder / kSettingsFile;
}

std::optional<fs::path> terminal_commands_backup_path() {
  auto documents = documents_folder();
  if (!documents) return std::nullopt;
  return *documents / "Velto" / kTerminalBackup;
}

AppSettings load_settings() {
  AppSettings settings = default_settings();
  if (auto path = settings_file_path()) remove_leftover_temporaries_of(*path);
  if (auto backup = terminal_commands_backup_path()) remove_leftover_temporaries_of(*backup);
  if (auto path = settings_file_path()) {
    std::error_code ec;
    if (fs::exists(*path, ec)) {
      std::string failure;
      if (auto text = read_utf8(*path, &failure)) {
        auto read = read_settings_text(*text);
        if (read)
          settings = std::move(read.value());
        else
          failure = std::move(read.error());
      }
      // Content that is not UTF-8 is moved aside like any damaged file: kept in place it would
      // be overwritten by the next save. A file that cannot be read at all stays where it is.
      if (!failure.empty()) {
        std::fprintf(stderr, "[Settings] Failed to parse settings.json: %s. Backing up old file and using defaults.\n",
                     failure.c_str());
        auto moved = move_damaged_aside(*path);
        if (moved)
          log::core().warn("settings.json did not read ({}); it was moved to {} and the defaults are used", failure,
                           moved->string());
        else
          log::core().error("settings.json did not read ({}) and could not be moved aside ({}); the defaults are used",
                            failure, moved.error());
      }
    }
  }
  restore_terminal_commands(settings);
  return settings;
}

void restore_terminal_commands(AppSettings& settings) {
  if (!settings.terminal_commands.empty()) return;
  auto path = terminal_commands_backup_path();
  if (!path) return;
  auto text = read_utf8(*path);
  if (!text) return;
  auto commands = read_terminal_commands_text(*text);
  if (!commands) return;
  std::fprintf(stderr, "[Settings] Restored %zu terminal commands from backup.\n", commands->size());
  settings.terminal_commands = std::move(commands.value());
}

std::optional<std::vector<RecentFile>> load_recent_files() {
  auto folder = data_folder();
  if (!folder) return std::nullopt;
  auto text = read_utf8(*folder / kRecentFile);
  if (!text) return std::nullopt;
  auto files = read_recent_files_text(*text);
  if (!files) return std::nullopt;
  return std::move(files.value());
}

AppResult<Unit> save_settings(const AppSettings& settings) {
  auto folder = data_folder();
  if (!folder) return Unit{};
  if (auto made = make_private_folder(*folder); !made) return made.error();
  if (auto written = write_settings_file(*folder / kSettingsFile, to_pretty_text(to_json(settings))); !written)
    return written.error();

  // The backup is a convenience: none of its failures fails the save.
  if (auto backup = terminal_commands_backup_path(); backup && make_private_folder(backup->parent_path()))
    (void)write_settings_file(*backup, to_pretty_text(to_json(settings.terminal_commands)));
  return Unit{};
}

}  // namespace velto
