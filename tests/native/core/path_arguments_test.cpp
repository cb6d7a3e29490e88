// Paths that cannot name a file are refused by every command that takes one, before anything
// is touched: a NUL byte (the system would read the path only up to it, and act on another
// file), a path longer than PATH_MAX, a name longer than NAME_MAX. And every command reads the
// paths it is given one way.
#include <gtest/gtest.h>
#include <limits.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "../fs/fs_test_support.hpp"
#include "app/dispatcher.hpp"
#include "call_helpers.hpp"
#include "cli_module/protocol.hpp"
#include "ipc/declare.hpp"

namespace velto::testing {
namespace {
namespace fs = std::filesystem;

TEST(PathArguments, EveryCommandRefusesAPathWithANul) {
  IsolatedHome home;
  TempDir dir;
  TestApp app;
  const std::string file = dir.write("f.txt", "keep").string();
  const std::string folder = dir.path().string();
  const std::string nul_file = file + std::string("\0.evil", 6);
  const std::string nul_folder = folder + std::string("\0x", 2);
  struct Case {
    std::string command;
    Json args;
    std::string key;  // the member named in the answer
  };
  const std::vector<Case> cases = {
      {"delete_path", {{"path", nul_file}, {"recursive", true}}, "path"},
      {"write_file", {{"path", folder + std::string("/a\0b", 4)}, {"content", "x"}}, "path"},
      {"read_file", {{"path", nul_file}}, "path"},
      {"read_dir", {{"path", nul_folder}}, "path"},
      {"create_dir", {{"path", folder + std::string("/d\0e", 4)}}, "path"},
      {"rename_path", {{"oldPath", nul_file}, {"newPath", folder + "/g.txt"}}, "oldPath"},
      {"rename_path", {{"oldPath", file}, {"newPath", folder + std::string("/g\0.txt", 7)}}, "newPath"},
      {"get_file_info", {{"path", nul_file}}, "path"},
      {"watch_dir", {{"path", nul_folder}}, "path"},
      {"unwatch_dir", {{"path", nul_folder}}, "path"},
      {"list_all_files", {{"path", nul_folder}}, "path"},
      {"list_all_files", {{"path", folder}, {"excludedPaths", {nul_folder}}}, "excludedPaths"},
      {"read_file_as_data_url", {{"path", nul_file}}, "path"},
      {"copy_path", {{"src", nul_file}, {"dest", folder + "/copy.txt"}}, "src"},
      {"copy_path", {{"src", file}, {"dest", folder + std::string("/c\0.txt", 7)}}, "dest"},
      {"create_file", {{"path", folder + std::string("/n\0.txt", 7)}, {"is_dir", false}}, "path"},
      {"set_clipboard_files", {{"files", {file, nul_file}}, {"is_cut", true}}, "files"},
      {"paste_clipboard_files", {{"dest_dir", nul_folder}, {"files", {file}}}, "dest_dir"},
      {"paste_clipboard_files", {{"dest_dir", folder}, {"files", {nul_file}}}, "files"},
      {"open_in_explorer", {{"path", nul_file}}, "path"},
      {"open_with_default_app", {{"path", nul_file}}, "path"},
      {"search_files", {{"path", nul_folder}, {"query", "keep"}}, "path"},
      {"search_files", {{"path", folder}, {"query", "keep"}, {"searchPath", std::string("a\0b", 3)}}, "searchPath"},
      {"search_files", {{"path", folder}, {"query", "keep"}, {"excludedPaths", {nul_folder}}}, "excludedPaths"},
      {"replace_in_files", {{"path", nul_folder}, {"query", "keep"}, {"replacement", "lost"}}, "path"},
      {"count_replacements", {{"path", nul_folder}, {"query", "keep"}}, "path"},
      {"search_in_file", {{"path", nul_file}, {"query", "keep"}}, "path"},
      {"git_status", {{"repo_path", nul_folder}}, "repo_path"},
      {"git_diff", {{"repo_path", folder}, {"file_path", std::string("f\0.txt", 6)}, {"staged", false}}, "file_path"},
      {"git_add", {{"repo_path", folder}, {"file_paths", {std::string("f\0.txt", 6)}}}, "file_paths"},
      {"git_checkout", {{"repo_path", folder}, {"file_paths", {std::string("f\0.txt", 6)}}}, "file_paths"},
      {"git_commit", {{"repo_path", folder}, {"message", "m"}, {"paths", {std::string("f\0", 2)}}}, "paths"},
      {"git_add_to_gitignore", {{"repo_path", folder}, {"file_path", std::string("f\0.txt", 6)}}, "file_path"},
      {"create_terminal", {{"cwd", nul_folder}}, "cwd"},
      {"create_terminal", {{"cwd", folder}, {"shell", std::string("/bin/sh\0-x", 10)}}, "shell"},
      {"open_admin_terminal", {{"cwd", nul_folder}}, "cwd"},
      {"add_recent_workspace", {{"path", nul_folder}}, "path"},
      {"add_recent_file", {{"path", nul_file}, {"name", "f.txt"}, {"workspace", folder}}, "path"},
      {"download_update",
       {{"url", "http://127.0.0.1:9/x"}, {"file_name", std::string("a\0.AppImage", 11)}},
       "file_name"},
      {"install_and_exit", {{"file_path", nul_file}}, "file_path"},
  };
  for (const auto& c : cases) {
    Json answer = app.invoke(c.command, c.args);
    EXPECT_EQ(answer["error"], invalid_argument_error("`" + c.key + "` holds a NUL character"))
        << c.command << " " << c.key << ": " << answer;
  }
  // The array form of a record is checked the same way.
  EXPECT_EQ(
      app.call("delete_path", Json{{"args", {nul_file, true}}}).body,
      R"({"ok":false,"error":{"code":"INVALID_ARGUMENT","message":"Invalid argument: `path` holds a NUL character",)"
      R"("key":"INVALID_ARGUMENT","params":{"detail":"`path` holds a NUL character"}}})");
  // Nothing was touched: the file is there, nothing was made, nothing was recorded.
  EXPECT_EQ(read_text(file), "keep");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"f.txt"});
  EXPECT_EQ(data_of(app.call("get_recent_workspaces")), Json::array());
  EXPECT_TRUE(app.state()->lock()->terminal_sessions.empty());
}

