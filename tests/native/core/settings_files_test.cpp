// settings.json, its damaged copy and the terminal history backup, against real files in a
// private home folder.
#include "settings_module/settings_files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>

#include "../fs/fs_test_support.hpp"
#include "app/startup.hpp"
#include "call_helpers.hpp"
#include "log_capture.hpp"

namespace velto::testing {
namespace {
namespace fs = std::filesystem;

const std::string kValid =
    R"({"ui":{"theme":"dark","language":"en-US","sidebarWidth":1,"terminalHeight":2,"showLineNumbers":false,"showMinimap":true}})";

struct LoadOutcome {
  AppSettings settings;
  std::string stderr_text;
};

LoadOutcome load_capturing() {
  ::testing::internal::CaptureStderr();
  AppSettings settings = load_settings();
  std::fflush(stderr);
  return {std::move(settings), ::testing::internal::GetCapturedStderr()};
}

TEST(SettingsFiles, DamagedFilesAreMovedAsideAndDefaultsUsed) {
  struct Case {
    const char* what;
    std::string content;
    bool moved;
    std::string message;  // the reason part of the message; empty: no message
  };
  const std::vector<Case> cases = {
      {"empty", "", true, "parse error at line 1, column 1"},
      {"white space only", " \n\t", true, "parse error"},
      {"byte-order mark", "\xEF\xBB\xBF" + kValid, true, "expected value at line 1 column 1"},
      {"not UTF-8",
       R"({"ui":{"theme":"d)"
       "\xE9"
       R"(cor"}})",
       true, "the content is not valid UTF-8 (byte 17)"},
      {"wrong type", R"({"editor":5})", true, "invalid type: integer `5`, expected struct EditorSettings"},
      {"trailing text", kValid + "\n}", true, "parse error at line 2"},
      {"nested 100,000 levels", std::string(100000, '['), true,
       "parse error at line 1, column 257: nesting deeper than 256 levels"},
      {"valid", kValid, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IsolatedHome home;
    fs::path file = home.data_folder() / "settings.json";
    fs::create_directories(home.data_folder());
    std::ofstream(file, std::ios::binary) << c.content;

    LoadOutcome out = load_capturing();
    EXPECT_EQ(fs::exists(file), !c.moved);
    EXPECT_EQ(fs::exists(home.data_folder() / "settings.json.bak"), c.moved);
    if (c.moved) {
      EXPECT_EQ(read_text(home.data_folder() / "settings.json.bak"), c.content);  // moved unchanged
      const std::string prefix = "[Settings] Failed to parse settings.json: " + c.message;
      EXPECT_EQ(out.stderr_text.rfind(prefix, 0), 0u) << out.stderr_text;
      EXPECT_NE(out.stderr_text.find(". Backing up old file and using defaults.\n"), std::string::npos);
      EXPECT_EQ(to_json(out.settings), to_json(default_settings()));
    } else {
      EXPECT_EQ(out.stderr_text, "");
      EXPECT_EQ(out.settings.ui.theme, "dark");
    }
  }
}

TEST(SettingsFiles, UnreadableOrMissingFilesGiveDefaultsSilently) {
  IsolatedHome home;
  LoadOutcome missing = load_capturing();
  EXPECT_EQ(missing.stderr_text, "");
  EXPECT_FALSE(fs::exists(home.data_folder()));  // loading creates nothing

  fs::create_directories(home.data_folder() / "settings.json");  // a folder of that name
  LoadOutcome folder = load_capturing();
  EXPECT_EQ(folder.stderr_text, "");
  EXPECT_TRUE(fs::is_directory(home.data_folder() / "settings.json"));
  EXPECT_FALSE(fs::exists(home.data_folder() / "settings.json.bak"));
}

