// The dispatcher and the strict argument decoder, seen from a caller: which calls are rejected
// and with which text, and which are answered.
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include "call_helpers.hpp"
#include "ipc/envelope.hpp"

namespace velto::testing {
namespace {

struct RejectionCase {
  const char* what;
  std::string command;
  std::string payload;  // JSON text, or "bytes:" followed by raw bytes
  std::string rejection;
};

TEST(Dispatcher, RejectsFaultyCallsWithFixedTexts) {
  IsolatedHome home;
  TestApp app;
  const std::vector<RejectionCase> cases = {
      {"upper case name", "PING", R"({"message":"hi"})", "Command PING not found"},
      {"mixed case name", "Ping", R"({"message":"hi"})", "Command Ping not found"},
      {"trailing blank", "ping ", R"({"message":"hi"})", "Command ping  not found"},
      {"prefix of a name", "git_ad", R"({"args":{}})", "Command git_ad not found"},
      {"ping message under args", "ping", R"({"args":{"message":"hi"}})",
       "invalid args `message` for command `ping`: command ping missing required key message"},
      {"ping message not text", "ping", R"({"message":5})",
       "invalid args `message` for command `ping`: invalid type: integer `5`, expected a string"},
      {"no args member", "add_recent_workspace", R"({})",
       "invalid args `args` for command `add_recent_workspace`: command add_recent_workspace missing required key "
       "args"},
      {"missing field", "add_recent_workspace", R"({"args":{"folder":"/a"}})",
       "invalid args `args` for command `add_recent_workspace`: missing field `path`"},
      {"member given twice", "add_recent_workspace", R"({"args":{"path":"/a","path":"/b"}})",
       "invalid args `args` for command `add_recent_workspace`: duplicate field `path`"},
      {"args given twice", "remove_recent_file", R"({"args":{"path":"/a"},"args":{"path":"/b"}})",
       "invalid args `args` for command `remove_recent_file`: duplicate field `args`"},
      {"array with too many elements", "remove_recent_workspace", R"({"args":["/a","/b"]})",
       "invalid args `args` for command `remove_recent_workspace`: invalid length 2, expected fewer elements in "
       "array"},
      {"array missing a required element", "add_recent_file", R"({"args":["/a/x.txt","x.txt"]})",
       "invalid args `args` for command `add_recent_file`: invalid length 2, expected struct AddRecentFileArgs with "
       "5 elements"},
      {"array of one missing its element", "remove_recent_file", R"({"args":[]})",
       "invalid args `args` for command `remove_recent_file`: invalid length 0, expected struct RemoveRecentFileArgs "
       "with 1 element"},
      {"record of another type", "log_frontend", R"({"args":"INFO"})",
       "invalid args `args` for command `log_frontend`: invalid type: string \"INFO\", expected struct "
       "LogFrontendArgs"},
      {"bytes payload", "add_recent_workspace", "bytes:/a",
       "invalid args `args` for command `add_recent_workspace`: command add_recent_workspace expected a value for "
       "key args but the IPC call used a bytes payload"},
      {"get_logs limit null", "get_logs", R"({"args":{"limit":null}})",
       "invalid args `args` for command `get_logs`: invalid type: null, expected u64"},
      {"get_recent_files negative limit", "get_recent_files", R"({"args":{"limit":-1}})",
       "invalid args `args` for command `get_recent_files`: invalid value: integer `-1`, expected u64"},
      {"get_recent_files fractional limit", "get_recent_files", R"({"args":{"limit":2.5}})",
       "invalid args `args` for command `get_recent_files`: invalid type: floating point `2.5`, expected u64"},
      {"add_recent_file workspace null", "add_recent_file", R"({"args":{"path":"/a","name":"a","workspace":null}})",
       "invalid args `args` for command `add_recent_file`: invalid type: null, expected a string"},
      {"add_recent_file without workspace", "add_recent_file", R"({"args":{"path":"/a","name":"a"}})",
       "invalid args `args` for command `add_recent_file`: missing field `workspace`"},
      {"skippedVersion a number", "update_settings", R"({"args":{"skippedVersion":5}})",
       "invalid args `args` for command `update_settings`: invalid type: integer `5`, expected a string"},
      {"commandFilterList of numbers", "update_settings", R"({"args":{"commandFilterList":[1]}})",
       "invalid args `args` for command `update_settings`: invalid type: integer `1`, expected a string"},
      {"trustedRepositories a text", "update_settings", R"({"args":{"trustedRepositories":"/r"}})",
       "invalid args `args` for command `update_settings`: invalid type: string \"/r\", expected a sequence"},
      {"log_frontend without message", "log_frontend", R"({"args":{"level":"INFO"}})",
       "invalid args `args` for command `log_frontend`: missing field `message`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply reply = c.payload.rfind("bytes:", 0) == 0
                      ? call_payload(app, c.command, Payload::bytes_payload(c.payload.substr(6)))
                      : call_text(app, c.command, c.payload);
    EXPECT_FALSE(reply.resolved) << reply.body;
    EXPECT_EQ(reply.body, c.rejection);
  }
  // Nothing ran: no settings were written and the recent lists stay empty.
  EXPECT_FALSE(std::filesystem::exists(home.data_folder() / "settings.json"));
  EXPECT_EQ(data_of(call_text(app, "get_recent_workspaces", "{}")), Json::array());
}

TEST(Dispatcher, AnswersWellFormedCalls) {
  IsolatedHome home;
  TestApp app;
  struct Case {
    const char* what;
    std::string command, payload;
    Json data;
  };
  const std::vector<Case> cases = {
      {"ping runs as a task", "ping", R"({"message":"hi"})", "pong: hi"},
      {"ping with an empty message", "ping", R"({"message":""})", "pong: "},
      {"ping ignores args", "ping", R"({"message":"x","args":{"message":"y"}})", "pong: x"},
      {"no-argument command without payload", "get_recent_workspaces", "{}", Json::array()},
      {"no-argument command ignores args", "clear_recent_files", R"({"args":5})", true},
      {"unknown keys are ignored", "remove_recent_file", R"({"args":{"path":"/a","extra":[1,{"x":2}]}})", true},
      {"duplicate of an unknown key is harmless", "remove_recent_file", R"({"args":{"path":"/a","x":1,"x":2}})", true},
      {"array form by position", "log_frontend", R"({"args":["warn","from array"]})", true},
      {"optional member null counts as absent", "get_recent_files", R"({"args":{"workspace":null}})", Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(data_of(call_text(app, c.command, c.payload)), c.data);
  }
}

TEST(Dispatcher, MatchesOnlyExactNamesOfBuiltModules) {
  for (const char* name : {"ping", "get_settings", "get_logs", "add_recent_file", "get_system_info"})
    EXPECT_NE(find_command(name), nullptr) << name;
  for (const char* name : {"", "pin", "PING", "ping\n", "get_settings_", "a_name_far_longer_than_any_command_name"})
    EXPECT_EQ(find_command(name), nullptr) << name;
  EXPECT_EQ(find_command("ping")->mode, Mode::Task);
  EXPECT_EQ(find_command("get_settings")->mode, Mode::Sync);
}

TEST(Envelope, WritesCompactMembersInOrder) {
  EXPECT_EQ(success_response(""), R"({"ok":true,"data":""})");
  EXPECT_EQ(success_response(Json::array()), R"({"ok":true,"data":[]})");
  EXPECT_EQ(error_response("X_Y", "say \"hi\"\\\n"),
            R"({"ok":false,"error":{"code":"X_Y","message":"say \"hi\"\\\n"}})");
  EXPECT_EQ(error_response(AppError::not_found("a.txt")),
            R"({"ok":false,"error":{"code":"NOT_FOUND","message":"Not found: a.txt","key":"NOT_FOUND",)"
            R"("params":{"detail":"a.txt"}}})");
  AppError io = AppError::io(ENOENT);
  EXPECT_EQ(io.code(), "IO_ERROR");
  EXPECT_EQ(io.display(), "IO error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velto::testing
