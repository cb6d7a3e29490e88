#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "fs_module/copy_tree.hpp"
#include "fs_module/flat_listing.hpp"
#include "fs_module/folder_listing.hpp"
#include "fs_module/json_writer.hpp"
#include "fs_test_support.hpp"
#include "ipc/envelope.hpp"
#include "test_support.hpp"

namespace velto {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestApp;

TEST(ListAllFiles, ExcludedNamesPathsAndFolders) {
  TempDir dir;
  const std::string root = dir.path().string();
  dir.write("src/main.ts", "m");
  dir.write("Build/kept.txt", "k");
  dir.write("logs/today.log", "l");
  dir.write("logs-old/old.log", "o");
  fs::create_directory(dir / "empty");
  ASSERT_EQ(fs_ops::kExcludedNames.size(), 12u);
  for (std::string_view name : fs_ops::kExcludedNames) dir.write(std::string(name) + "/inner.txt", "x");
  fs::create_directory_symlink(dir / "src", dir / "src_link");

  TestApp app;
  Json files = app.invoke("list_all_files", {{"path", root}, {"excludedPaths", {root + "//logs/."}}});
  ASSERT_TRUE(files["ok"]) << files;
  std::set<std::string> paths;
  for (const auto& e : files["data"]) paths.insert(e["path"].get<std::string>());
  EXPECT_EQ(paths, (std::set<std::string>{root + "/src/main.ts", root + "/Build/kept.txt", root + "/logs-old/old.log",
                                          root + "/src_link"}));

  // Folders come right before their contents; the link is an entry, never walked.
  Json with_dirs = app.invoke("list_all_files", {{"path", root}, {"includeDirs", true}});
  std::vector<std::string> order;
  for (const auto& e : with_dirs["data"]) order.push_back(e["name"].get<std::string>());
  auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  EXPECT_EQ(at("main.ts"), at("src") + 1);
  EXPECT_LT(at("empty"), static_cast<long>(order.size()));
  for (const auto& e : with_dirs["data"]) {
    if (e["name"] == "src_link") {
      EXPECT_FALSE(e["is_dir"]);
    }
    if (e["name"] == "src") {
      EXPECT_EQ(e.dump(), Json({{"name", "src"}, {"path", root + "/src"}, {"is_dir", true}}).dump());
    }
  }
  EXPECT_EQ(with_dirs["data"].size(),
            10u);  // src, main.ts, Build, kept.txt, logs, today.log, logs-old, old.log, empty, src_link

  // The snake_case spellings are not members and change nothing.
  Json snake = app.invoke("list_all_files", {{"path", root}, {"include_dirs", true}, {"excluded_paths", {root}}});
  EXPECT_EQ(snake["data"].size(), 5u);

  EXPECT_FALSE(app.call("list_all_files", Json{{"args", {{"path", root}, {"includeDirs", nullptr}}}}).resolved);
  EXPECT_FALSE(app.call("list_all_files", Json{{"args", {{"path", root}, {"excludedPaths", {1}}}}}).resolved);
  EXPECT_EQ(app.invoke("list_all_files", {{"path", root + "/src/main.ts"}})["error"],
            Json({{"code", "NOT_FOUND"},
                  {"message", "Not found: " + root + "/src/main.ts"},
                  {"key", "NOT_FOUND"},
                  {"params", {{"detail", root + "/src/main.ts"}}}}));
}

// Killed saves and pastes leave hidden temporary files: the listings, search and saves leave
// them out and remove them once their writer is gone. The user's own files named like them were
// removed too, by one listing of their folder, when older than a minute.
TEST(Listings, LeaveOutOurTemporaryFilesAndRemoveOnlyThoseLeftBehind) {
  TempDir dir;
  const std::set<std::string> shown = {"a.txt",
                                       ".env",
                                       "x.velto-abcd1234",
                                       ".a.txt.velto-ABCD1234",
                                       ".a.txt.velto-abcd123",
                                       ".notes.velto-abcdefgh",
                                       ".a.velto-12345678",
                                       ".report.pdf.velto-00000000"};
  // One folder for each command, each with the user's files, a day old, and what a killed save
  // left there. Every save runs in a child process before the app starts its threads.
  std::map<std::string, fs::path> left;
  for (const char* folder : {"read", "list", "save"}) {
    for (const auto& name : shown) {
      fs::path file = dir.write(std::string(folder) + "/" + name, "needle");
      fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24));
    }
    fs::create_directory(dir / folder / ".b.velto-0000zzzz");  // not a file: left alone
    left[folder] = testing::leave_killed_save(dir / folder / "b.txt");
    ASSERT_FALSE(left[folder].empty());
  }
  // A save going on now (another editor's), its file as old as the others: kept while it runs.
  testing::SaveUnderWay running(dir / "save/a.txt");
  ASSERT_FALSE(running.temporary().empty());
  fs::last_write_time(running.temporary(), fs::file_time_type::clock::now() - std::chrono::hours(1));

  TestApp app;
  auto names = [](const Json& list) {
    std::set<std::string> out;
    for (const auto& entry : list) out.insert(entry["name"].get<std::string>());
    return out;
  };
  auto with_folder = [&](std::set<std::string> names) {
    names.insert(".b.velto-0000zzzz");
    return names;
  };
  EXPECT_EQ(names(app.invoke("read_dir", {{"path", (dir / "read").string()}})["data"]), with_folder(shown));
  EXPECT_EQ(names(app.invoke("list_all_files", {{"path", (dir / "list").string()}})["data"]), shown);
  const std::string save = (dir / "save").string();
  Json found = app.invoke("search_files", {{"path", save}, {"query", "needle"}});
  std::set<std::string> matched;
  for (const auto& match : found["data"]["matches"])
    matched.insert(fs::path(match["file_path"].get<std::string>()).filename().string());
  EXPECT_EQ(matched, (std::set<std::string>{"a.txt", "x.velto-abcd1234"}));
  EXPECT_TRUE(app.invoke("write_file", {{"path", save + "/a.txt"}, {"content", "saved"}})["ok"]);
  EXPECT_EQ(names(app.invoke("read_dir", {{"path", save}})["data"]), with_folder(shown));
  for (const char* folder : {"read", "list", "save"}) {
    EXPECT_FALSE(fs::exists(left[folder])) << left[folder];
    std::set<std::string> kept = with_folder(shown);
    if (std::string(folder) == "save") kept.insert(running.temporary().filename().string());
    EXPECT_EQ(testing::names_in(dir / folder), kept) << folder;
  }

  // That editor gone, what it left goes with the next listing.
  running.stop();
  EXPECT_EQ(names(app.invoke("read_dir", {{"path", save}})["data"]), with_folder(shown));
  EXPECT_FALSE(fs::exists(running.temporary()));
  EXPECT_EQ(testing::read_text(dir / "save/a.txt"), "saved");
}