// The second damaged start used to replace settings.json.bak: the user's settings were then
// nowhere left.
TEST(SettingsFiles, RepeatedDamageNeverOverwritesABackup) {
  IsolatedHome home;
  const fs::path folder = home.data_folder();
  fs::create_directories(folder);
  init_diagnostic_log();
  for (int start = 1; start <= 7; ++start) {
    std::ofstream(folder / "settings.json") << "{damaged " << start;
    ::testing::internal::CaptureStdout();
    load_capturing();
    std::fflush(stdout);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("settings.json did not read (parse error"), std::string::npos) << log;
    EXPECT_NE(log.find("; it was moved to " + (folder / "settings.json.bak").string() + " and the defaults are used"),
              std::string::npos)
        << log;
  }
  // The newest five, newest first.
  EXPECT_EQ(read_text(folder / "settings.json.bak"), "{damaged 7");
  for (int age = 1; age <= 4; ++age)
    EXPECT_EQ(read_text(folder / ("settings.json.bak." + std::to_string(age))), "{damaged " + std::to_string(7 - age));
  EXPECT_FALSE(fs::exists(folder / "settings.json.bak.5"));

  // A name that cannot be freed stays as it is; the damaged file takes the first free one.
  fs::remove(folder / "settings.json.bak.4");
  fs::create_directory(folder / "settings.json.bak.4");
  std::ofstream(folder / "settings.json.bak.4/inside") << "x";
  std::ofstream(folder / "settings.json") << "{damaged 8";
  ::testing::internal::CaptureStdout();
  load_capturing();
  std::fflush(stdout);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("it was moved to " + (folder / "settings.json.bak.5").string()), std::string::npos) << log;
  EXPECT_EQ(read_text(folder / "settings.json.bak.5"), "{damaged 8");
  EXPECT_EQ(read_text(folder / "settings.json.bak"), "{damaged 7");
  EXPECT_EQ(read_text(folder / "settings.json.bak.3"), "{damaged 4");
}

TEST(SettingsFiles, EmptyHistoryIsRestoredFromTheBackup) {
  const std::string three = R"([{"command":"ls","count":1,"lastUsed":1,"cwd":"/"},
    {"command":"make","count":2,"lastUsed":2,"cwd":"/p","pinned":true},{"command":"git status","count":3,"lastUsed":3,"cwd":"/p"}])";
  struct Case {
    const char* what;
    std::string settings, backup;
    std::size_t restored;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"three entries", "{}", three, 3, "[Settings] Restored 3 terminal commands from backup.\n"},
      {"an empty list", R"({"terminalCommands":[]})", "[]", 0,
       "[Settings] Restored 0 terminal commands from backup.\n"},
      {"history already there", R"({"terminalCommands":[{"command":"pwd","count":1,"lastUsed":1,"cwd":"/"}]})", three,
       1, ""},
      {"damaged backup", "{}", "[{\"command\":1}]", 0, ""},
      {"backup with trailing text", "{}", "[] []", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IsolatedHome home;
    fs::create_directories(home.data_folder());
    std::ofstream(home.data_folder() / "settings.json") << c.settings;
    fs::create_directories(home.home() / "Documents/Velto");
    std::ofstream(home.home() / "Documents/Velto/terminal_commands_backup.json") << c.backup;
    LoadOutcome out = load_capturing();
    EXPECT_EQ(out.settings.terminal_commands.size(), c.restored);
    EXPECT_EQ(out.stderr_text, c.message);
    EXPECT_EQ(read_text(home.data_folder() / "settings.json"), c.settings);  // nothing saved
  }
}

TEST(SettingsFiles, BackupFollowsTheUserDirsDocumentsFolder) {
  IsolatedHome home;
  std::ofstream(home.home() / ".config/user-dirs.dirs")
      << "# written by the desktop\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
  AppSettings s;
  s.terminal_commands.push_back({"ls", 1, 2, "/", false});
  ASSERT_TRUE(save_settings(s).ok());
  EXPECT_EQ(read_text(home.home() / "Docs/Velto/terminal_commands_backup.json"),
            "[\n  {\n    \"command\": \"ls\",\n    \"count\": 1,\n    \"lastUsed\": 2,\n    \"cwd\": \"/\",\n"
            "    \"pinned\": false\n  }\n]");
}

// A FIFO in the place of user-dirs.dirs held the first save in open() for ever: it is read as
// missing, and the backup goes to the Documents folder in the home folder.
TEST(SettingsFiles, AFifoForTheUserDirsIsReadAsMissing) {
  IsolatedHome home;
  fs::create_directories(home.home() / ".config");
  ASSERT_EQ(::mkfifo((home.home() / ".config/user-dirs.dirs").c_str(), 0600), 0);
  ASSERT_TRUE(save_settings(default_settings()).ok());
  EXPECT_EQ(read_text(home.home() / "Documents/Velto/terminal_commands_backup.json"), "[]");
}

