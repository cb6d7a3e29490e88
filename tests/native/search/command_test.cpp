#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "test_support.hpp"

namespace velto {
namespace {
using testing::TempDir;
using testing::TestApp;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void expect_lines(const std::string& captured, const std::vector<std::string>& patterns) {
  auto lines = lines_of(captured);
  ASSERT_EQ(lines.size(), patterns.size()) << captured;
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i] << "\n  vs " << patterns[i];
}

const std::string kElapsed = "[0-9]+(\\.[0-9]+)?(s|ms|\xc2\xb5s|ns)";

TEST(SearchCommands, AnswersAndProgressLines) {
  TempDir dir;
  dir.write("a.txt", "say foo\n");
  TestApp app;

  ::testing::internal::CaptureStderr();
  Json found = app.invoke("search_files", {{"path", dir.path().string()},
                                           {"query", "FOO"},
                                           {"wholeWord", true},
                                           {"maxResults", 5},
                                           {"excludedPaths", {"/x\\y", "a\"b"}},
                                           {"fileExtension", "txt"}});
  std::string search_log = ::testing::internal::GetCapturedStderr();
  const std::string file = dir.path().string() + "/a.txt";
  EXPECT_EQ(found.dump(), Json({{"ok", true},
                                {"data",
                                 {{"matches",
                                   {{{"file_path", file},
                                     {"line", 1},
                                     {"column", 5},
                                     {"text", "say foo"},
                                     {"match_start", 4},
                                     {"match_end", 7}}}},
                                  {"total_count", 1},
                                  {"file_count", 1},
                                  {"truncated", false},
                                  {"incomplete", Json::array()}}}})
                              .dump());
  expect_lines(search_log, {
                               "\\[Search\\] start: pattern='\\(\\?i\\)\\(\\?<!\\\\w\\)\\(\\?:FOO\\)\\(\\?!\\\\w\\)', "
                               "regex=false, case=false, "
                               "whole=true, max=5",
                               "\\[Search\\] excluded_paths: \\[\"/x\\\\\\\\y\", \"a\\\\\"b\"\\]",
                               "\\[Search\\] file_extension raw: 'txt'",
                               "\\[Search\\] file collection: 1 files in " + kElapsed,
                               "\\[Search\\] done: 1 matches in 1 files, truncated=false, elapsed=" + kElapsed,
                           });

  ::testing::internal::CaptureStderr();
  Json in_file = app.invoke("search_in_file", {{"path", file}, {"query", "FOO"}, {"caseSensitive", true}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(in_file.dump(), R"({"ok":true,"data":{"matches":[],"incomplete":[]}})");

  ::testing::internal::CaptureStderr();
  Json counted = app.invoke("count_replacements", {{"path", dir.path().string()}, {"query", "foo"}});
  std::string count_log = ::testing::internal::GetCapturedStderr();
  // The stamp tells the version counted from any later one; the page hands it back unread.
  const Json stamp = counted["data"]["files"][0]["stamp"];
  EXPECT_TRUE(std::regex_match(stamp.get<std::string>(), std::regex("[0-9]+:[0-9]+:8:[0-9]+\\.[0-9]+:[0-9]+\\.[0-9]+")))
      << stamp;
  EXPECT_EQ(counted.dump(), Json({{"ok", true},
                                  {"data",
                                   {{"replaced_count", 1},
                                    {"file_count", 1},
                                    {"failed", Json::array()},
                                    {"skipped", Json::array()},
                                    {"files", {{{"path", file}, {"count", 1}, {"stamp", stamp}}}},
                                    {"changed_since_count", Json::array()}}}})
                                .dump());
  expect_lines(count_log, {
                              "\\[Search\\] count start: pattern='\\(\\?i\\)foo', replacement=\"\", target files=1",
                              "\\[Search\\] count done: 1 replacements in 1 files, 0 failed, 0 left unchanged",
                          });
  EXPECT_EQ(testing::read_text(file), "say foo\n");

  ::testing::internal::CaptureStderr();
  Json replaced = app.invoke("replace_in_files", {{"path", dir.path().string()},
                                                  {"query", "foo"},
                                                  {"replacement", "a\"b\n"},
                                                  {"countedFiles", {{{"path", file}, {"stamp", stamp}}}}});
  std::string replace_log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(replaced["data"]["replaced_count"], 1) << replaced.dump();
  EXPECT_EQ(replaced["data"]["files"][0]["path"], file);
  EXPECT_EQ(replaced["data"]["changed_since_count"], Json::array());
  expect_lines(replace_log, {
                                "\\[Search\\] replace start: pattern='\\(\\?i\\)foo', replacement=\"a\\\\\"b\\\\n\", "
                                "target files=1",
                                "\\[Search\\] replace done: 1 replacements in 1 files, 0 failed, 0 left unchanged",
                            });
  EXPECT_EQ(testing::read_text(file), "say a\"b\n\n");
}

TEST(SearchCommands, FailuresAndRejections) {
  TempDir dir;
  TestApp app;
  const std::string missing = dir.path().string() + "/nope";
  struct Case {
    std::string command;
    Json args;
    bool resolved;
    std::string body;  // the envelope, or the start of the rejection text
  };
  const std::vector<Case> cases = {
      {"search_files",
       {{"path", missing}, {"query", "x"}},
       true,
       R"({"ok":false,"error":{"code":"NOT_FOUND","message":"Not found: )" + missing +
           R"(","key":"NOT_FOUND","params":{"detail":")" + missing + R"("}}})"},
      {"search_in_file",
       {{"path", missing}, {"query", "x"}},
       true,
       R"({"ok":false,"error":{"code":"NOT_FOUND","message":"Not found: )" + missing +
           R"(","key":"NOT_FOUND","params":{"detail":")" + missing + R"("}}})"},
      {"replace_in_files",
       {{"path", dir.path().string()}, {"query", "x"}, {"replacement", std::string("\0", 1)}},
       true,
       R"({"ok":false,"error":{"code":"INVALID_ARGUMENT","message":"Invalid argument: the replacement text cannot hold )"
       R"(a null character","key":"REPLACEMENT_HAS_NUL","params":{}}})"},
      {"search_files",
       {{"path", dir.path().string()}},
       false,
       "invalid args `args` for command `search_files`: missing field `query`"},
      {"search_in_file", "text", false,
       "invalid args `args` for command `search_in_file`: invalid type: string \"text\", expected struct "
       "SearchInFileArgs"},
      {"replace_in_files",
       {{"path", "x"}, {"query", "x"}, {"replacement", "y"}, {"fileExtension", nullptr}},
       false,
       "invalid args `args` for command `replace_in_files`: invalid type: null, expected a string"},
      {"search_files",
       {{"path", "x"}, {"query", "x"}, {"maxResults", -1}},
       false,
       "invalid args `args` for command `search_files`: invalid value: integer `-1`"},
  };
  for (const auto& c : cases) {
    Reply r = app.call(c.command, Json{{"args", c.args}});
    EXPECT_EQ(r.resolved, c.resolved) << c.command << " " << r.body;
    if (c.resolved)
      EXPECT_EQ(r.body, c.body);
    else
      EXPECT_EQ(r.body.rfind(c.body, 0), 0u) << r.body;
  }

  Json bad = app.invoke("search_in_file", {{"path", dir.path().string()}, {"query", "a)"}, {"regex", true}});
  EXPECT_EQ(bad["error"]["code"], "INVALID_ARGUMENT");
  EXPECT_EQ(bad["error"]["message"], "Invalid argument: Invalid regex: unmatched closing parenthesis");
}

