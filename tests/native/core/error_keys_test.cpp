// The keys the native half words its failures by, against the list the page checks its message
// tables with (written by velto-gen-ts), and the envelope that carries them.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "ipc/envelope.hpp"
#include "ipc/fault.hpp"
#include "ipc/json.hpp"

namespace velto {
namespace {

Json catalog_as_json() {
  Json listed = Json::object();
  for (const ErrorKey& key : error_catalog()) listed[std::string(key.key)] = error_key_params(key);
  return listed;
}

// The page's list is made by the build from the catalog; this catches a committed file left behind.
TEST(ErrorKeys, ThePagesListHoldsEveryKeyWithItsParameters) {
  std::ifstream in(VELTO_TEST_SOURCE_DIR "/web/ipc/commands.generated.ts");
  ASSERT_TRUE(in) << "web/ipc/commands.generated.ts is missing";
  std::stringstream text;
  text << in.rdbuf();
  const std::string marker = "export const nativeErrorParams = ";
  const std::size_t at = text.str().find(marker);
  ASSERT_NE(at, std::string::npos) << "the page's client names no failure keys: build again to rewrite it";
  EXPECT_EQ(Json::parse(text.str().substr(at + marker.size())), catalog_as_json())
      << "web/ipc/commands.generated.ts is not what the catalog makes: build again to rewrite it";
}

TEST(ErrorKeys, AreDistinctCapitalNames) {
  std::set<std::string_view> seen;
  const std::regex form("[A-Z][A-Z0-9_]*");
  for (const ErrorKey& key : error_catalog()) {
    EXPECT_TRUE(seen.insert(key.key).second) << key.key;
    EXPECT_TRUE(std::regex_match(std::string(key.key), form)) << key.key;
  }
}

TEST(ErrorKeys, CrossWithTheirParametersBesideTheLogsMessage) {
  Fault fault(errors::GitTimedOut, {{"command", "commit"}, {"seconds", "2.5"}});
  EXPECT_EQ(
      fault_response("GIT_ERROR", fault),
      R"({"ok":false,"error":{"code":"GIT_ERROR","message":"git commit did not finish within 2.5 s and was ended",)"
      R"("key":"GIT_TIMED_OUT","params":{"command":"commit","seconds":"2.5"}}})");
  // Someone else's text crosses as it is, in the envelope's first form.
  EXPECT_EQ(fault_response("GIT_ERROR", Fault("fatal: bad revision")),
            R"({"ok":false,"error":{"code":"GIT_ERROR","message":"fatal: bad revision"}})");
  AppError invalid = AppError::keyed(AppError::Kind::InvalidArgument, errors::ReplacementHasNul);
  EXPECT_EQ(
      error_response(invalid),
      R"({"ok":false,"error":{"code":"INVALID_ARGUMENT","message":"Invalid argument: the replacement text cannot )"
      R"(hold a null character","key":"REPLACEMENT_HAS_NUL","params":{}}})");
}

// A failure with no key of its own crosses under its kind's key, its message the text it always was.
TEST(ErrorKeys, AFailureWithoutAKeyCrossesUnderItsKind) {
  using Kind = AppError::Kind;
  const struct {
    Kind kind;
    const char* code;
    const char* message;
  } cases[] = {
      {Kind::Io, "IO_ERROR", "IO error: No space left on device (os error 28)"},
      {Kind::Json, "JSON_ERROR", "JSON error: No space left on device (os error 28)"},
      {Kind::NotFound, "NOT_FOUND", "Not found: No space left on device (os error 28)"},
      {Kind::InvalidArgument, "INVALID_ARGUMENT", "Invalid argument: No space left on device (os error 28)"},
      {Kind::FileTooLarge, "FILE_TOO_LARGE", "File too large: No space left on device (os error 28)"},
      {Kind::Terminal, "TERMINAL_ERROR", "Terminal error: No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    AppError error{c.kind, os_error_text(28)};
    Json expected = {{"ok", false},
                     {"error",
                      {{"code", c.code},
                       {"message", c.message},
                       {"key", c.code},
                       {"params", {{"detail", "No space left on device (os error 28)"}}}}}};
    EXPECT_EQ(Json::parse(error_response(error)), expected) << c.code;
    EXPECT_EQ(error.display(), c.message);
  }
}

}  // namespace
}  // namespace velto