TEST(SettingsFiles, FirstSaveCreatesPrivateFolderAndFiles) {
  IsolatedHome home;
  ASSERT_TRUE(save_settings(default_settings()).ok());
  struct stat folder {
  }, file{}, backup{};
  ASSERT_EQ(::stat(home.data_folder().c_str(), &folder), 0);
  ASSERT_EQ(::stat((home.data_folder() / "settings.json").c_str(), &file), 0);
  ASSERT_EQ(::stat((home.home() / "Documents/Velto/terminal_commands_backup.json").c_str(), &backup), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(backup.st_mode & 0777, 0600u);
  EXPECT_EQ(read_text(home.data_folder() / "settings.json"), to_pretty_text(to_json(default_settings())));
  EXPECT_EQ(read_text(home.home() / "Documents/Velto/terminal_commands_backup.json"), "[]");
}

// A write that fails half way (here: the file-size limit) must leave the previous file whole.
TEST(SettingsFiles, InterruptedSaveLeavesTheOldFileReadable) {
  IsolatedHome home;
  AppSettings before;
  before.ui.theme = "dark";
  ASSERT_TRUE(save_settings(before).ok());
  const std::string old_text = read_text(home.data_folder() / "settings.json");

  AppSettings after = before;
  after.skipped_version = std::string(10000, 'v');
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = save_settings(after);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "IO error: File too large (os error 27); the file is unchanged");
  EXPECT_EQ(read_text(home.data_folder() / "settings.json"), old_text);
  EXPECT_EQ(read_settings_text(old_text).value().ui.theme, "dark");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home.data_folder())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});  // no temporary file left behind
}

// A settings file kept with the user's dotfiles is a link: a save writes the file it names and
// the link stays; the file keeps its own mode.
TEST(SettingsFiles, SavesWriteThroughALinkToItsTarget) {
  IsolatedHome home;
  fs::create_directories(home.data_folder());
  fs::create_directories(home.home() / "dotfiles");
  const fs::path target = home.home() / "dotfiles/velto-settings.json";
  std::ofstream(target) << "{}";
  fs::permissions(target, fs::perms(0644));
  fs::create_symlink(target, home.data_folder() / "settings.json");

  AppSettings changed = default_settings();
  changed.ui.theme = "dark";
  ASSERT_TRUE(save_settings(changed).ok());
  EXPECT_TRUE(fs::is_symlink(home.data_folder() / "settings.json"));
  EXPECT_EQ(read_text(target), to_pretty_text(to_json(changed)));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(load_capturing().settings.ui.theme, "dark");
}

// A save killed half way leaves its temporary file; the next start removes it (beside the file
// and beside the file a link names), but not one that another instance may be writing now, nor
// a file of the user's that is only named like one, however old (an earlier version's name for
// its temporaries, ".settings.json." and six letters, is one a user may give a file too).
TEST(SettingsFiles, StaleTemporaryFilesAreRemovedAtStart) {
  IsolatedHome home;
  const fs::path data = home.data_folder();
  fs::create_directories(data);
  fs::create_directories(home.home() / "dotfiles");
  const fs::path left_in_data = testing::leave_killed_save(data / "settings.json");
  fs::create_symlink(home.home() / "dotfiles/settings.json", data / "settings.json");
  std::ofstream(home.home() / "dotfiles/settings.json") << kValid;
  const fs::path left_in_dotfiles = testing::leave_killed_save(data / "settings.json");
  ASSERT_EQ(left_in_data.parent_path(), data);
  ASSERT_EQ(left_in_dotfiles.parent_path(), home.home() / "dotfiles");
  auto make = [](const fs::path& path, bool old) {
    std::ofstream(path) << "{half";
    if (old) {
      auto two_minutes_ago = fs::last_write_time(path) - std::chrono::minutes(2);
      fs::last_write_time(path, two_minutes_ago);
    }
  };
  make(data / ".settings.json.Ab3xY9", true);                          // named as an old writer's
  make(home.home() / "dotfiles/.settings.json.velto-a1b2c3d4", true);  // the user's own
  make(data / ".settings.json.Zz9zZ9", false);                         // too young: may be in use
  make(data / ".settings.json.notes", true);                           // not a name we make
  make(data / ".recent.json.Ab3xY9", true);                            // another file's
  EXPECT_EQ(load_capturing().settings.ui.theme, "dark");
  EXPECT_EQ(testing::names_in(data),
            (std::set<std::string>{"settings.json", ".settings.json.Ab3xY9", ".settings.json.Zz9zZ9",
                                   ".settings.json.notes", ".recent.json.Ab3xY9"}));
  EXPECT_EQ(testing::names_in(home.home() / "dotfiles"),
            (std::set<std::string>{"settings.json", ".settings.json.velto-a1b2c3d4"}));
}