// The same refusals for every member that names a file, of every command, as the commands
// declare them: a command added later is covered without being listed here. Members of records
// nested in a list (the counted files of a replacement) are reached too.
TEST(PathArguments, EveryDeclaredPathMemberRefusesWhatCannotNameAFile) {
  IsolatedHome home;
  TempDir dir;
  const std::string folder = dir.path().string();
  const fs::path file = dir.write("f.txt", "keep");
  const fs::path was = fs::current_path();
  fs::current_path(dir.path());  // where a relative path would act
  TestApp app;
  // What decodes for a member, path members naming the test's folder.
  auto value_for = [&](const MemberInfo& m) -> Json {
    if (m.kind == Member::Plain) return m.sample;
    const Json one = m.kind == Member::PathAsGiven ? Json("x") : Json(folder);
    return m.sample.is_array() ? Json::array({one}) : one;
  };
  auto required_of = [&](const RecordInfo& record) {
    Json args = Json::object();
    for (const MemberInfo& m : record.members)
      if (m.presence == Presence::Required) args[m.key] = value_for(m);
    return args;
  };
  struct Bad {
    bool (*applies)(const MemberInfo&);
    std::function<std::string(const MemberInfo&)> path;
    std::function<std::string(const std::string&)> message;  // after "Invalid argument: `key`"
  };
  const std::vector<Bad> bad_paths = {
      {[](const MemberInfo& m) { return m.kind != Member::Plain; },
       [&](const MemberInfo& m) {
         return m.kind == Member::PathAsGiven ? std::string("a\0b", 3) : folder + std::string("/\0x", 3);
       },
       [](const std::string&) { return std::string(" holds a NUL character"); }},
      {[](const MemberInfo& m) { return m.kind == Member::Path; },
       [](const MemberInfo&) { return std::string("f.txt"); },
       [](const std::string&) { return std::string(" is not an absolute path: f.txt"); }},
  };
  struct Case {
    std::string command, key;
    Json args;
    std::string message;
  };
  std::vector<Case> cases;
  for (const Bad& bad : bad_paths) {
    auto bad_value = [&](const MemberInfo& m) {
      return m.sample.is_array() ? Json::array({bad.path(m)}) : Json(bad.path(m));
    };
    for (const CommandSpec& spec : all_commands()) {
      if (!spec.args) continue;
      const RecordInfo record = spec.args();
      for (const MemberInfo& m : record.members) {
        if (bad.applies(m)) {
          Json args = required_of(record);
          args[m.key] = bad_value(m);
          cases.push_back({std::string(spec.name), m.key, Json{{record.payload_key, args}}, bad.message(m.key)});
        }
        for (const RecordInfo& inner : m.nested)
          for (const MemberInfo& n : inner.members) {
            if (!bad.applies(n)) continue;
            Json element = required_of(inner);
            element[n.key] = bad_value(n);
            Json args = required_of(record);
            args[m.key] = Json::array({element});
            cases.push_back({std::string(spec.name), n.key, Json{{record.payload_key, args}}, bad.message(n.key)});
          }
      }
    }
  }
  std::set<std::string> covered;
  for (const auto& c : cases) {
    const Reply reply = app.call(c.command, c.args);
    const std::string detail = "`" + c.key + "`" + c.message;
    EXPECT_EQ(reply.body, R"({"ok":false,"error":{"code":"INVALID_ARGUMENT","message":"Invalid argument: )" + detail +
                              R"(","key":"INVALID_ARGUMENT","params":{"detail":")" + detail + R"("}}})")
        << c.command << " " << c.args;
    covered.insert(c.command + " " + c.key);
  }
  // The declarations reach the commands a hand-kept list had left out.
  for (const char* pair : {"read_file path", "git_show file_path", "install_update file_path",
                           "remove_recent_file path", "count_replacements path"})
    EXPECT_TRUE(covered.count(pair)) << pair;
  EXPECT_EQ(read_text(file), "keep");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"f.txt"});
  EXPECT_EQ(data_of(app.call("get_recent_workspaces")), Json::array());
  EXPECT_TRUE(app.state()->lock()->terminal_sessions.empty());
  fs::current_path(was);
}

