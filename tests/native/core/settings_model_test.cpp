// Reading and writing the settings record: defaults, required members, types, null, arrays,
// keys given twice, and the exact file layout.
#include <gtest/gtest.h>

#include "core/settings.hpp"

namespace velto {
namespace {

struct ReadCase {
  const char* what;
  std::string text;
  std::string error;  // empty: the text reads
};

TEST(SettingsModel, ReadingRules) {
  const std::vector<ReadCase> cases = {
      {"empty object", "{}", ""},
      {"unknown keys only", R"({"later":{"a":[1,2]},"x":null})", ""},
      {"white space after the value", "{}\r\n\t ", ""},
      {"editor without fontSize",
       R"({"editor":{"fontFamily":"m","tabSize":4,"insertSpaces":true,"autoSaveInterval":1,"autoSaveOnBlur":true,"largeFileThresholdMb":5}})",
       "missing field `fontSize`"},
      {"mode with a capital", R"({"hooks":{"onAppStart":{"mode":"Parallel"}}})",
       "unknown variant `Parallel`, expected one of `parallel`, `sequential`, `sequentialNoStop`"},
      {"history entry without cwd", R"({"terminalCommands":[{"command":"ls","count":1,"lastUsed":5}]})",
       "missing field `cwd`"},
      {"count beyond 32 bits", R"({"terminalCommands":[{"command":"ls","count":4294967296,"lastUsed":5,"cwd":"/"}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative threshold",
       R"({"editor":{"fontFamily":"m","fontSize":1,"tabSize":4,"insertSpaces":true,"autoSaveInterval":1,"autoSaveOnBlur":true,"largeFileThresholdMb":-1}})",
       "invalid value: integer `-1`, expected u64"},
      {"fractional threshold", R"({"editor":["m",1,4,true,1,true,5.5]})",
       "invalid type: floating point `5.5`, expected u64"},
      {"skippedVersion null", R"({"skippedVersion":null})", "invalid type: null, expected a string"},
      {"a whole section null", R"({"ui":null})", "invalid type: null, expected struct UiSettings"},
      {"ui given twice", R"({"ui":{},"ui":{}})", "duplicate field `ui`"},
      {"nested key given twice", R"({"terminal":{"defaultShell":"sh","fontFamily":"m","fontSize":1,"fontSize":2}})",
       "duplicate field `fontSize`"},
      {"editor array one short", R"({"editor":["m",14,4,true,60,true]})",
       "invalid length 6, expected struct EditorSettings with 7 elements"},
      {"editor array one long", R"({"editor":["m",14,4,true,60,true,5,0]})",
       "invalid length 8, expected fewer elements in array"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"trailing characters", "{} x", "parse error at line 1, column 4"},
      {"empty text", "", "parse error"},
      {"blank text", "  \n ", "parse error"},
      {"run command without title", R"({"runCommandsByProject":{"/p":[{"id":"1","command":"make"}]}})",
       "missing field `title`"},
      {"env var of a wrong type", R"({"environment":{"envVars":[{"id":"1","key":"A","value":1}]}})",
       "invalid type: integer `1`, expected a string"},
      {"a trusted repository that is no text", R"({"trustedRepositories":["/r",1]})",
       "invalid type: integer `1`, expected a string"},
      {"the record as an array of the eleven members of earlier files",
       R"([{"fontFamily":"m","fontSize":1,"tabSize":4,"insertSpaces":true,"autoSaveInterval":1,"autoSaveOnBlur":true,"largeFileThresholdMb":5},{"theme":"t","language":"l","sidebarWidth":1,"terminalHeight":1,"showLineNumbers":true,"showMinimap":true},{"defaultShell":"sh","fontFamily":"m","fontSize":1},[],[],"",[],[],{},{},{}])",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_settings_text(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << read.error();
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().rfind(c.error, 0), 0u) << read.error();
    }
  }
}

TEST(SettingsModel, DefaultsFillWhatIsMissing) {
  auto read = read_settings_text(R"({
    "terminal": {"defaultShell": "bash", "fontFamily": "mono", "fontSize": 12, "scrollback": 5000},
    "terminalCommands": [{"command": "ls", "count": 2, "lastUsed": -1, "cwd": "/tmp"}],
    "hooks": {"onAppStart": {"enabled": true, "mode": "sequentialNoStop", "scripts": [{"id": "a", "script": "1"}]}},
    "runCommandsByProject": {"d:\\b": [], "C:\\a": [{"id": "1", "title": "t", "command": "c", "cwd": null}],
                             "D:\\a": [], "d:\\b": [{"id": "2", "title": "t", "command": "c", "cwd": "/w"}]}
  })");
  ASSERT_TRUE(read.ok()) << read.error();
  const AppSettings& s = read.value();
  EXPECT_EQ(s.terminal.default_shell, "bash");
  EXPECT_EQ(s.editor.font_size, 14u);
  EXPECT_EQ(s.ui.show_minimap, false);
  EXPECT_EQ(s.skipped_version, "");
  EXPECT_EQ(s.terminal_commands.at(0).pinned, false);
  EXPECT_EQ(s.terminal_commands.at(0).last_used, -1);
  ASSERT_EQ(s.hooks.on_app_start.scripts.size(), 1u);
  EXPECT_EQ(s.hooks.on_app_start.scripts[0].name, "");
  EXPECT_TRUE(s.hooks.on_app_start.scripts[0].enabled);
  EXPECT_EQ(s.hooks.on_app_start.mode, HookExecMode::SequentialNoStop);
  EXPECT_FALSE(s.hooks.on_open_folder.enabled);
  EXPECT_EQ(s.hooks.on_open_folder.mode, HookExecMode::Parallel);
  ASSERT_EQ(s.run_commands_by_project.size(), 3u);
  EXPECT_EQ(s.run_commands_by_project.at("d:\\b").size(), 1u);  // the later list of a key given twice
  EXPECT_FALSE(s.run_commands_by_project.at("C:\\a")[0].cwd.has_value());
  EXPECT_TRUE(s.trusted_repositories.empty());  // files written before the list keep loading: nothing trusted