TEST(SettingsCommands, UpdateAppliesWholeSectionsAndSaves) {
  IsolatedHome home;
  TestApp app;
  Json base = data_of(call_text(app, "get_settings", "{}"));
  EXPECT_EQ(base, to_json(default_settings()));

  struct Case {
    const char* what;
    std::string args;
    std::function<void(Json&)> expect;  // applied to the previous answer
  };
  const std::vector<Case> cases = {
      {"empty object changes nothing", "{}", [](Json&) {}},
      {"editor with only fontSize is skipped", R"({"editor":{"fontSize":20}})", [](Json&) {}},
      {"editor with a member of a wrong type is skipped",
       R"({"editor":{"fontFamily":"x","fontSize":"14","tabSize":4,"insertSpaces":true,"autoSaveInterval":60,"autoSaveOnBlur":true,"largeFileThresholdMb":5}})",
       [](Json&) {}},
      {"skippedVersion null leaves it", R"({"skippedVersion":null})", [](Json&) {}},
      {"recentWorkspaces is not a section", R"({"recentWorkspaces":["/x"]})", [](Json&) {}},
      {"skippedVersion set", R"({"skippedVersion":"1.2.3"})", [](Json& s) { s["skippedVersion"] = "1.2.3"; }},
      {"skippedVersion emptied", R"({"skippedVersion":""})", [](Json& s) { s["skippedVersion"] = ""; }},
      {"hooks with only onAppStart resets onOpenFolder",
       R"({"hooks":{"onAppStart":{"enabled":true,"scripts":[{"id":"a"}]}}})",
       [](Json& s) {
         s["hooks"]["onAppStart"] =
             Json{{"enabled", true},
                  {"mode", "parallel"},
                  {"scripts", Json::array({Json{{"id", "a"}, {"name", ""}, {"enabled", true}, {"script", ""}}})}};
       }},
      {"history entry without cwd is skipped whole",
       R"({"terminalCommands":[{"command":"ls","count":1,"lastUsed":1,"cwd":"/"},{"command":"x","count":1,"lastUsed":1}]})",
       [](Json&) {}},
      {"history entry without pinned defaults",
       R"({"terminalCommands":[{"command":"ls","count":1,"lastUsed":1,"cwd":"/"}]})",
       [](Json& s) {
         s["terminalCommands"] =
             Json::array({Json{{"command", "ls"}, {"count", 1}, {"lastUsed", 1}, {"cwd", "/"}, {"pinned", false}}});
       }},
      {"one valid and one malformed section",
       R"({"ui":{"theme":"dark","language":"en-US","sidebarWidth":1,"terminalHeight":2,"showLineNumbers":true,"showMinimap":true},"terminal":{"fontSize":1}})",
       [](Json& s) {
         s["ui"] = Json{{"theme", "dark"},     {"language", "en-US"},     {"sidebarWidth", 1},
                        {"terminalHeight", 2}, {"showLineNumbers", true}, {"showMinimap", true}};
       }},
      {"a key given twice inside a section skips it",
       R"({"ui":{"theme":"x","theme":"y","language":"en-US","sidebarWidth":1,"terminalHeight":2,"showLineNumbers":true,"showMinimap":true}})",
       [](Json&) {}},
      {"commandFilterList replaced", R"({"commandFilterList":["ls","cd"]})",
       [](Json& s) {
         s["commandFilterList"] = Json::array({"ls", "cd"});
       }},
      {"trustedRepositories replaced", R"({"trustedRepositories":["/home/u/crypt"]})",
       [](Json& s) { s["trustedRepositories"] = Json::array({"/home/u/crypt"}); }},
      {"trustedRepositories null leaves them", R"({"trustedRepositories":null})", [](Json&) {}},
  };
  Json expected = base;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(home.data_folder() / "settings.json");
    c.expect(expected);
    Json answer = data_of(call_text(app, "update_settings", R"({"args":)" + c.args + "}"));
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(data_of(call_text(app, "get_settings", "{}")), expected);
    // Every update saves, applied or not.
    EXPECT_EQ(read_text(home.data_folder() / "settings.json"), to_pretty_text(expected));
  }

  call_text(app, "add_recent_workspace", R"({"args":{"path":"/w"}})");
  Json reset = data_of(call_text(app, "reset_settings", "{}"));
  EXPECT_EQ(reset, to_json(default_settings()));
  EXPECT_EQ(read_text(home.home() / "Documents/Velto/terminal_commands_backup.json"), "[]");
}