// Every command says what it takes, so the page's client and the tables above cover it; only
// ping reads a bare value at the top of its payload, and the page calls it by hand.
TEST(PathArguments, EveryCommandDeclaresItsArguments) {
  std::vector<std::string> undeclared;
  for (const CommandSpec& spec : all_commands())
    if (!spec.args) undeclared.push_back(std::string(spec.name));
  EXPECT_EQ(undeclared, std::vector<std::string>{"ping"});
}

// The fuzzer's write_file, create_file and create_dir of "s" and "relative/" made them in the
// editor's own working folder, and a relative delete_path removed what was there. Every member
// that names a file of this system must be absolute; the answer names the member.
TEST(PathArguments, EveryCommandRefusesARelativePath) {
  IsolatedHome home;
  TempDir dir;
  const fs::path work = dir.path();
  std::ofstream(work / "f.txt") << "keep";
  fs::create_directories(work / "repo");
  ASSERT_EQ(std::system(("git init -q '" + (work / "repo").string() + "'").c_str()), 0);
  std::ofstream(work / "repo/.gitignore") << "*.log\n";
  const fs::path was = fs::current_path();
  fs::current_path(work);  // where a relative path would act
  TestApp app;
  const std::string folder = work.string();
  struct Case {
    std::string command;
    Json args;
    std::string message;  // after "Invalid argument: "
  };
  const std::vector<Case> cases = {
      {"write_file",
       {{"path", "s"}, {"content", "x"}, {"create_if_not_exists", true}},
       "`path` is not an absolute path: s"},
      {"create_file", {{"path", "s"}, {"is_dir", false}}, "`path` is not an absolute path: s"},
      {"create_dir", {{"path", "relative/"}}, "`path` is not an absolute path: relative"},
      {"delete_path", {{"path", "./f.txt"}, {"recursive", true}}, "`path` is not an absolute path: f.txt"},
      {"delete_path", {{"path", ""}, {"recursive", true}}, "`path` is empty"},
      {"read_file", {{"path", "f.txt"}}, "`path` is not an absolute path: f.txt"},
      {"rename_path",
       {{"oldPath", "f.txt"}, {"newPath", folder + "/g.txt"}},
       "`oldPath` is not an absolute path: f.txt"},
      {"rename_path",
       {{"oldPath", folder + "/f.txt"}, {"newPath", "g.txt"}},
       "`newPath` is not an absolute path: g.txt"},
      {"copy_path", {{"src", folder + "/f.txt"}, {"dest", "../c.txt"}}, "`dest` is not an absolute path: ../c.txt"},
      {"paste_clipboard_files",
       {{"dest_dir", "."}, {"files", {folder + "/f.txt"}}},
       "`dest_dir` is not an absolute path: ."},
      {"set_clipboard_files",
       {{"files", {folder + "/f.txt", "f.txt"}}, {"is_cut", true}},
       "`files` is not an absolute path: f.txt"},
      {"list_all_files", {{"path", "repo"}}, "`path` is not an absolute path: repo"},
      {"search_files", {{"path", "."}, {"query", "keep"}}, "`path` is not an absolute path: ."},
      {"replace_in_files",
       {{"path", "."}, {"query", "keep"}, {"replacement", "lost"}},
       "`path` is not an absolute path: ."},
      {"git_add_to_gitignore",
       {{"repo_path", "repo"}, {"file_path", "x"}},
       "`repo_path` is not an absolute path: repo"},
      {"git_remove_from_gitignore",
       {{"repo_path", "repo"}, {"file_path", "*.log"}},
       "`repo_path` is not an absolute path: repo"},
      {"git_status", {{"repo_path", "repo"}}, "`repo_path` is not an absolute path: repo"},
      {"git_add", {{"repo_path", "repo"}, {"file_paths", {"x"}}}, "`repo_path` is not an absolute path: repo"},
      {"create_terminal", {{"cwd", "repo"}}, "`cwd` is not an absolute path: repo"},
      {"install_update", {{"file_path", "f.txt"}}, "`file_path` is not an absolute path: f.txt"},
  };
  for (const auto& c : cases) {
    Json answer = app.invoke(c.command, c.args);
    EXPECT_EQ(answer["error"], invalid_argument_error(c.message)) << c.command << " " << c.args;
  }
  EXPECT_EQ(names_in(work), (std::set<std::string>{"f.txt", "repo"}));
  EXPECT_EQ(read_text(work / "f.txt"), "keep");
  EXPECT_EQ(read_text(work / "repo/.gitignore"), "*.log\n");
  EXPECT_TRUE(app.state()->lock()->terminal_sessions.empty());

  // Members that are relative to a folder the command names keep taking relative paths: a
  // .gitignore entry below the top, a search below the searched folder.
  EXPECT_EQ(app.invoke("git_add_to_gitignore", {{"repo_path", folder + "/repo"}, {"file_path", "build"}})["ok"], true);
  EXPECT_EQ(read_text(work / "repo/.gitignore"), "*.log\nbuild\n");
  Json found = app.invoke("search_files", {{"path", folder}, {"query", "keep"}, {"searchPath", "./"}});
  EXPECT_EQ(found["ok"], true) << found;
  fs::current_path(was);
}

