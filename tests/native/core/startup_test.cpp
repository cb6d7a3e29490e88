// The set-up hook: what it loads, what it logs, and when it hands over to hooks and bridge.
#include "app/startup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../fs/fs_test_support.hpp"
#include "app/startup_seams.hpp"
#include "call_helpers.hpp"

namespace velto::testing {
namespace {
namespace fs = std::filesystem;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(Startup, DiagnosticLogFilterAndColours) {
  struct Case {
    const char* what;
    const char* filter;
    const char* no_color;
    bool start_line, log_line, colours;
  };
  const std::vector<Case> cases = {
      {"no filter", nullptr, "1", true, true, false},
      {"a filter that does not parse", "loud!!", "1", true, true, false},
      {"errors only", "error", "1", false, false, false},
      {"one target off", "velto::log_module=off", "1", true, false, false},
      {"empty NO_COLOR keeps colours", nullptr, "", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IsolatedHome home;
    ScopedEnv filter("SPDLOG_LEVEL", c.filter), colour("NO_COLOR", c.no_color);
    init_diagnostic_log();
    TestApp app;
    ::testing::internal::CaptureStdout();
    setup(app.handle());
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("velto: Velto starting up") != std::string::npos, c.start_line) << out;
    EXPECT_EQ(out.find("velto::log_module: Log manager initialized") != std::string::npos, c.log_line) << out;
    EXPECT_EQ(out.find("\x1b[") != std::string::npos, c.colours) << out;
    if (!c.colours && c.start_line) {
      EXPECT_NE(out.find(" INFO velto: Velto starting up\n"), std::string::npos) << out;
    }
  }
  ScopedEnv filter("SPDLOG_LEVEL", nullptr), colour("NO_COLOR", "1");
  init_diagnostic_log();
}

struct SeamCalls {
  static inline int hooks = 0, bridge = 0;
  static inline HookConfig config;
  static inline Json context;
  static void start_hooks(const AppHandle&, HookConfig c, Json ctx) {
    ++hooks;
    config = std::move(c);
    context = std::move(ctx);
  }
  static void start_bridge(const AppHandle& app) {
    ++bridge;
    // The state is unlocked by now: the bridge may take the lock at once.
    app.state<SharedAppState>()->lock()->log_store.size();
  }
};

TEST(Startup, HandsOverToStartUpHooksOnlyWhenThereAreScripts) {
  struct Case {
    const char* what;
    std::string hooks;
    bool started;
  };
  const std::vector<Case> cases = {
      {"disabled", R"({"onAppStart":{"enabled":false,"scripts":[{"id":"a","script":"1"}]}})", false},
      {"enabled without scripts", R"({"onAppStart":{"enabled":true,"scripts":[]}})", false},
      {"enabled with every script disabled",
       R"({"onAppStart":{"enabled":true,"mode":"sequential","scripts":[{"enabled":false}]}})", true},
      {"only the folder trigger", R"({"onOpenFolder":{"enabled":true,"scripts":[{"id":"b"}]}})", false},
  };
  StartupSeams saved = startup_seams;
  startup_seams.start_app_start_hooks = &SeamCalls::start_hooks;
  startup_seams.start_cli_server = &SeamCalls::start_bridge;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IsolatedHome home;
    fs::create_directories(home.data_folder());
    std::ofstream(home.data_folder() / "settings.json") << R"({"hooks":)" + c.hooks + "}";
    SeamCalls::hooks = SeamCalls::bridge = 0;
    TestApp app;
    setup(app.handle());
    EXPECT_EQ(SeamCalls::hooks, c.started ? 1 : 0);
    EXPECT_EQ(SeamCalls::bridge, 1);
    if (c.started) {
      EXPECT_EQ(SeamCalls::config.mode, HookExecMode::Sequential);
      EXPECT_EQ(SeamCalls::config.scripts.size(), 1u);
      EXPECT_EQ(SeamCalls::context, Json({{"app_data_dir", home.data_folder().string()}}));
    }
    // Commands see what the start-up loaded.
    EXPECT_EQ(data_of(call_text(app, "get_settings", "{}"))["hooks"]["onAppStart"]["enabled"],
              c.hooks.find("\"onAppStart\":{\"enabled\":true") != std::string::npos);
  }
  startup_seams = saved;
}

TEST(Startup, WithoutAnyDataFolderEverythingDefaults) {
  IsolatedHome home;
  ScopedEnv data("XDG_DATA_HOME", "relative/not/used"), user("HOME", nullptr);
  StartupSeams saved = startup_seams;
  startup_seams.start_app_start_hooks = &SeamCalls::start_hooks;
  TestApp app;
  setup(app.handle());
  EXPECT_EQ(data_of(call_text(app, "update_settings", R"({"args":{"skippedVersion":"2"}})"))["skippedVersion"], "2");
  EXPECT_FALSE(fs::exists(home.data_folder()));
  startup_seams = saved;
}

// With settings.json a link into a dotfiles folder, the user's .settings.json.backup and
// .settings.json.orig12 (an hour old, no mark) beside its target and in the data folder were
// removed at start, taken by their names for temporaries of an earlier version. The start
// removes what killed saves of ours left there, and nothing else.
TEST(Startup, RemovesOnlyOurOwnLeftoversBesideTheSettings) {
  IsolatedHome home;
  const fs::path data = home.data_folder(), dotfiles = home.home() / "dotfiles";
  fs::create_directories(data);
  fs::create_directories(dotfiles);
  AppSettings dark = default_settings();
  dark.ui.theme = "dark";
  std::ofstream(dotfiles / "settings.json") << to_pretty_text(to_json(dark));
  fs::create_symlink(dotfiles / "settings.json", data / "settings.json");
  std::vector<fs::path> users;
  for (const fs::path& folder : {data, dotfiles}) {
    for (const char* name : {".settings.json.backup", ".settings.json.orig12"}) {
      users.push_back(folder / name);
      std::ofstream(users.back()) << "mine";
      fs::last_write_time(users.back(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
  const fs::path left_beside_target = leave_killed_save(data / "settings.json");
  const fs::path left_in_data = leave_killed_save(data / "recent.json");
  SaveUnderWay running(data / "settings.json");
  ASSERT_EQ(left_beside_target.parent_path(), dotfiles);
  ASSERT_EQ(left_in_data.parent_path(), data);
  ASSERT_FALSE(running.temporary().empty());

  TestApp app;
  setup(app.handle());
  for (const auto& file : users) EXPECT_EQ(read_text(file), "mine") << file;
  EXPECT_FALSE(fs::exists(left_beside_target));
  EXPECT_FALSE(fs::exists(left_in_data));
  EXPECT_TRUE(fs::exists(running.temporary())) << "a save of another editor, going on now";
  EXPECT_EQ(data_of(call_text(app, "get_settings", "{}"))["ui"]["theme"], "dark");
}

// Where the file system keeps no marks, a killed save's file is known by its record in the data
// folder; the start removes it even where no listing ever looks again. A record of a folder that
// is not there (a stick unplugged) waits for it.
TEST(Startup, RemovesTheLeftoversThatRecordsName) {
  IsolatedHome home;
  TempDir dir;
  WithoutMarks no_marks;
  dir.write("notes.md", "text");
  dir.write("stick/a.md", "text");
  const fs::path left = leave_killed_save(dir / "notes.md");
  const fs::path on_stick = leave_killed_save(dir / "stick/a.md");
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(on_stick.empty());
  fs::rename(dir / "stick", dir / "unplugged");
  const fs::path records = home.data_folder() / "temporaries";
  ASSERT_EQ(names_in(records), (std::set<std::string>{left.filename(), on_stick.filename()}));
  // The sweep runs beside the start; it is waited for here.
  auto start_and_wait_for = [&](const std::set<std::string>& kept_records) {
    TestApp app;
    setup(app.handle());
    for (int i = 0; i < 6000 && names_in(records) != kept_records; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(names_in(records), kept_records);
  };
  start_and_wait_for({on_stick.filename()});
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"notes.md", "unplugged"}));
  fs::rename(dir / "unplugged", dir / "stick");
  start_and_wait_for({});
  EXPECT_EQ(names_in(dir / "stick"), std::set<std::string>{"a.md"});
}

}  // namespace
}  // namespace velto::testing