TEST(SettingsCommands, AFailedSaveKeepsTheChangeInMemory) {
  IsolatedHome home;
  TestApp app;
  std::ofstream(home.data_folder()) << "a file where the data folder should be";
  Json answer = data_of(call_text(app, "update_settings", R"({"args":{"skippedVersion":"9.9"}})"));
  EXPECT_EQ(answer["skippedVersion"], "9.9");
  EXPECT_EQ(data_of(call_text(app, "get_settings", "{}"))["skippedVersion"], "9.9");
  EXPECT_EQ(data_of(call_text(app, "add_recent_workspace", R"({"args":{"path":"/w"}})")), Json::array({"/w"}));
}

// The editor at start: the settings loaded into its state as the start-up does.
void start_with_loaded_settings(TestApp& app) {
  ::testing::internal::CaptureStderr();
  AppSettings loaded = load_settings();
  ::testing::internal::GetCapturedStderr();
  app.state()->lock()->settings = std::move(loaded);
}

Json file_json(const fs::path& path) { return Json::parse(read_text(path)); }

// settings.json edited by another program while the editor ran was overwritten by the editor's
// next settings write. Now the sections the editor does not change keep that program's values;
// where both changed one section the editor's is saved and the other copy is kept beside it.
TEST(SettingsFiles, AnEditMadeOutsideWhileTheEditorRunsIsNeverLostSilently) {
  IsolatedHome home;
  const fs::path file = home.data_folder() / "settings.json";
  fs::create_directories(home.data_folder());
  std::ofstream(file) << to_pretty_text(to_json(default_settings()));
  TestApp app;
  start_with_loaded_settings(app);
  LogCapture log({"velto::settings_module"});

  // Another program changes the theme and the skipped version; the editor records a workspace.
  Json outside = file_json(file);
  outside["ui"]["theme"] = "dark";
  outside["skippedVersion"] = "2.0";
  std::ofstream(file) << outside.dump(2);
  EXPECT_EQ(data_of(call_text(app, "add_recent_workspace", R"({"args":{"path":"/w"}})")), Json::array({"/w"}));
  Json saved = file_json(file);
  EXPECT_EQ(saved["ui"]["theme"], "dark");
  EXPECT_EQ(saved["skippedVersion"], "2.0");
  EXPECT_EQ(saved["recentWorkspaces"], Json::array({"/w"}));
  // Taken in: the next change of another section keeps them too.
  Json now = data_of(call_text(app, "get_settings", "{}"));
  EXPECT_EQ(now["ui"]["theme"], "dark");
  EXPECT_EQ(now["skippedVersion"], "2.0");
  data_of(call_text(app, "update_settings", R"({"args":{"commandFilterList":["ls"]}})"));
  EXPECT_EQ(file_json(file)["ui"]["theme"], "dark");
  EXPECT_EQ(names_in(home.data_folder()), std::set<std::string>{"settings.json"});

  // Both change the editor section: the editor's is saved, the other program's is kept beside it.
  outside = file_json(file);
  outside["editor"]["fontSize"] = 20;
  outside["terminal"]["fontSize"] = 11;
  const std::string outside_text = outside.dump(2);
  std::ofstream(file) << outside_text;
  Json editor = to_json(default_settings())["editor"];
  editor["fontSize"] = 16;
  Json answer = data_of(call_text(app, "update_settings", Json{{"args", {{"editor", editor}}}}.dump()));
  EXPECT_EQ(answer["editor"]["fontSize"], 16);
  EXPECT_EQ(answer["terminal"]["fontSize"], 11);
  saved = file_json(file);
  EXPECT_EQ(saved["editor"]["fontSize"], 16);
  EXPECT_EQ(saved["terminal"]["fontSize"], 11);
  EXPECT_EQ(saved["ui"]["theme"], "dark");
  EXPECT_EQ(read_text(home.data_folder() / "settings.json.outside"), outside_text);
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("warning") != std::string::npos && line.find("(editor)") != std::string::npos &&
           line.find((home.data_folder() / "settings.json.outside").string()) != std::string::npos;
  })) << ::testing::PrintToString(lines);

  // What no longer reads as settings is kept whole too, under the next free name.
  std::ofstream(file) << "{ half written";
  data_of(call_text(app, "update_settings", R"({"args":{"skippedVersion":"3.0"}})"));
  EXPECT_EQ(read_text(home.data_folder() / "settings.json.outside.1"), "{ half written");
  EXPECT_EQ(file_json(file)["skippedVersion"], "3.0");
  EXPECT_EQ(read_text(home.data_folder() / "settings.json.outside"), outside_text);
}