TEST(PathArguments, OverlongPathsAndNamesAreRefusedAtOnce) {
  IsolatedHome home;
  TempDir dir;
  TestApp app;
  std::string deep = dir.path().string();
  while (deep.size() < 39 * 1024) deep += "/a";  // the 39 KB path that took 23 s to fail
  const std::string long_name(NAME_MAX + 1, 'n');
  struct Case {
    std::string command;
    Json args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"create_file",
       {{"path", deep}, {"is_dir", false}},
       "`path` is " + std::to_string(deep.size()) + " bytes long, more than 4095"},
      {"write_file",
       {{"path", deep}, {"content", "x"}, {"create_if_not_exists", true}},
       "`path` is " + std::to_string(deep.size()) + " bytes long, more than 4095"},
      {"create_dir", {{"path", deep}}, "`path` is " + std::to_string(deep.size()) + " bytes long, more than 4095"},
      {"create_file",
       {{"path", dir.path().string() + "/" + long_name}, {"is_dir", true}},
       "`path` holds a name of 256 bytes, more than 255"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app.invoke(c.command, c.args)["error"], invalid_argument_error(c.message)) << c.command;
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // The longest name and the longest path a system call takes still work.
  const std::string longest = dir.path().string() + "/" + std::string(NAME_MAX, 'n');
  EXPECT_TRUE(app.invoke("create_file", {{"path", longest}, {"is_dir", false}})["ok"]);
  std::string full = dir.path().string();
  while (full.size() < PATH_MAX - 1)
    full += "/" + std::string(std::min<std::size_t>(200, PATH_MAX - 2 - full.size()), 'd');
  ASSERT_EQ(full.size(), static_cast<std::size_t>(PATH_MAX - 1));
  EXPECT_TRUE(app.invoke("create_dir", {{"path", full}})["ok"]);
}