// A save killed between making its temporary and marking it left a 0-byte unmarked
// ".<name>.velto-XXXXXXXX" that nothing ever removed (seen in a 2,000-file replace and in a
// copy). The temporary is now made without a name and linked in only once it is marked, so a
// save killed at that moment leaves nothing that the next listing does not know as ours.
TEST(Listings, ASaveKilledAsItMarksItsTemporaryLeavesNothingBehind) {
  testing::IsolatedHome home;
  TempDir dir;
  dir.write("notes.md", "text");
  const pid_t child = ::fork();
  if (child == 0) {
    platform::set_mark_write_for_tests([](int, const char*, const void*, std::size_t, int) {
      ::raise(SIGKILL);
      return -1;
    });
    (void)platform::atomic_write(dir / "notes.md", "half way");
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  TestApp app;
  EXPECT_EQ(app.invoke("read_dir", {{"path", dir.path().string()}})["ok"], true);
  EXPECT_EQ(testing::names_in(dir.path()), std::set<std::string>{"notes.md"});
  EXPECT_EQ(testing::read_text(dir / "notes.md"), "text");
}

// On a file system that keeps no extended attributes (a vfat stick, ramfs) a killed save's
// temporary carried no mark and stayed for ever, through listings and saves. It is recorded in
// the data folder while it is written instead: a recorded file whose writer is gone goes, one
// being written stays, a file of the user's named like one is never touched.
TEST(Listings, WithoutMarksOurLeftoversAreKnownByTheirRecords) {
  testing::IsolatedHome home;
  TempDir dir;
  testing::WithoutMarks no_marks;
  const fs::path users = dir.write(".notes.md.velto-a1b2c3d4", "mine");
  fs::last_write_time(users, fs::file_time_type::clock::now() - std::chrono::hours(1));
  dir.write("notes.md", "text");
  const fs::path left = testing::leave_killed_save(dir / "notes.md");
  ASSERT_FALSE(left.empty());
  testing::SaveUnderWay running(dir / "notes.md");
  ASSERT_FALSE(running.temporary().empty());
  const std::set<std::string> shown = {"notes.md", ".notes.md.velto-a1b2c3d4"};

  TestApp app;
  auto listed = [&] {
    const Json answer = app.invoke("read_dir", {{"path", dir.path().string()}});
    std::set<std::string> out;
    for (const auto& entry : answer["data"]) out.insert(entry["name"].get<std::string>());
    return out;
  };
  EXPECT_EQ(listed(), shown);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(running.temporary())) << "a save under way keeps its file";
  running.stop();
  ASSERT_EQ(app.invoke("write_file", {{"path", (dir / "notes.md").string()}, {"content", "saved"}})["ok"], true);
  EXPECT_EQ(testing::names_in(dir.path()), shown);
  EXPECT_EQ(testing::read_text(users), "mine");
  EXPECT_EQ(testing::read_text(dir / "notes.md"), "saved");
  EXPECT_TRUE(fs::is_empty(home.data_folder() / "temporaries")) << "no record outlives its file";
}

