/*
 * Checks hook scripts at three levels: evaluated one at a time, run as a list in each execution
 * mode, and called as commands with JSON arguments. Failures are followed to where they surface,
 * in the returned error, in the per-script result and in the app's log, which the tests read back
 * newest entry first. The last test covers finding and playing sound files. Each test makes its
 * own TestApp, so log entries do not carry over between tests.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "hooks_module/runner.hpp"
#include "hooks_module/script_host.hpp"
#include "hooks_module/sound.hpp"
#include "test_support.hpp"

namespace velto {
namespace {

// Runs small scripts and compares the output, or the start of the failure text. A context value
// becomes a variable only if it is a string: 5 leaves workspace_path undefined, while an empty
// string still defines app_data_dir. Adding 1 to the largest 64-bit integer fails and does not
// wrap around, and shell with two numbers counts as an unknown function because functions are
// matched by argument types too.
TEST(HookScript, OutputAndFailureTexts) {
  testing::TestApp app;
  struct Case {
    std::string script;
    Json context;
    bool ok;
    std::string text;  // output, or the start of the failure text
  } cases[] = {
      {"// only a comment\n  ", nullptr, true, ""},
      {"\"hello\"", nullptr, true, "hello"},
      {"1 + 1", nullptr, true, "2"},
      {"let r = shell(\"true\", \".\"); r", nullptr, true, "velto::hooks_module::commands::ShellResult"},
      {"type_of(shell(\"true\", \".\"))", nullptr, true, "velto::hooks_module::commands::ShellResult"},
      {"workspace_path", Json{{"workspace_path", "/w"}}, true, "/w"},
      {"workspace_path", Json{{"workspace_path", 5}}, false, "script failed: Variable not found: workspace_path"},
      {"app_data_dir", Json{{"app_data_dir", ""}}, true, ""},
      {"nope(1)", nullptr, false, "script failed: Function not found: nope"},
      {"let x = ;", nullptr, false, "script failed: Syntax error"},
      {"9223372036854775807 + 1", nullptr, false, "script failed: "},
      {"[1, \"a\"]", nullptr, true, "[1, \"a\"]"},
      {"shell(1, 2)", nullptr, false, "script failed: Function not found: shell"},
  };
  for (const auto& c : cases) {
    auto r = hooks::eval_hook_script(c.script, c.context, app.handle());
    ASSERT_EQ(bool(r), c.ok) << c.script << " → " << (r ? r.value() : r.error().error.message);
    if (c.ok)
      EXPECT_EQ(r.value(), c.text) << c.script;
    else
      EXPECT_EQ(r.error().error.message.rfind(c.text, 0), 0u) << c.script << " → " << r.error().error.message;
  }
}

TEST(HookScript, ShellLogAndGitChecks) {
  testing::TempDir dir;
  // Here .git is a file, as in linked work trees and submodules, and is_git_repo has to accept
  // that as well as a folder.
  dir.write("repo/.git", "gitdir: elsewhere\n");
  testing::TestApp app;
  auto echo = hooks::run_shell("echo hi", dir.path().string());
  EXPECT_EQ(echo.code, 0);
  EXPECT_EQ(echo.stdout_text, "hi\n");
  EXPECT_EQ(hooks::run_shell("exit 3", dir.path().string()).code, 3);
  // Code -1 stands for a command that left no exit code, whether it never started or was ended by
  // a signal; stderr_text tells the two apart.
  auto missing = hooks::run_shell("echo hi", (dir / "no-such-folder").string());
  EXPECT_EQ(missing.code, -1);
  EXPECT_EQ(missing.stderr_text.rfind("could not run: ", 0), 0u) << missing.stderr_text;
  auto killed = hooks::run_shell("kill -9 $$", dir.path().string());
  EXPECT_EQ(killed.code, -1);
  EXPECT_NE(killed.stderr_text.find("signal 9"), std::string::npos);

  // The script's value is that of its last expression, so the two log calls before it leave no
  // trace in the output.
  auto r = hooks::eval_hook_script(
      "log(\"WARN\", \"a\"); log(\"error\", \"b\"); is_git_repo(\"" + (dir / "repo").string() + "\")", nullptr,
      app.handle());
  ASSERT_TRUE(r) << r.error().error.message;
  EXPECT_EQ(r.value(), "true");
  auto entries = app.state()->lock()->log_store.filter_log_entries(std::nullopt, std::nullopt, 10);
  // Newest first: entry 0 comes from the second log call, entry 1 from the first.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].level, "INFO");  // only exact "warn" maps to WARN
  EXPECT_EQ(entries[0].level, "ERROR");
  EXPECT_EQ(entries[0].source, "hook");
}

TEST(HookScript, TimeAndSizeLimitsStopRunawayScripts) {
  testing::TestApp app;
  using namespace std::chrono_literals;
  const std::string stopped = "script failed: Script terminated: time limit of 50 ms reached";
  // Covers an empty loop, one that does work, a single long sleep and a huge range, so the limit
  // cannot depend on one kind of statement. Only the start of the message is compared, as more
  // text may follow.
  for (const char* script :
       {"loop {}", "let i = 0;\nwhile true { i += 1; }", "sleep(100000);", "for i in 0..9223372036854775807 {}"}) {
    auto r = hooks::eval_hook_script(script, nullptr, app.handle(), 50ms);
    ASSERT_FALSE(r) << script;
    EXPECT_EQ(r.error().error.message.rfind(stopped, 0), 0u) << script << " → " << r.error().error.message;
  }
  EXPECT_EQ(hooks::kHookTimeLimit, std::chrono::minutes(10));
  // The requested length is refused with an error before a string of that size is built. Position
  // 4 is where pad begins, after two quotes and the dot.
  auto padded = hooks::eval_hook_script("\"\".pad(9223372036854775807, 'x')", nullptr, app.handle());
  ASSERT_FALSE(padded);
  EXPECT_EQ(padded.error().error.message, "script failed: Length of string exceeds maximum limit (line 1, position 4)");
}

TEST(HookRunner, ModesSelectionAndLog) {
  testing::TestApp app;
  // The second and fourth scripts fail. Sequential stops at the first failure but keeps its
  // result, giving two results; the other modes run all four.
  std::vector<HookScript> four = {
      {"1", "first", true, "1"},
      {"2", "second", true, "undefined_thing"},
      {"3", "third", true, "3"},
      {"4", "", true, "nope()"},
  };
  struct Case {
    HookExecMode mode;
    std::vector<bool> successes;
  } cases[] = {
      {HookExecMode::Sequential, {true, false}},
      {HookExecMode::SequentialNoStop, {true, false, true, false}},
      {HookExecMode::Parallel, {true, false, true, false}},
  };
  for (const auto& c : cases) {
    auto results = hooks::run_hook_scripts(four, c.mode, nullptr, app.handle());
    std::vector<bool> got;
    for (const auto& r : results) got.push_back(r.success);
    EXPECT_EQ(got, c.successes) << static_cast<int>(c.mode);
    // Results keep the order of the scripts, in parallel mode too, so index i belongs to the same
    // script in both lists.
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].id, four[i].id);
  }
  auto logged = app.state()->lock()->log_store.filter_log_entries(std::nullopt, std::nullopt, 100);
  bool empty_name = false;
  for (const auto& e : logged) empty_name |= e.message.rfind("[] script failed: ", 0) == 0;
  EXPECT_TRUE(empty_name);
  // The last entry is the oldest, so this is the first failure of the sequential run.
  EXPECT_EQ(logged.back().message.rfind("[second] script failed: ", 0), 0u);

  // A script that is switched off and one made only of white space, including the wide space
  // U+3000, give no result at all, not even a successful one.
  std::vector<HookScript> skipped = {{"a", "a", false, "1"}, {"b", "b", true, " \t\n\u3000"}};
  EXPECT_TRUE(hooks::run_hook_scripts(skipped, HookExecMode::Parallel, nullptr, app.handle()).empty());
  // Without an error the key is left out of the JSON and not written as null.
  EXPECT_EQ(hooks::hook_results_to_json({{"x", "n", true, std::nullopt}}).dump(),
            R"([{"id":"x","name":"n","success":true}])");
}

TEST(HookCommands, ArgumentsAndAnswers) {
  testing::TestApp app;
  // No enabled field is given, and the script still runs.
  Json scripts = Json::array({Json{{"id", "s"}, {"name", "n"}, {"script", "1"}}});
  EXPECT_EQ(app.invoke("execute_hooks", {{"scripts", scripts}, {"mode", "sequential"}})["data"].dump(),
            R"([{"id":"s","name":"n","success":true}])");
  // The mode may also be an object with the mode's name as its only key.
  EXPECT_TRUE(app.invoke("execute_hooks", {{"scripts", scripts}, {"mode", Json{{"sequential", nullptr}}}})["ok"]);
  // A failed script's result carries the key the page words it by, beside the log's text.
  Json failing = Json::array({Json{{"id", "f"}, {"name", "n"}, {"script", "nope()"}}});
  Json result = app.invoke("execute_hooks", {{"scripts", failing}, {"mode", "sequential"}})["data"][0];
  EXPECT_FALSE(result["success"]);
  EXPECT_EQ(result["key"], "HOOK_SCRIPT_FAILED");
  ASSERT_TRUE(result["params"].contains("reason"));
  EXPECT_EQ(result["error"], "script failed: " + result["params"]["reason"].get<std::string>());
  // Mode names are case-sensitive, and there is no default: the wrong case and a missing mode both
  // reject the call.
  EXPECT_FALSE(app.call("execute_hooks", {{"args", {{"scripts", scripts}, {"mode", "Sequential"}}}}).resolved);
  EXPECT_FALSE(app.call("execute_hooks", {{"args", {{"scripts", scripts}}}}).resolved);
  EXPECT_EQ(app.invoke("execute_hook_script", {{"script", "let x = 1;"}})["data"], "");
  Json failed = app.invoke("execute_hook_script", {{"script", "nope"}});
  EXPECT_EQ(failed["error"]["code"], "HOOK_ERROR");
  EXPECT_EQ(failed["error"]["message"].get<std::string>().rfind("script failed: ", 0), 0u);
  EXPECT_EQ(failed["error"]["key"], "HOOK_SCRIPT_FAILED");
}

// A task that fails as a task, not as a script: logged and answered with the command's own text.
TEST(HookCommands, AFailedTaskIsLoggedAndAnswered) {
  testing::TestApp app;
  // The fault is set for the whole process, so it is cleared on leaving the test even when an
  // ASSERT returns early. Otherwise later tests would run into it.
  struct ClearFault {
    ~ClearFault() { hooks::set_task_fault(nullptr); }
  } clear;
  Json scripts = Json::array({Json{{"id", "s"}, {"name", "n"}, {"script", "1"}}});
  // The last case throws an int, which has no what() text, so the message falls back to "unknown
  // failure".
  struct Case {
    const char* command;
    Json args;
    std::function<void()> fault;
    std::string message;
  } cases[] = {
      {"execute_hooks",
       {{"scripts", scripts}, {"mode", "parallel"}},
       [] { throw std::runtime_error("pool gone"); },
       "the hook task failed: pool gone"},
      {"execute_hook_script",
       {{"script", "1"}},
       [] { throw std::runtime_error("pool gone"); },
       "the hook task failed: pool gone"},
      {"execute_hook_script", {{"script", "1"}}, [] { throw 7; }, "the hook task failed: unknown failure"},
  };
  for (const auto& c : cases) {
    hooks::set_task_fault(c.fault);
    Json answer = app.invoke(c.command, c.args);
    EXPECT_EQ(answer["ok"], false) << c.command;
    EXPECT_EQ(answer["error"]["code"], "HOOK_TASK_ERROR") << c.command;
    EXPECT_EQ(answer["error"]["message"], c.message) << c.command;
    EXPECT_EQ(answer["error"]["key"], "HOOK_TASK_FAILED") << c.command;
    // A limit of 1 returns the newest entry, the one this case has just logged.
    auto entries = app.state()->lock()->log_store.filter_log_entries(std::nullopt, std::nullopt, 1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, c.message);
    EXPECT_EQ(entries[0].level, "ERROR");
    EXPECT_EQ(entries[0].source, "hook");
  }
  // With the fault gone the same command works again, so a failed task leaves nothing behind that
  // blocks the next.
  hooks::set_task_fault(nullptr);
  EXPECT_EQ(app.invoke("execute_hook_script", {{"script", "1"}})["data"], "1");
}

TEST(HookSound, LookupAndPlayback) {
  testing::IsolatedHome home;
  setenv("VELTO_AUDIO_SINK", "fakesink", 1);
  testing::TestApp app;  // resource folder: the build folder, which holds voice/hello.mp3
  EXPECT_TRUE(hooks::resolve_sound_path("hello.mp3", app.handle()));
  // Only the file name counts: the folders in front of it are dropped and the name is looked up
  // among the known sounds.
  EXPECT_TRUE(hooks::resolve_sound_path("/no/such/dir/hello.mp3", app.handle()));
  EXPECT_FALSE(hooks::resolve_sound_path("", app.handle()));
  std::filesystem::create_directories(home.data_folder() / "voice");
  // Lookup goes by the file's existence, so the content need not be audio.
  std::ofstream(home.data_folder() / "voice" / "mine.wav") << "not audio";
  EXPECT_EQ(*hooks::resolve_sound_path("x/y/mine.wav", app.handle()), (home.data_folder() / "voice/mine.wav").string());
  // An installation: the executable in <prefix>/bin, the sounds in <prefix>/share/velto/voice.
  testing::TempDir prefix;
  prefix.write("share/velto/voice/hello.mp3", "x");
  std::filesystem::create_directories(prefix / "bin");
  // Given only the bin folder, the lookup has to get from there to share/velto/voice beside it.
  AppHandle installed(make_app_core(nullptr, prefix / "bin"));
  EXPECT_EQ(*hooks::resolve_sound_path("hello.mp3", installed), (prefix / "share/velto/voice/hello.mp3").string());

  // An unknown sound returns false and leaves a log entry naming the requested file.
  EXPECT_FALSE(hooks::play_sound("unknown.mp3", app.handle()));
  auto entries = app.state()->lock()->log_store.filter_log_entries(std::nullopt, std::nullopt, 10);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].message, "play_sound: cannot resolve the sound path unknown.mp3");
  EXPECT_TRUE(hooks::play_sound("hello.mp3", app.handle()));
}

}  // namespace
}  // namespace velto
