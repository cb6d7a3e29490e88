// The keys the native half words its failures by, against the list the page checks its message
// tables with, and the envelope that carries them.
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

TEST(ErrorKeys, ThePagesListHoldsEveryKeyWithItsParameters) {
  std::ifstream in(VELTO_TEST_SOURCE_DIR "/web/i18n/nativeErrors.json");
  ASSERT_TRUE(in) << "web/i18n/nativeErrors.json is missing";
  std::stringstream text;
  text << in.rdbuf();
  Json expected = catalog_as_json();
  EXPECT_EQ(Json::parse(text.str()), expected) << "write web/i18n/nativeErrors.json as:\n" << expected.dump(2);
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

}  // namespace
}  // namespace velto