// Where the file system makes no unnamed files (and keeps no marks), the record is made before
// the file: a killed save's temporary is known as ours all the same, one under way stays, and no
// record outlives its file.
TEST(Listings, WithoutUnnamedFilesTheRecordComesFirst) {
  testing::IsolatedHome home;
  TempDir dir;
  testing::WithoutMarks no_marks;
  platform::set_unnamed_files_for_tests(false);
  dir.write("notes.md", "text");
  const fs::path left = testing::leave_killed_save(dir / "notes.md");
  ASSERT_FALSE(left.empty());
  testing::SaveUnderWay running(dir / "notes.md");
  ASSERT_FALSE(running.temporary().empty());

  TestApp app;
  EXPECT_EQ(app.invoke("read_dir", {{"path", dir.path().string()}})["ok"], true);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(running.temporary()));
  running.stop();
  EXPECT_EQ(app.invoke("write_file", {{"path", (dir / "notes.md").string()}, {"content", "saved"}})["ok"], true);
  EXPECT_EQ(app.invoke("copy_path", {{"src", (dir / "notes.md").string()}, {"dest", (dir / "copy.md").string()}})["ok"],
            true);
  platform::set_unnamed_files_for_tests(true);
  EXPECT_EQ(testing::names_in(dir.path()), (std::set<std::string>{"notes.md", "copy.md"}));
  EXPECT_EQ(testing::read_text(dir / "copy.md"), "saved");
  EXPECT_TRUE(fs::is_empty(home.data_folder() / "temporaries")) << "no record outlives its file";
}

// The same on a real ramfs, where the system allows mounting one.
TEST(Listings, OnRamfsOurLeftoversGoAndTheUsersStay) {
  testing::IsolatedHome home;
  TempDir dir;
  fs::create_directory(dir / "stick");
  auto report = testing::run_on_ramfs(dir / "stick", [&] {
    const fs::path stick = dir / "stick";
    std::string out;
    if (::setxattr(stick.c_str(), "user.velto.probe", "1", 1, 0) == 0) out += "[marks kept] ";
    dir.write("stick/notes.md", "text");
    dir.write("stick/.notes.md.velto-a1b2c3d4", "mine");
    const fs::path left = testing::leave_killed_save(stick / "notes.md");
    out += left.empty() ? "[no leftover] " : "";
    auto listed = fs_ops::list_folder(stick.string(), {.hide_own_temporaries = true});
    std::set<std::string> names;
    for (const auto& entry : listed.value()) names.insert(entry.name);
    for (const auto& name : names) out += name + " ";
    out += "| ";
    for (const auto& name : testing::names_in(stick)) out += name + " ";
    return out;
  });
  if (!report) GTEST_SKIP() << "no ramfs can be mounted here";
  EXPECT_EQ(*report, ".notes.md.velto-a1b2c3d4 notes.md | .notes.md.velto-a1b2c3d4 notes.md ");
}

TEST(ListAllFiles, PathComparisonIsByComponents) {
  struct Case {
    std::string path, excluded;
    bool below;
  } cases[] = {
      {"/w/app/logs", "/w/app/logs", true},   {"/w/app/logs/a/b", "/w/app//logs/", true},
      {"/w/./app/logs", "/w/app/logs", true}, {"/w/app/logs-old", "/w/app/logs", false},
      {"/w/App/logs", "/w/app/logs", false},  {"/w/app", "/w/app/logs", false},
      {"w/app/logs", "/w/app/logs", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fs_ops::is_below_path(c.path, c.excluded), c.below) << c.path << " " << c.excluded;
}

// The listing's answer is written as text directly; it must be what the JSON writer writes.
TEST(ListAllFiles, AnswerTextMatchesTheJsonWriter) {
  std::vector<fs_ops::FileListEntry> entries = {
      {"plain.txt", "/w/plain.txt", false},
      {"q\"uote\\back", "/w/q\"uote\\back", true},
      {std::string("ctl\x01\x1f\t\n\r\b\f") + '\0' + "end", "/w/ctl", false},
      {"数据 ✓", "/w/数据 ✓", false},
      {"bad\xff\xc3(name", "/w/bad\xff\xc3(name", false},
  };
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(fs_ops::to_json(e));
  EXPECT_EQ(fs_ops::file_list_answer(entries), success_response(list));
  EXPECT_EQ(fs_ops::file_list_answer({}), success_response(Json::array()));
}

}  // namespace
}  // namespace velto
