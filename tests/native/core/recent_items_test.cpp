// Recent workspaces (kept in the settings) and recent files (in memory only).
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>

#include "app/startup.hpp"
#include "call_helpers.hpp"
#include "core/settings.hpp"

namespace velto::testing {
namespace {
namespace fs = std::filesystem;

// Sends sequences of commands to a test app and checks the recent workspaces and files it then
// answers. The table-driven test starts each case with a new home folder and app, runs the steps
// in order, sends one query and hands the answer to the case's own check. The later tests look
// past the answers: at what reaches the data folder, and at what start-up loads into the state
// from a recent.json written beforehand.
struct Step {
  std::string command;
  Json args;
};

struct RecentCase {
  const char* what;
  std::vector<Step> steps;
  Step query;
  std::function<void(const Json&)> check;
};

Step workspace(const std::string& path) { return {"add_recent_workspace", Json{{"path", path}}}; }
// A null cursor value leaves its key out of the arguments altogether. The keys go in as cursorLine
// and cursorColumn, while the answers carry cursor_line and cursor_column.
Step closed(const std::string& path, const std::string& ws, Json line = nullptr, Json column = nullptr) {
  Json args{{"path", path}, {"name", fs::path(path).filename().string()}, {"workspace", ws}};
  if (!line.is_null()) args["cursorLine"] = line;
  if (!column.is_null()) args["cursorColumn"] = column;
  return {"add_recent_file", args};
}
// Keeps the order of the answer, so comparing the result checks the order as well as the members.
std::vector<std::string> paths_of(const Json& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f["path"]);
  return out;
}
Step list_workspaces() { return {"get_recent_workspaces", Json::object()}; }
// Without arguments neither a limit nor a workspace is sent, which leaves both to the command's
// defaults.
Step list_files(Json args = Json::object()) { return {"get_recent_files", std::move(args)}; }

TEST(RecentItems, EdgeCases) {
  // Two of the lists are one longer than what is kept: 21 for the 20 workspaces, 51 for the 50
  // files.
  std::vector<Step> twenty_one, fifty_one, thirty;
  for (int i = 0; i < 21; ++i) twenty_one.push_back(workspace("/w" + std::to_string(i)));
  for (int i = 0; i < 51; ++i) fifty_one.push_back(closed("/f" + std::to_string(i), "/w"));
  // Odd numbers belong to "/w" and even ones to no folder, so thirty files split into 15 and 15.
  for (int i = 0; i < 30; ++i) thirty.push_back(closed("/f" + std::to_string(i), i % 2 ? "/w" : ""));

  const std::vector<RecentCase> cases = {
      {"same folder twice moves it to the front",
       {workspace("/a"), workspace("/b"), workspace("/a")},
       list_workspaces(),
       [](const Json& d) {
         // The list goes from /a to /b, /a and then to /a, /b: the repeated folder is moved, not
         // added a second time.
         EXPECT_EQ(d, Json::array({"/a", "/b"}));
       }},
      {"blanks are trimmed when adding only",
       {workspace(" \t/a\u3000 "), {"remove_recent_workspace", Json{{"path", " /a "}}}},
       list_workspaces(),
       [](const Json& d) { EXPECT_EQ(d, Json::array({"/a"})); }},
      {"removing the trimmed path removes it",
       {workspace(" /a "), {"remove_recent_workspace", Json{{"path", "/a"}}}},
       list_workspaces(),
       [](const Json& d) { EXPECT_EQ(d, Json::array()); }},
      {"a path of blanks changes nothing",
       {workspace("/a"), workspace("  \n ")},
       list_workspaces(),
       [](const Json& d) { EXPECT_EQ(d, Json::array({"/a"})); }},
      {"case and trailing separators make separate entries",
       {workspace("/A"), workspace("/a"), workspace("/a/")},
       list_workspaces(),
       [](const Json& d) {
         EXPECT_EQ(d, Json::array({"/a/", "/a", "/A"}));
       }},
      {"a 21st folder drops the oldest", twenty_one, list_workspaces(),
       [](const Json& d) {
         // A failed ASSERT returns from this lambda only, so front() and back() are not reached on
         // a list of the wrong size and the remaining cases still run.
         ASSERT_EQ(d.size(), 20u);
         EXPECT_EQ(d.front(), "/w20");
         // /w0 was added first and is the one dropped, which leaves /w1 as the oldest.
         EXPECT_EQ(d.back(), "/w1");
       }},
      {"removing an absent folder answers the list",
       {workspace("/a"), {"remove_recent_workspace", Json{{"path", "/zz"}}}},
       list_workspaces(),
       [](const Json& d) { EXPECT_EQ(d, Json::array({"/a"})); }},
      {"at most 20 files of every workspace, newest first", thirty, list_files(),
       [](const Json& d) {
         // With no limit given, 20 of the 30 files are answered, starting from the last one
         // closed.
         ASSERT_EQ(d.size(), 20u);
         EXPECT_EQ(d[0]["path"], "/f29");
       }},
      {"limit 0 answers nothing", thirty, list_files(Json{{"limit", 0}}),
       [](const Json& d) { EXPECT_EQ(d, Json::array()); }},
      {"workspace \"\" answers files closed without a folder", thirty,
       list_files(Json{{"workspace", ""}, {"limit", 100}}),
       [](const Json& d) {
         // The limit of 100 is above the 30 files, so the count of 15 comes from the workspace
         // filter alone. An empty workspace filters; a missing one does not.
         ASSERT_EQ(d.size(), 15u);
         for (const auto& f : d) EXPECT_EQ(f["workspace"], "");
       }},
      {"closing a file again moves it with its new cursor",
       {closed("/a.txt", "/w", 1, 1), closed("/b.txt", "/w"), closed("/a.txt", "/w", 7, 3)},
       list_files(),
       [](const Json& d) {
         // Two paths after three closes show that the second close of /a.txt replaced its first
         // record, cursor included.
         EXPECT_EQ(paths_of(d), (std::vector<std::string>{"/a.txt", "/b.txt"}));
         EXPECT_EQ(d[0]["cursor_line"], 7);
         EXPECT_EQ(d[0]["cursor_column"], 3);
         EXPECT_TRUE(d[1]["cursor_line"].is_null());
       }},
      {"the 51st file drops the oldest", fifty_one, list_files(Json{{"limit", 100}}),
       [](const Json& d) {
         // Asking for 100 makes the 50 the number kept, not the default size of an answer.
         ASSERT_EQ(d.size(), 50u);
         EXPECT_EQ(d.back()["path"], "/f1");
       }},
      {"snake-case cursor keys are not the record's",
       {{"add_recent_file", Json{{"path", "/s"}, {"name", "s"}, {"workspace", ""}, {"cursor_line", 4}}}},
       list_files(),
       [](const Json& d) { EXPECT_TRUE(d[0]["cursor_line"].is_null()); }},
      {"remove and clear answer true on an empty list",
       {{"remove_recent_file", Json{{"path", "/none"}}}, {"clear_recent_files", Json::object()}},
       list_files(),
       [](const Json& d) { EXPECT_EQ(d, Json::array()); }},
      {"remove drops only that path",
       {closed("/a", ""), closed("/b", ""), {"remove_recent_file", Json{{"path", "/a"}}}},
       list_files(),
       [](const Json& d) { EXPECT_EQ(paths_of(d), std::vector<std::string>{"/b"}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the app, the home is in place when the app is built and outlives it, since
    // locals are destroyed in reverse order.
    IsolatedHome home;
    TestApp app;
    // The arguments travel under an "args" key: workspace("/a") is sent as {"args":{"path":"/a"}}.
    for (const auto& step : c.steps) data_of(call_text(app, step.command, Json{{"args", step.args}}.dump()));
    c.check(data_of(call_text(app, c.query.command, Json{{"args", c.query.args}}.dump())));
  }
}

TEST(RecentItems, WorkspacesAreSavedFilesAreNot) {
  IsolatedHome home;
  TestApp app;
  call_text(app, "add_recent_workspace", R"({"args":{"path":"   "}})");
  EXPECT_FALSE(fs::exists(home.data_folder() / "settings.json"));  // nothing to save
  call_text(app, "add_recent_file", R"({"args":{"path":"/f","name":"f","workspace":"","cursorLine":2}})");
  // Must come before the next command, whose save creates the data folder.
  EXPECT_FALSE(fs::exists(home.data_folder()));
  call_text(app, "add_recent_workspace", R"({"args":{"path":"/w"}})");
  // Read back from the disk, not asked of the app, so this proves the save itself.
  auto saved = read_settings_text(read_text(home.data_folder() / "settings.json"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->recent_workspaces, std::vector<std::string>{"/w"});
  EXPECT_FALSE(fs::exists(home.data_folder() / "recent.json"));  // nothing writes it
}

TEST(RecentItems, StartUpLoadsRecentJsonWhole) {
  struct Case {
    const char* what;
    std::string content;
    std::size_t loaded;
  };
  // Sixty is above the 50 that adding a file keeps, so the test can tell loading from trimming.
  std::string sixty = "[";
  for (int i = 0; i < 60; ++i)
    sixty += (i ? "," : "") + Json{{"path", "/f" + std::to_string(i)},
                                   {"name", "f"},
                                   {"workspace", ""},
                                   {"closed_at", 1},
                                   {"cursor_line", nullptr}}
                                  .dump();
  sixty += "]";
  const std::vector<Case> cases = {
      {"sixty entries, all kept", sixty, 60},
      {"an object instead of an array", R"({"path":"/a"})", 0},
      {"array form with all six values", R"([["/a","a","",5,null,3]])", 1},
      {"array form with five values", R"([["/a","a","",5,null]])", 0},
      {"an entry without closed_at", R"([{"path":"/a","name":"a","workspace":""}])", 0},
      {"not UTF-8", "[\"\xff\"]", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IsolatedHome home;
    fs::create_directories(home.data_folder());
    std::ofstream(home.data_folder() / "recent.json", std::ios::binary) << c.content;
    TestApp app;
    setup(app.handle());
    // The guard from lock() is a temporary that ends with this statement, before the command below
    // runs.
    EXPECT_EQ(app.state()->lock()->recent_files.size(), c.loaded);
    if (c.loaded == 60) {
      call_text(app, "add_recent_file", R"({"args":{"path":"/new","name":"n","workspace":""}})");
      // The first add cuts the list from 61 to 50 at once.
      EXPECT_EQ(app.state()->lock()->recent_files.size(), 50u);
    }
  }
}

// Start-up read recent.json in time quadratic in its entries (each record's end made the reader
// walk every entry before it): 100,000 took 3.7 s, 1,000,000 more than ten minutes. Now linear;
// `make bench` has the figure, the bound here only says "not quadratic".
TEST(RecentItems, StartUpReadsAHugeRecentJsonInLinearTime) {
  // By the figures above, twice 100,000 entries would cost a quadratic reader four times 3.7 s,
  // about 15 s.
  constexpr int kEntries = 200000;
  std::string text = "[";
  for (int i = 0; i < kEntries; ++i)
    text += (i ? ",\n  " : "\n  ") + std::string(R"({"path":"/home/user/project/src/file)") + std::to_string(i) +
            R"(.cpp","name":"file.cpp","workspace":"/home/user/project","closed_at":1700000000,"cursor_line":10,)"
            R"("cursor_column":4})";
  text += "\n]\n";
  IsolatedHome home;
  fs::create_directories(home.data_folder());
  std::ofstream(home.data_folder() / "recent.json", std::ios::binary) << text;
  TestApp app;
  // Processor time, not wall time: a loaded machine (ctest runs suites side by side) stretches the
  // wall clock many times over, while a quadratic reader still costs its 15 s of processor time.
  auto start = std::clock();
  setup(app.handle());
  // The clock starts after the file is written and the app built, so only the start-up is
  // measured. The cast comes before the division to keep fractions of a second.
  double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
  auto state = app.state()->lock();
  // Stops the test on a wrong count, before back() could be called on an empty list.
  ASSERT_EQ(state->recent_files.size(), std::size_t{kEntries});  // taken whole
  // The last entry written, file199999.cpp, must also be last in the state: loading keeps the
  // file's order.
  EXPECT_EQ(state->recent_files.back().path, "/home/user/project/src/file" + std::to_string(kEntries - 1) + ".cpp");
  EXPECT_EQ(state->recent_files.back().cursor_column, 4u);
  EXPECT_LT(seconds, 8.0) << text.size() << " bytes";  // quadratic: about 15 s where this takes 1
}

}  // namespace
}  // namespace velto::testing