// What the page reads: the file that stopped at the engine's limit, by path and reason, in both answers.
TEST(SearchCommands, AnswersNameTheFileThatStoppedAtALimit) {
  TempDir dir;
  dir.write("a.txt", std::string(40, 'x') + "!y\nxxy\n");
  dir.write("b.txt", "xxy\n");
  TestApp app;
  const std::string a = dir.path().string() + "/a.txt";
  const Json query = {{"query", "(x+x+)+y"}, {"regex", true}};
  Json args = query;
  args["path"] = dir.path().string();
  Json found = app.invoke("search_files", args);
  ASSERT_TRUE(found["ok"].get<bool>()) << found.dump();
  EXPECT_EQ(found["data"]["total_count"], 1);
  EXPECT_EQ(found["data"]["truncated"], false);
  ASSERT_EQ(found["data"]["incomplete"].size(), 1u) << found.dump();
  EXPECT_EQ(found["data"]["incomplete"][0]["path"], a);
  const Json why = found["data"]["incomplete"][0]["error"];
  EXPECT_FALSE(why.get<std::string>().empty());

  args["path"] = a;
  Json in_file = app.invoke("search_in_file", args);
  EXPECT_EQ(in_file["data"], Json({{"matches", Json::array()}, {"incomplete", {{{"path", a}, {"error", why}}}}}));

  args["path"] = dir.path().string();
  Json counted = app.invoke("count_replacements", args);
  EXPECT_EQ(counted["data"]["failed"], found["data"]["incomplete"]);
}

}  // namespace
}  // namespace velto
