// The set-up hook: what it loads, what it logs, and when it hands over to hooks and bridge.
#include "app/startup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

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

}  // namespace
}  // namespace velto::testing