  Json written = to_json(s);
  EXPECT_FALSE(written["terminal"].contains("scrollback"));
  EXPECT_EQ(written["terminalCommands"][0]["lastUsed"], -1);
  std::vector<std::string> keys;
  for (auto it = written["runCommandsByProject"].begin(); it != written["runCommandsByProject"].end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"C:\\a", "D:\\a", "d:\\b"}));
  EXPECT_TRUE(written["runCommandsByProject"]["C:\\a"][0]["cwd"].is_null());
  EXPECT_EQ(written["runCommandsByProject"]["d:\\b"][0]["cwd"], "/w");

  // What was written reads back to the same record.
  auto again = read_settings_text(to_pretty_text(written));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(to_json(again.value()), written);
}

TEST(SettingsModel, ErrorsSayWhereReadingStopped) {
  auto read = read_settings_text("{\n  \"ui\": {\n    \"theme\": 5\n  }\n}");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "invalid type: integer `5`, expected a string at line 3 column 14");
}

TEST(SettingsModel, WritesTheFileLayout) {
  const char* expected = R"({
  "editor": {
    "fontFamily": "Consolas, 'Courier New', monospace",
    "fontSize": 14,
    "tabSize": 4,
    "insertSpaces": true,
    "autoSaveInterval": 60,
    "autoSaveOnBlur": true,
    "largeFileThresholdMb": 5
  },
  "ui": {
    "theme": "light",
    "language": "zh-CN",
    "sidebarWidth": 260,
    "terminalHeight": 240,
    "showLineNumbers": true,
    "showMinimap": false
  },
  "terminal": {
    "defaultShell": "cmd.exe",
    "fontFamily": "Consolas, 'Courier New', monospace",
    "fontSize": 13
  },
  "shortcuts": [],
  "recentWorkspaces": [],
  "skippedVersion": "",
  "terminalCommands": [],
  "commandFilterList": [],
  "hooks": {
    "onAppStart": {
      "enabled": false,
      "mode": "parallel",
      "scripts": []
    },
    "onOpenFolder": {
      "enabled": false,
      "mode": "parallel",
      "scripts": []
    }
  },
  "runCommandsByProject": {},
  "environment": {
    "envVars": []
  },
  "trustedRepositories": []
})";
  EXPECT_EQ(to_pretty_text(to_json(default_settings())), expected);

  AppSettings s;
  s.recent_workspaces = {"/home/ü/项目", "tab\there \"q\""};
  EXPECT_NE(to_pretty_text(to_json(s))
                .find("\"recentWorkspaces\": [\n    \"/home/ü/项目\",\n    \"tab\\there \\\"q\\\"\"\n  ],"),
            std::string::npos);
}

// settings.json as the last release wrote it, every member away from its default. A member
// added after a release must read with its default from the files that release wrote (as
// `trustedRepositories` does from the release before it); one read as required would make every
// such file unreadable, and the start would move it aside and use the defaults.
const char* const kWrittenByTheLastRelease = R"json({
  "editor": {"fontFamily": "Fira Code", "fontSize": 15, "tabSize": 2, "insertSpaces": false,
             "autoSaveInterval": 30, "autoSaveOnBlur": false, "largeFileThresholdMb": 12},
  "ui": {"theme": "dark", "language": "en-US", "sidebarWidth": 300, "terminalHeight": 200,
         "showLineNumbers": false, "showMinimap": true},
  "terminal": {"defaultShell": "/bin/zsh", "fontFamily": "Hack", "fontSize": 12},
  "shortcuts": [{"id": "save", "keys": "Ctrl+S"}],
  "recentWorkspaces": ["/home/u/proj", "/home/u/other"],
  "skippedVersion": "1.4.0",
  "terminalCommands": [{"command": "make", "count": 3, "lastUsed": -1, "cwd": "/home/u/proj", "pinned": true}],
  "commandFilterList": ["ls"],
  "hooks": {"onAppStart": {"enabled": true, "mode": "sequential",
                           "scripts": [{"id": "h1", "name": "hello", "enabled": false, "script": "print(1)"}]},
            "onOpenFolder": {"enabled": true, "mode": "sequentialNoStop", "scripts": []}},
  "runCommandsByProject": {"/home/u/proj": [{"id": "run:1:abcdef", "title": "Build", "command": "make", "cwd": null},
                                            {"id": "run:2:ghijkl", "title": "Test", "command": "make test", "cwd": "sub"}]},
  "environment": {"envVars": [{"id": "env:1:a", "key": "K", "value": "V"}]},
  "trustedRepositories": ["/home/u/proj"]
})json";

TEST(SettingsModel, FilesWrittenByEarlierReleasesReadWithEveryValueKept) {
  const Json last = Json::parse(kWrittenByTheLastRelease);
  Json before = last;
  before.erase("trustedRepositories");  // added after the release before
  struct Case {
    const char* release;
    Json written;
    Json expected;
  };
  Json expected_before = last;
  expected_before["trustedRepositories"] = Json::array();
  const std::vector<Case> cases = {{"the last release", last, last}, {"the release before", before, expected_before}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    auto read = read_settings_text(c.written.dump(2));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(to_json(read.value()), c.expected);
    // And what this version writes reads back the same.
    auto again = read_settings_text(to_pretty_text(to_json(read.value())));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(to_json(again.value()), c.expected);
  }
}

}  // namespace
}  // namespace velto
