#include "settings_module/settings_commands.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <type_traits>

#include "core/app_state.hpp"
#include "ipc/declare.hpp"
#include "ipc/envelope.hpp"
#include "settings_module/settings_files.hpp"
#include "shell/app_handle.hpp"

namespace velto {
namespace {

constexpr std::size_t kRecentWorkspacesLimit = 20;

// Sections that arrive undecoded: a malformed one is skipped, not a failed call. They point
// into the call's payload so the decoder still sees keys given twice inside them.
struct UpdateSettingsArgs {
  const Json* editor = nullptr;
  const Json* ui = nullptr;
  const Json* terminal = nullptr;
  const Json* shortcuts = nullptr;
  std::optional<std::string> skipped_version;
  const Json* terminal_commands = nullptr;
  std::optional<std::vector<std::string>> command_filter_list;
  const Json* hooks = nullptr;
  const Json* run_commands_by_project = nullptr;
  const Json* environment = nullptr;
  std::optional<std::vector<std::string>> trusted_repositories;
};

struct PathArgs {
  std::string path;
};

struct GetRecentFilesArgs {
  std::optional<std::string> workspace;
  std::uint64_t limit = 20;
};

struct AddRecentFileArgs {
  std::string path;
  std::string name;
  std::string workspace;
  std::optional<std::uint64_t> cursor_line;
  std::optional<std::uint64_t> cursor_column;
};

// The sections are held as given and read below, each as a whole.
constexpr auto kUpdateSettingsArgs = declare<UpdateSettingsArgs>(
    "UpdateSettingsArgs", held("editor", &UpdateSettingsArgs::editor, "EditorSettings"),
    held("ui", &UpdateSettingsArgs::ui, "UiSettings"),
    held("terminal", &UpdateSettingsArgs::terminal, "TerminalSettings"),
    held("shortcuts", &UpdateSettingsArgs::shortcuts, "ShortcutBinding[]"),
    optional("skippedVersion", &UpdateSettingsArgs::skipped_version),
    held("terminalCommands", &UpdateSettingsArgs::terminal_commands, "TerminalCommand[]"),
    optional("commandFilterList", &UpdateSettingsArgs::command_filter_list),
    held("hooks", &UpdateSettingsArgs::hooks, "HooksSettings"),
    held("runCommandsByProject", &UpdateSettingsArgs::run_commands_by_project, "Record<string, CustomRunCommand[]>"),
    held("environment", &UpdateSettingsArgs::environment, "EnvironmentSettings"),
    optional("trustedRepositories", &UpdateSettingsArgs::trusted_repositories));

// Recent items are kept as written: two spellings of one folder are two entries.
constexpr auto recent_path_record(std::string_view name) {
  return declare<PathArgs>(name, required("path", &PathArgs::path, kPathAsGiven));
}
constexpr auto kAddRecentWorkspaceArgs = recent_path_record("AddRecentWorkspaceArgs");
constexpr auto kRemoveRecentWorkspaceArgs = recent_path_record("RemoveRecentWorkspaceArgs");
constexpr auto kRemoveRecentFileArgs = recent_path_record("RemoveRecentFileArgs");
constexpr auto kGetRecentFilesArgs =
    declare<GetRecentFilesArgs>("GetRecentFilesArgs", optional("workspace", &GetRecentFilesArgs::workspace),
                                with_default_not_null("limit", &GetRecentFilesArgs::limit));
constexpr auto kAddRecentFileArgs =
    declare<AddRecentFileArgs>("AddRecentFileArgs", required("path", &AddRecentFileArgs::path, kPathAsGiven),
                               required("name", &AddRecentFileArgs::name, kPathAsGiven),
                               required("workspace", &AddRecentFileArgs::workspace, kPathAsGiven),
                               optional("cursorLine", &AddRecentFileArgs::cursor_line),
                               optional("cursorColumn", &AddRecentFileArgs::cursor_column));

std::shared_ptr<SharedAppState> app_state(const CommandContext& ctx) { return ctx.app.state<SharedAppState>(); }

// The settings file follows the changes in the order they were made, also when a save runs off
// the loop: each change takes its number under the state lock, and a save that finds a later
// change already written writes nothing (the file holds that later state).
class OrderedSaves {
 public:
  // Under the state lock.
  std::uint64_t number_change() { return ++changes_; }
  // The sections the save took from a settings.json changed outside (see save_settings).
  Json save(const AppSettings& settings, std::uint64_t change) {
    std::lock_guard lock(mutex_);
    if (change <= written_) return Json::object();
    // A failed save is not reported: the change stays in memory and the next save writes it.
    auto saved = save_settings(settings);
    if (!saved) return Json::object();
    written_ = change;
    return std::move(saved.value());
  }