// A tab opened at proj/link/../notes.txt (link → ../outside) showed the file beside outside/
// and its save replaced proj/notes.txt: the reads followed the link before "..", the writes
// took ".." by the text. Every command now reads a path by its text, so what a command reads
// is what the next one writes, and a link is never reached through to remove or rename.
TEST(PathArguments, EverySpellingOfAPathNamesTheFileItsSaveWrites) {
  IsolatedHome home;
  TempDir dir;
  const fs::path work = dir.path();
  const std::map<std::string, fs::path> files = {
      {"work", work / "notes.txt"}, {"proj", work / "proj/notes.txt"}, {"outside", work / "outside/notes.txt"}};
  fs::create_directories(work / "proj/a");
  fs::create_directories(work / "outside");
  fs::create_symlink("../outside", work / "proj/link");
  struct Case {
    std::string spelling;  // below the work folder
    std::string names;     // which of the files it is
  };
  const std::vector<Case> cases = {
      {"proj/link/../notes.txt", "proj"},
      {"proj/link/./../notes.txt", "proj"},
      {"proj/a/../link/../notes.txt", "proj"},
      {"proj/link/../notes.txt/", "proj"},
      {"proj//link/..//notes.txt//", "proj"},
      {"proj/link/../link/notes.txt", "outside"},
      {"proj/link/missing/../notes.txt", "outside"},
      {"proj/link/notes.txt/", "outside"},
      {"proj/link/../../notes.txt", "work"},
  };
  TestApp app;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spelling);
    for (const auto& [name, file] : files) std::ofstream(file) << "notes of " + name;
    const std::string path = (work / c.spelling).string();
    const std::string shown = "notes of " + c.names;
    EXPECT_EQ(app.invoke("read_file", {{"path", path}})["data"]["content"], shown);
    EXPECT_EQ(app.invoke("get_file_info", {{"path", path}})["data"]["size"], shown.size());
    Json found = app.invoke("search_in_file", {{"path", path}, {"query", "notes of"}});
    ASSERT_EQ(found["data"]["matches"].size(), 1u) << found;
    EXPECT_EQ(found["data"]["matches"][0]["text"], shown);
    ASSERT_EQ(app.invoke("write_file", {{"path", path}, {"content", shown + ", saved"}})["ok"], true);
    for (const auto& [name, file] : files)
      EXPECT_EQ(read_text(file), "notes of " + name + (name == c.names ? ", saved" : "")) << name;
    EXPECT_EQ(names_in(work / "proj"), (std::set<std::string>{"a", "link", "notes.txt"}));
  }

  // A repository is found where its files are.
  ASSERT_EQ(std::system(("git init -q '" + (work / "proj").string() + "'").c_str()), 0);
  EXPECT_EQ(app.invoke("git_is_repo", {{"repo_path", (work / "proj/link/..").string()}})["data"], true);
  EXPECT_EQ(app.invoke("git_is_repo", {{"repo_path", (work / "proj/link/../..").string()}})["data"], false);
  fs::remove_all(work / "proj/.git");

  // The bridge opens the tab at the spelling those commands use.
  const Json request = {
      {"command", "open_file"}, {"args", {{"path", (work / "proj/link/../notes.txt").string()}}}, {"token", "t"}};
  cli::CliOutcome opened = cli::run_cli_request(request.dump(), app.handle(), "t");
  ASSERT_TRUE(opened.page);
  EXPECT_EQ(opened.page->payload["path"], (work / "proj/notes.txt").string());

  // Removing or renaming "link/." or "link/" names the link, never the folder it points to.
  ASSERT_EQ(app.invoke("rename_path", {{"oldPath", (work / "proj/link/.").string()},
                                       {"newPath", (work / "proj/moved").string()}})["ok"],
            true);
  EXPECT_TRUE(fs::is_symlink(work / "proj/moved"));
  ASSERT_EQ(app.invoke("delete_path", {{"path", (work / "proj/moved/").string()}, {"recursive", true}})["ok"], true);
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "proj/moved")));
  EXPECT_EQ(read_text(files.at("outside")), "notes of outside");
}

TEST(PathArguments, TheBridgeRefusesThemToo) {
  TestApp app;
  for (const char* command : {"open_file", "open_folder", "save_file", "close_file"}) {
    Json request = {{"command", command}, {"args", {{"path", std::string("/tmp\0/x", 7)}}}, {"token", "t"}};
    cli::CliOutcome out = cli::run_cli_request(request.dump(), app.handle(), "t");
    EXPECT_EQ(out.reply_line,
              "{\"ok\":false,\"data\":null,\"error\":\"Invalid argument: `path` holds a NUL character\"}\n")
        << command;
  }
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace velto::testing