// A settings.json that is a huge file (here a link to one, as a dotfile can be) was read whole
// at the start; it is not read past the bound, the defaults are used, and the first save moves it
// aside rather than replace it.
TEST(SettingsFiles, AHugeOrOddSettingsFileIsNotReadAndNotLost) {
  IsolatedHome home;
  fs::create_directories(home.data_folder());
  const fs::path huge = home.home() / "huge.json";
  { std::ofstream(huge) << "{}"; }
  fs::resize_file(huge, (64u << 20) + 1);
  const fs::path file = home.data_folder() / "settings.json";
  fs::create_symlink(huge, file);
  LoadOutcome out = load_capturing();
  EXPECT_EQ(out.stderr_text, "");  // not read, so not taken for a damaged file
  EXPECT_EQ(to_json(out.settings), to_json(default_settings()));
  EXPECT_TRUE(fs::is_symlink(file));

  TestApp app;
  start_with_loaded_settings(app);
  data_of(call_text(app, "update_settings", R"({"args":{"skippedVersion":"1.0"}})"));
  EXPECT_TRUE(fs::is_symlink(home.data_folder() / "settings.json.outside"));
  EXPECT_EQ(fs::file_size(huge), (64u << 20) + 1);
  EXPECT_EQ(file_json(file)["skippedVersion"], "1.0");

  // A FIFO in its place: the start does not wait on it, and the save moves it aside.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  out = load_capturing();
  EXPECT_EQ(to_json(out.settings), to_json(default_settings()));
  start_with_loaded_settings(app);
  data_of(call_text(app, "update_settings", R"({"args":{"skippedVersion":"1.1"}})"));
  EXPECT_EQ(fs::status(home.data_folder() / "settings.json.outside.1").type(), fs::file_type::fifo);
  EXPECT_EQ(file_json(file)["skippedVersion"], "1.1");
}

// update_settings with `ui` as a number, a text or an array answered success and ignored it.
// A section of a type no section has is refused, named, and nothing of the call is kept.
TEST(SettingsCommands, ASectionOfTheWrongTypeIsRefusedAndNothingSaved) {
  IsolatedHome home;
  TestApp app;
  struct Case {
    std::string args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"ui":5})", "`ui` is not a settings section: invalid type: integer `5`, expected struct UiSettings"},
      {R"({"ui":"dark"})", "`ui` is not a settings section: invalid type: string \"dark\", expected struct UiSettings"},
      {R"({"ui":[]})", "`ui` is not a settings section: invalid length 0, expected struct UiSettings with 6 elements"},
      {R"({"editor":true})",
       "`editor` is not a settings section: invalid type: boolean `true`, expected struct EditorSettings"},
      {R"({"shortcuts":{}})", "`shortcuts` is not a settings section: invalid type: map, expected a sequence"},
      {R"({"runCommandsByProject":[]})",
       "`runCommandsByProject` is not a settings section: invalid type: sequence, expected a map"},
      {R"({"skippedVersion":"9.9","hooks":3})",
       "`hooks` is not a settings section: invalid type: integer `3`, expected struct HooksSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Reply reply = call_text(app, "update_settings", R"({"args":)" + c.args + "}");
    ASSERT_TRUE(reply.resolved) << reply.body;
    EXPECT_EQ(Json::parse(reply.body), Json({{"ok", false}, {"error", invalid_argument_error(c.message)}}));
  }
  EXPECT_EQ(data_of(call_text(app, "get_settings", "{}")), to_json(default_settings()));
  EXPECT_FALSE(fs::exists(home.data_folder() / "settings.json"));
  // The positional form of a record still reads.
  Json ui = Json::array({"dark", "en-US", 1, 2, true, true});
  EXPECT_EQ(data_of(call_text(app, "update_settings", Json{{"args", {{"ui", ui}}}}.dump()))["ui"]["theme"], "dark");
}

}  // namespace
}  // namespace velto::testing