 private:
  std::atomic<std::uint64_t> changes_{0};
  std::mutex mutex_;
  std::uint64_t written_ = 0;
};

OrderedSaves& saves() {
  static OrderedSaves saves;
  return saves;
}

// Takes in the sections a save of `saved` found changed outside, each unless a later change of
// the editor's has replaced it since.
void take_in(AppSettings& settings, const AppSettings& saved, const Json& adopted) {
  if (adopted.empty()) return;
  Json now = to_json(settings);
  const Json was = to_json(saved);
  for (auto it = adopted.begin(); it != adopted.end(); ++it)
    if (now[it.key()] == was[it.key()]) now[it.key()] = it.value();
  AppSettings merged;
  std::string ignored;
  if (decode_value(now, merged, ignored)) settings = std::move(merged);
}

// Under the state lock: saves the settings as they are now.
void save_quietly(AppSettings& settings) {
  const AppSettings saved = settings;
  take_in(settings, saved, saves().save(saved, saves().number_change()));
}

// A section read from the update: none when absent or null, or when it does not read whole (the
// page sees the section was not taken in the answer). A value of a type no such section has (a
// number, a text, a list for a record) is no section at all: `refusal` names it, and the call
// changes nothing.
template <class Section>
std::optional<Section> read_section(std::string_view key, const Json* value, bool record, std::string& refusal) {
  if (!value || value->is_null()) return std::nullopt;
  Section decoded{};
  std::string err;
  if (decode_value(*value, decoded, err)) return decoded;
  // A record may come as an object or as the array of its members in order; lists and the map
  // only as themselves.
  bool shaped = record                                          ? value->is_object()
                : std::is_same_v<Section, RunCommandsByProject> ? value->is_object()
                                                                : value->is_array();
  if (!shaped && refusal.empty()) refusal = "`" + std::string(key) + "` is not a settings section: " + err;
  return std::nullopt;
}

template <class Section>
void apply_section(std::optional<Section>& read, Section& section) {
  if (read) section = std::move(*read);
}

bool is_white_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Drops leading and trailing white space (every Unicode White_Space character).
std::string trim_white_space(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_prev_char(end);
    if (!is_white_space(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

template <class Remove>
void erase_if_equal(std::vector<std::string>& list, const Remove& value) {
  list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

Reply answer_settings(const AppSettings& copy) { return Reply::answer(success_response(to_json(copy))); }

Reply get_settings(CommandContext& ctx) {
  AppSettings copy;
  {
    auto state = app_state(ctx)->lock();
    copy = state->settings;
  }
  return answer_settings(copy);
}

Reply update_settings(CommandContext& ctx) {
  std::string rejection;
  auto args = decode(ctx, kUpdateSettingsArgs, rejection);
  if (!args) return Reply::reject(rejection);

  DuplicateScope duplicates(ctx.payload);
  std::string refusal;
  auto editor = read_section<EditorSettings>("editor", args->editor, true, refusal);
  auto ui = read_section<UiSettings>("ui", args->ui, true, refusal);
  auto terminal = read_section<TerminalSettings>("terminal", args->terminal, true, refusal);
  auto shortcuts = read_section<std::vector<ShortcutBinding>>("shortcuts", args->shortcuts, false, refusal);
  auto terminal_commands =
      read_section<std::vector<TerminalCommand>>("terminalCommands", args->terminal_commands, false, refusal);
  auto hooks = read_section<HooksSettings>("hooks", args->hooks, true, refusal);
  auto run_commands =
      read_section<RunCommandsByProject>("runCommandsByProject", args->run_commands_by_project, false, refusal);
  auto environment = read_section<EnvironmentSettings>("environment", args->environment, true, refusal);
  if (!refusal.empty()) return Reply::answer(error_response(AppError::invalid_argument(refusal)));

  AppSettings copy;
  std::uint64_t change = 0;
  {
    auto state = app_state(ctx)->lock();
    AppSettings& s = state->settings;
    apply_section(editor, s.editor);
    apply_section(ui, s.ui);
    apply_section(terminal, s.terminal);
    apply_section(shortcuts, s.shortcuts);
    if (args->skipped_version) s.skipped_version = *args->skipped_version;
    apply_section(terminal_commands, s.terminal_commands);
    if (args->command_filter_list) s.command_filter_list = *args->command_filter_list;
    apply_section(hooks, s.hooks);
    apply_section(run_commands, s.run_commands_by_project);
    apply_section(environment, s.environment);
    if (args->trusted_repositories) s.trusted_repositories = *args->trusted_repositories;
    // Taken under the lock, so no other command sees or saves a half-applied update.
    copy = s;
    change = saves().number_change();
  }
  // Written and answered off the loop: with thousands of projects that is most of the call.
  return Reply::later([copy = std::move(copy), change, shared = app_state(ctx)]() mutable {
    Json adopted = saves().save(copy, change);
    if (!adopted.empty()) {
      auto state = shared->lock();
      take_in(state->settings, copy, adopted);
      take_in(copy, copy, adopted);
    }
    return answer_settings(copy);
  });
}

Reply reset_settings(CommandContext& ctx) {
  AppSettings copy;
  {
    auto state = app_state(ctx)->lock();
    state->settings = default_settings();
    save_quietly(state->settings);
    copy = state->settings;  // with what the save took in from outside
  }
  return answer_settings(copy);
}

Reply add_recent_workspace(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kAddRecentWorkspaceArgs, refused);
  if (!args) return refused;
  std::string path = trim_white_space(args->path);
  std::vector<std::string> copy;
  {
    auto state = app_state(ctx)->lock();
    auto& list = state->settings.recent_workspaces;
    if (!path.empty()) {
      erase_if_equal(list, path);
      list.insert(list.begin(), path);
      if (list.size() > kRecentWorkspacesLimit) list.resize(kRecentWorkspacesLimit);
      save_quietly(state->settings);
    }
    copy = list;
  }
  return Reply::answer(success_response(copy));
}

Reply get_recent_workspaces(CommandContext& ctx) {
  std::vector<std::string> copy;
  {
    auto state = app_state(ctx)->lock();
    copy = state->settings.recent_workspaces;
  }
  return Reply::answer(success_response(copy));
}

Reply remove_recent_workspace(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kRemoveRecentWorkspaceArgs, refused);
  if (!args) return refused;
  std::vector<std::string> copy;
  {
    auto state = app_state(ctx)->lock();
    erase_if_equal(state->settings.recent_workspaces, args->path);
    copy = state->settings.recent_workspaces;
    save_quietly(state->settings);
  }
  return Reply::answer(success_response(copy));
}

Reply get_recent_files(CommandContext& ctx) {
  std::string rejection;
  auto args = decode(ctx, kGetRecentFilesArgs, rejection);
  if (!args) return Reply::reject(rejection);
  std::vector<RecentFile> copies;
  {
    auto state = app_state(ctx)->lock();
    for (const RecentFile& file : state->recent_files) {
      if (copies.size() >= args->limit) break;
      if (args->workspace && file.workspace != *args->workspace) continue;
      copies.push_back(file);
    }
  }
  return Reply::answer(success_response(to_json(copies)));
}

Reply add_recent_file(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kAddRecentFileArgs, refused);
  if (!args) return refused;
  {
    auto state = app_state(ctx)->lock();
    RecentFile file{
        std::move(args->path),
        std::move(args->name),
        std::move(args->workspace),
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(),
        args->cursor_line,
        args->cursor_column};
    auto& list = state->recent_files;
    std::erase_if(list, [&](const RecentFile& f) { return f.path == file.path; });
    list.insert(list.begin(), std::move(file));
    if (list.size() > state->recent_files_limit) list.resize(state->recent_files_limit);
  }
  return Reply::answer(success_response(true));
}

Reply remove_recent_file(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kRemoveRecentFileArgs, refused);
  if (!args) return refused;
  {
    auto state = app_state(ctx)->lock();
    std::erase_if(state->recent_files, [&](const RecentFile& f) { return f.path == args->path; });
  }
  return Reply::answer(success_response(true));
}

Reply clear_recent_files(CommandContext& ctx) {
  {
    auto state = app_state(ctx)->lock();
    state->recent_files.clear();
  }
  return Reply::answer(success_response(true));
}

const CommandSpec kCommands[] = {
    {"get_settings", Mode::Sync, get_settings, no_args, "AppSettings"},
    {"update_settings", Mode::Sync, update_settings, describe<kUpdateSettingsArgs>, "AppSettings"},
    {"reset_settings", Mode::Sync, reset_settings, no_args, "AppSettings"},
    {"add_recent_workspace", Mode::Sync, add_recent_workspace, describe<kAddRecentWorkspaceArgs>, "string[]"},
    {"get_recent_workspaces", Mode::Sync, get_recent_workspaces, no_args, "string[]"},
    {"remove_recent_workspace", Mode::Sync, remove_recent_workspace, describe<kRemoveRecentWorkspaceArgs>, "string[]"},
    {"get_recent_files", Mode::Sync, get_recent_files, describe<kGetRecentFilesArgs>, "RecentFile[]"},
    {"add_recent_file", Mode::Sync, add_recent_file, describe<kAddRecentFileArgs>, "void"},
    {"remove_recent_file", Mode::Sync, remove_recent_file, describe<kRemoveRecentFileArgs>, "void"},
    {"clear_recent_files", Mode::Sync, clear_recent_files, no_args, "void"},
};

}  // namespace

CommandTable settings_commands() { return kCommands; }

}  // namespace velto
