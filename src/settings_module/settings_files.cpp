#include "settings_module/settings_files.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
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

std::shared_ptr<spdlog::logger> settings_log() { return log::module("velto::settings_module"); }

// What the editor last read from settings.json or wrote to it, so that a save can tell a change
// another program made since. Kept per file: tests run several homes in one process.
struct SeenFile {
  bool present = false;  // something was there
  bool read = false;     // and it read as text: `text`
  std::string text;
  Json sections;  // the settings it held, as they are written
};

std::mutex seen_mutex;
std::map<std::string, SeenFile> seen_files;

void remember(const fs::path& path, SeenFile seen) {
  std::lock_guard lock(seen_mutex);
  seen_files[path.string()] = std::move(seen);
}

std::optional<SeenFile> seen_of(const fs::path& path) {
  std::lock_guard lock(seen_mutex);
  auto it = seen_files.find(path.string());
  if (it == seen_files.end()) return std::nullopt;
  return it->second;
}

// The first free name of settings.json.outside, .outside.1, …: nothing kept earlier is replaced.
fs::path outside_copy_name(const fs::path& path, int age) {
  return path.parent_path() /
         (path.filename().string() + ".outside" + (age == 0 ? std::string() : "." + std::to_string(age)));
}

// Keeps `text` (what another program left in settings.json) in a new private file beside it.
Result<fs::path, std::string> keep_outside_copy(const fs::path& path, std::string_view text) {
  for (int age = 0; age < 1000; ++age) {
    fs::path copy = outside_copy_name(path, age);
    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return os_error_text(errno);
    int err = write_all(fd, text);
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err) return copy;
    ::unlink(copy.c_str());
    return os_error_text(err);
  }
  return std::string("every name is taken");
}

// Moves what cannot be read (a FIFO, a file too large) to a free outside name.
Result<fs::path, std::string> move_outside_aside(const fs::path& path) {
  for (int age = 0; age < 1000; ++age) {
    fs::path copy = outside_copy_name(path, age);
    int err = platform::rename_no_replace(path, copy);
    if (!err) return copy;
    if (err != EEXIST) return os_error_text(err);
  }
  return std::string("every name is taken");
}

// The section `key` of the settings `file` holds, in the written form, read by the settings
// rules against the rest of `base`; none when it does not read.
std::optional<Json> section_of(const Json& file, const std::string& key, const Json& base) {
  Json candidate = base;
  if (file.contains(key))
    candidate[key] = file[key];
  else
    candidate[key] = to_json(default_settings())[key];  // a missing member takes its default
  AppSettings read;
  std::string err;
  if (!decode_value(candidate, read, err)) return std::nullopt;
  return to_json(read)[key];
}

// What to write when settings.json holds `text`, left by another program since the editor saw it
// as `seen`: each section the editor is not changing takes the other program's value (returned
// in `adopted`); where both changed one section differently the editor's stands, and the other
// copy is kept beside the file. None when that copy cannot be kept: nothing is written then.
std::optional<Json> merge_outside(const fs::path& path, const Json& ours, const SeenFile& seen, const std::string& text,
                                  Json& adopted) {
  Json file = Json::parse(text, nullptr, false);
  Json written = ours;
  std::vector<std::string> both;
  if (!file.is_object()) {
    both.push_back("the whole file, which does not read as settings");
  } else {
    for (auto it = ours.begin(); it != ours.end(); ++it) {
      const std::string& key = it.key();
      const Json base = seen.sections.contains(key) ? seen.sections[key] : Json();
      std::optional<Json> theirs = section_of(file, key, seen.sections);
      if (theirs && *theirs == base) continue;        // not changed outside
      if (theirs && *theirs == it.value()) continue;  // changed alike on both sides
      if (theirs && it.value() == base) {
        written[key] = *theirs;
        adopted[key] = *theirs;
        continue;
      }
      both.push_back(key);
    }
  }
  if (!both.empty()) {
    std::string names;
    for (const auto& name : both) names += (names.empty() ? "" : ", ") + name;
    auto kept = keep_outside_copy(path, text);
    if (kept)
      settings_log()->warn(
          "settings.json was changed by another program while the editor changed it too ({}); the "
          "editor's settings are saved and the other copy is kept as {}",
          names, kept->string());
    if (!kept) {
      settings_log()->error(
          "settings.json was changed by another program while the editor changed it too ({}); that copy "
          "could not be kept ({}), so the settings are not saved",
          names, kept.error());
      adopted = Json::object();
      return std::nullopt;
    }
  }
  if (!adopted.empty()) {
    std::string names;
    for (auto it = adopted.begin(); it != adopted.end(); ++it) names += (names.empty() ? "" : ", ") + it.key();
    settings_log()->info("settings.json was changed by another program; its {} taken in", names);
  }
  return written;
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
    SeenFile seen;
    std::error_code ec;
    if (fs::exists(*path, ec)) {
      seen.present = true;
      std::string failure;
      if (auto text = read_utf8(*path, &failure)) {
        auto read = read_settings_text(*text);
        if (read) {
          settings = std::move(read.value());
          seen.read = true;
          seen.text = std::move(*text);
        } else {
          failure = std::move(read.error());
        }
      } else if (failure.empty()) {
        settings_log()->warn(
            "settings.json cannot be read; the defaults are used, and the file is moved aside at "
            "the first save");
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
        seen.present = !moved;
      }
    }
    // As the file held them, before the history is restored from its backup.
    seen.sections = to_json(settings);
    remember(*path, std::move(seen));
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

AppResult<Json> save_settings(const AppSettings& settings) {
  Json adopted = Json::object();
  auto folder = data_folder();
  if (!folder) return adopted;
  if (auto made = make_private_folder(*folder); !made) return made.error();
  const fs::path path = *folder / kSettingsFile;
  Json written = to_json(settings);
  if (std::optional<SeenFile> seen = seen_of(path)) {
    std::error_code ec;
    bool present = fs::exists(path, ec);
    auto now = present ? read_whole_file(path) : AppResult<std::string>(std::string());
    if (present && !now) {
      // Nothing the editor can read is there now: kept, never replaced.
      auto moved = move_outside_aside(path);
      if (!moved) {
        settings_log()->error("settings.json cannot be read ({}) nor moved aside ({}); the settings are not saved",
                              now.error().display(), moved.error());
        return now.error();
      }
      settings_log()->warn("settings.json cannot be read ({}); it was moved to {} and the editor's settings are saved",
                           now.error().display(), moved->string());
    } else if (present && (!seen->present || !seen->read || *now != seen->text)) {
      auto merged = merge_outside(path, written, *seen, *now, adopted);
      if (!merged) return AppError::io_text("the copy changed by another program could not be kept");
      written = std::move(*merged);
    }
  }
  std::string text = to_pretty_text(written);
  if (auto saved = write_settings_file(path, text); !saved) return saved.error();
  remember(path, SeenFile{true, true, text, written});

  // The backup is a convenience: none of its failures fails the save.
  if (auto backup = terminal_commands_backup_path(); backup && make_private_folder(backup->parent_path()))
    (void)write_settings_file(*backup, to_pretty_text(written["terminalCommands"]));
  return adopted;
}

}  // namespace velto
