/*
 * Drives the file commands against real files in temporary folders and checks both the reply and
 * what is then on disk. Commands mostly go in by name with JSON arguments through the test app;
 * some steps call the functions in fs_ops directly, where the work has to run without privileges
 * or in a forked child. The expected error texts carry system error numbers, so they tie the tests
 * to Linux. The interrupted copy cases share one global counter and one replaceable copy function:
 * the counter must be zeroed before a case, and the function put back after it in the same
 * process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>

#include "fs_module/copy_tree.hpp"
#include "fs_module/file_content.hpp"
#include "fs_module/file_operations.hpp"
#include "fs_module/paste.hpp"
#include "fs_test_support.hpp"
#include "platform/file_copy.hpp"
#include "test_support.hpp"

namespace velto {
namespace {
namespace fs = std::filesystem;
using testing::inode_of;
using testing::IsolatedHome;
using testing::read_text;
using testing::TempDir;
using testing::TestApp;

// The mended faults: each case sets up its own files and checks that nothing is lost.
TEST(FileCommands, MendedFaults) {
  struct Case {
    const char* fault;
    // Gets an app and a folder made for this case alone, so cases may reuse names such as a.txt.
    // An ASSERT that fails inside leaves just this function, and the loop below goes on with the
    // next case.
    std::function<void(TestApp&, const TempDir&)> check;
  };
  const std::vector<Case> cases = {
      {"1: reads take regular files only, so a FIFO or a device cannot hang the read",
       [](TestApp& app, const TempDir& dir) {
         std::string fifo = (dir / "pipe").string();
         // Nothing opens the writing end, and a plain open for reading waits until somebody does.
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
         auto start = std::chrono::steady_clock::now();
         EXPECT_EQ(app.invoke("read_file", {{"path", fifo}})["error"],
                   Json({{"code", "IO_ERROR"},
                         {"message", "IO error: not a regular file"},
                         {"key", "IO_ERROR"},
                         {"params", {{"detail", "not a regular file"}}}}));
         // /dev/zero never comes to an end, so reading until end of file would not finish either.
         // This command wraps the same reason in its own code and key.
         EXPECT_EQ(app.invoke("read_file_as_data_url", {{"path", "/dev/zero"}})["error"],
                   Json({{"code", "READ_ERROR"},
                         {"message", "reading the file failed: not a regular file"},
                         {"key", "FILE_READ_FAILED"},
                         {"params", {{"reason", "not a regular file"}}}}));
         // A folder is told apart from the other things that are not regular files: it gets the
         // system's own "Is a directory" text.
         EXPECT_EQ(app.invoke("read_file", {{"path", dir.path().string()}})["error"]["message"],
                   "IO error: Is a directory (os error 21)");
         // The limit covers the three reads together.
         EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
       }},
      {"2: a save goes through a temporary file, keeps the mode, follows a link, refuses a read-only file",
       [](TestApp& app, const TempDir& dir) {
         fs::path target = dir.write("real.txt", "old");
         fs::permissions(target, fs::perms(0640));
         // The link holds a relative name, which counts from the folder of the link and not from
         // the working directory. The save has to resolve it that way to find real.txt.
         fs::create_symlink("real.txt", dir / "link.txt");
         ino_t before = inode_of(target);
         Json saved = app.invoke("write_file", {{"path", (dir / "link.txt").string()}, {"content", "new text"}});
         ASSERT_TRUE(saved["ok"]) << saved;
         EXPECT_EQ(saved["data"]["size"], 8);
         EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
         EXPECT_EQ(read_text(target), "new text");
         EXPECT_NE(inode_of(target), before);  // replaced by rename, never truncated in place
         // A replacement file starts with a mode of its own, so 0640 is there only if the save
         // carried it over from the old file.
         EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
         // The exact set of names also shows that the temporary file is gone.
         EXPECT_EQ(testing::names_in(dir.path()), (std::set<std::string>{"link.txt", "real.txt"}));

         fs::path locked = dir.write("locked.txt", "keep");
         // A rename asks for write permission on the folder, not on the file it replaces. The
         // system would therefore let a save replace this 0444 file, and the refusal has to come
         // from a check in the save itself.
         fs::permissions(locked, fs::perms(0444));
         // Root passes over permission bits, so the refusal can be seen only without privileges.
         testing::run_unprivileged([&] {
           auto refused = fs_ops::write_text_file(locked.string(), "lost", false);
           ASSERT_FALSE(refused.ok());
           EXPECT_EQ(refused.error().display(), "IO error: Permission denied (os error 13)");
         });
         EXPECT_EQ(read_text(locked), "keep");
       }},
      {"3: a link, with or without trailing slashes, is deleted, moved and copied as a link; what it names stays",
       [](TestApp& app, const TempDir& dir) {
         TempDir outside;  // lstat("link/") follows the link: the folder outside used to be emptied
         fs::path folder = outside / "data", file = outside.write("data/precious.txt", "p");
         for (const char* slashes : {"", "/", "//"}) {
           // The two targets go wrong in different ways when a slash makes the system follow the
           // link: a folder gets opened up, while a file gives "Not a directory".
           for (const fs::path& named : {folder, file}) {
             SCOPED_TRACE(named.string() + " named as link" + slashes);
             // Throws if the name is taken, so each of the six rounds needs the empty folder that
             // the round before it checks for at its end.
             fs::create_symlink(named, dir / "link");
             std::string link = (dir / "link").string() + slashes;
             fs::create_directory(dir / "backup");
             // The copy lands in backup under the last name of the source. The slashes must be
             // dropped first, or that name would be empty instead of "link".
             EXPECT_EQ(app.invoke("copy_path", {{"src", link}, {"dest", (dir / "backup").string()}})["ok"], true);
             EXPECT_TRUE(fs::is_symlink(dir / "backup/link"));
             Json moved =
                 app.invoke("rename_path", {{"oldPath", link}, {"newPath", (dir / "moved").string() + slashes}});
             EXPECT_EQ(moved["ok"], true) << moved;
             EXPECT_TRUE(fs::is_symlink(dir / "moved"));
             std::string moved_link = (dir / "moved").string() + slashes;
             // Recursive is the setting that would empty the folder outside if the link were
             // followed.
             Json deleted = app.invoke("delete_path", {{"path", moved_link}, {"recursive", true}});
             EXPECT_EQ(deleted, Json({{"ok", true}, {"data", true}}));
             // exists() on the plain path follows links and would answer for the target.
             // symlink_status asks about the entry itself, so a link left behind is noticed even
             // when it dangles.
             EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "moved")));
             EXPECT_EQ(
                 app.invoke("delete_path", {{"path", (dir / "backup").string() + slashes}, {"recursive", true}})["ok"],
                 true);
             EXPECT_EQ(testing::names_in(dir.path()), std::set<std::string>{});
             EXPECT_EQ(read_text(file), "p");
           }
         }
       }},
      {"4: a rename never replaces an existing target",
       [](TestApp& app, const TempDir& dir) {
         fs::path a = dir.write("a.txt", "A"), b = dir.write("b.txt", "B");
         // The system's plain rename silently replaces an existing file, so the command has to ask
         // for the refusal.
         Json refused = app.invoke("rename_path", {{"oldPath", a.string()}, {"newPath", b.string()}});
         EXPECT_EQ(refused["error"], Json({{"code", "IO_ERROR"},
                                           {"message", "IO error: File exists (os error 17)"},
                                           {"key", "IO_ERROR"},
                                           {"params", {{"detail", "File exists (os error 17)"}}}}));
         EXPECT_EQ(read_text(a), "A");
         EXPECT_EQ(read_text(b), "B");
         // The same source then moves to a free name, which shows that the refusal came from the
         // target and left the source usable.
         Json moved = app.invoke("rename_path", {{"oldPath", a.string()}, {"newPath", (dir / "c.txt").string()}});
         EXPECT_EQ(moved["data"]["name"], "c.txt");
       }},
      {"5: no copy into itself or onto itself; links are copied as links",
       [](TestApp& app, const TempDir& dir) {
         dir.write("proj/a.txt", "a");
         // The link points back at the folder that holds it, so a copy that followed links would
         // go round without end.
         fs::create_directory_symlink(dir / "proj", dir / "proj/loop");
         std::string proj = (dir / "proj").string();
         // a-sub does not exist, yet the message names a-sub/proj: a folder is placed inside the
         // destination under its own name. The check must compare that final path, not just the
         // two arguments.
         Json into = app.invoke("copy_path", {{"src", proj}, {"dest", proj + "/a-sub"}});
         EXPECT_EQ(into["error"]["code"], "IO_ERROR");
         EXPECT_EQ(into["error"]["message"], "Copy failed: cannot copy a folder into itself: " + proj + "/a-sub/proj");
         // The destination is the folder the file already lies in, so the final path works out as
         // the source itself. Opening it for writing would truncate the only copy.
         Json onto = app.invoke("copy_path", {{"src", proj + "/a.txt"}, {"dest", proj}});
         EXPECT_EQ(onto["error"]["message"], "Copy failed: source and target are the same file: " + proj + "/a.txt");
         // Neither refusal left anything behind, not even an empty a-sub.
         EXPECT_EQ(testing::names_in(dir / "proj"), (std::set<std::string>{"a.txt", "loop"}));
         EXPECT_EQ(read_text(dir / "proj/a.txt"), "a");

         // A paste reports failures per source: the reply still has data, with the path and the
         // reason in "failed".
         Json pasted = app.invoke("paste_clipboard_files", {{"dest_dir", proj}, {"files", {proj}}});
         EXPECT_EQ(pasted["data"]["pasted"], Json::array());
         EXPECT_EQ(pasted["data"]["failed"][0], proj + ": cannot copy a folder into itself: " + proj + "/proj");

         fs::create_directory(dir / "backup");
         EXPECT_TRUE(app.invoke("copy_path", {{"src", proj}, {"dest", (dir / "backup").string()}})["ok"]);
         EXPECT_TRUE(fs::is_symlink(dir / "backup/proj/loop"));
         // The text of the link is copied unchanged, so the copy in backup still points at the
         // original proj and not at its own folder.
         EXPECT_EQ(fs::read_symlink(dir / "backup/proj/loop"), dir / "proj");
         // A copy refuses a target that exists, where a paste would look for a free name.
         Json again = app.invoke("copy_path", {{"src", proj}, {"dest", (dir / "backup").string()}});
         EXPECT_EQ(again["error"]["message"], "Copy failed: target already exists: " + (dir / "backup/proj").string());
       }},
      {"6: paths are data: no ~, variables or globs are expanded",
       [](TestApp& app, const TempDir& dir) {
         ::setenv("VELTO_TEST_FOLDER", dir.path().c_str(), 1);
         // Bait for "*.txt": if the pattern were expanded, it would match this file, and the
         // content checked at the end would no longer be "a".
         dir.write("a.txt", "a");
         // Each file holds its own name as content, so reading back a different file would show up
         // at once.
         for (const char* name : {"~", "$VELTO_TEST_FOLDER", "*.txt", "`id`", "$(id)"}) {
           std::string path = (dir / name).string();
           EXPECT_TRUE(app.invoke("create_file", {{"path", path}, {"is_dir", false}, {"content", name}})["ok"]) << name;
           EXPECT_EQ(app.invoke("read_file", {{"path", path}})["data"]["content"], name);
         }
         // Not the home folder's file: a relative path, refused as every relative path is.
         EXPECT_EQ(app.invoke("read_file", {{"path", "~/a.txt"}})["error"],
                   testing::invalid_argument_error("`path` is not an absolute path: ~/a.txt"));
         EXPECT_EQ(read_text(dir / "a.txt"), "a");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Locals are destroyed in reverse order, so the app is gone before the folder it worked in is
    // removed.
    TempDir dir;
    TestApp app;
    c.check(app, dir);
  }
}

// Names the file system takes up to its 255 bytes; the temporary file of a save, a create or a
// paste was named with the whole name and a suffix, so from 240 bytes on nothing could be saved.
TEST(FileCommands, EveryNameTheFileSystemTakesSavesCreatesAndPastes) {
  std::string chinese;
  // The character takes three bytes in UTF-8, so eighty of them make 240. The limit of 255 counts
  // bytes, not characters.
  for (int i = 0; i < 80; ++i) chinese += "文";
  const std::vector<std::string> names = {
      chinese + ".md",                  // 243 bytes, as found
      std::string(255, 'n'),            // the longest there is
      "a" + chinese + "文文" + ".txt",  // 251: the cut falls inside a character
  };
  for (const auto& name : names) {
    SCOPED_TRACE(std::to_string(name.size()) + " bytes");
    TempDir dir;
    TestApp app;
    fs::create_directories(dir / "ws");
    fs::create_directories(dir / "dest");
    const std::string file = (dir / "ws").string() + "/" + name;

    Json made = app.invoke("create_file", {{"path", file}, {"is_dir", false}});
    ASSERT_EQ(made["ok"], true) << made;
    // The second save has to replace a file that a save has already put in place.
    for (const char* text : {"saved once", "saved twice"}) {
      Json saved = app.invoke("write_file", {{"path", file}, {"content", text}});
      ASSERT_EQ(saved["ok"], true) << saved;
      EXPECT_EQ(read_text(file), text);
    }
    fs::remove(file);
    Json fresh = app.invoke("write_file", {{"path", file}, {"content", "new"}, {"create_if_not_exists", true}});
    ASSERT_EQ(fresh["ok"], true) << fresh;

    Json pasted = app.invoke("paste_clipboard_files", {{"dest_dir", (dir / "dest").string()}, {"files", {file}}});
    EXPECT_EQ(pasted["data"]["failed"], Json::array()) << pasted;
    EXPECT_EQ(read_text(dir / "dest" / name), "new");
    // dest/again does not exist, so it is taken as the name of the copy and not as a folder to put
    // it in.
    EXPECT_TRUE(app.invoke("copy_path", {{"src", file}, {"dest", (dir / "dest/again").string()}})["ok"]);

    // A folder that refuses new files: the save goes in place, its old content kept aside under
    // a name of the same length.
    IsolatedHome home;
    // Without write permission on the folder no entry can be added or renamed, which rules out the
    // temporary file. The file keeps its own mode, so it can still be written directly.
    fs::permissions(dir / "ws", fs::perms(0555));
    testing::run_unprivileged([&] {
      auto saved = fs_ops::write_text_file(file, "in place", false);
      // The streamed part is evaluated only when the expectation fails, so error() is not asked of
      // a successful result.
      EXPECT_TRUE(saved.ok()) << saved.error().display();
    });
    // Put back before the folder is cleaned up, since removing its entries needs write permission
    // on it.
    fs::permissions(dir / "ws", fs::perms(0755));
    EXPECT_EQ(read_text(file), "in place");
    EXPECT_EQ(testing::names_in(dir / "ws"), std::set<std::string>{name});
    EXPECT_EQ(testing::names_in(dir / "dest"), (std::set<std::string>{name, "again"}));
  }
}

// "." and ".." are taken by their text before any link is looked at: "link/." is the link, as
// "link/" is. A delete through one used to empty the folder outside the workspace the link named,
// and then fail.
TEST(FileCommands, DotsInAPathNeverReachThroughALink) {
  // Worked out as text, each of these leaves just "link": in "link/sub/../." the ".." cancels
  // "sub" and the "." drops out. The system would instead follow the link into data, and from
  // data/sub back up to data.
  for (const char* spelling : {"/.", "/./", "/sub/..", "//.//", "/sub/../."}) {
    SCOPED_TRACE(std::string("link") + spelling);
    TempDir outside, dir;
    TestApp app;
    outside.write("data/precious.txt", "p");
    outside.write("data/sub/deep.txt", "d");
    // Lies beside data, which is where the system would land with "link/..". The delete through
    // that spelling further down must not find it.
    outside.write("victim.txt", "v");
    const fs::path ws = dir / "ws";
    fs::create_directories(ws / "backup");
    fs::create_directory_symlink(outside / "data", ws / "link");
    const std::string link = (ws / "link").string() + spelling;

    // A link is not a folder, so it goes without the recursive flag too. It is made again after
    // each delete because the following steps need it.
    for (bool recursive : {false, true}) {
      Json deleted = app.invoke("delete_path", {{"path", link}, {"recursive", recursive}});
      EXPECT_EQ(deleted, Json({{"ok", true}, {"data", true}}));
      EXPECT_FALSE(fs::exists(fs::symlink_status(ws / "link")));
      fs::create_directory_symlink(outside / "data", ws / "link");
    }
    Json moved = app.invoke("rename_path", {{"oldPath", link}, {"newPath", (ws / "moved").string() + spelling}});
    // The reply gives the cleaned path, without the spelling that was passed in.
    EXPECT_EQ(moved["data"]["path"], (ws / "moved").string()) << moved;
    EXPECT_TRUE(fs::is_symlink(ws / "moved"));
    fs::rename(ws / "moved", ws / "link");
    EXPECT_EQ(app.invoke("copy_path", {{"src", link}, {"dest", (ws / "backup").string() + spelling}})["ok"], true);
    EXPECT_TRUE(fs::is_symlink(ws / "backup/link"));
    // The copy just made holds the name "link" in backup, so the paste has to take the next free
    // name.
    Json pasted = app.invoke("paste_clipboard_files", {{"dest_dir", (ws / "backup").string()}, {"files", {link}}});
    EXPECT_EQ(pasted["data"], Json({{"pasted", {(ws / "backup/link - 副本").string()}}, {"failed", Json::array()}}));
    EXPECT_TRUE(fs::is_symlink(ws / "backup/link - 副本"));

    // ".." after the link is the workspace, not the folder that holds the link's target.
    const std::string beside = (ws / "link").string() + "/..";
    // By text this is ws/victim.txt, which does not exist, hence the error. Following the link
    // would have found the real victim.txt outside and deleted it.
    EXPECT_EQ(app.invoke("delete_path", {{"path", beside + "/victim.txt"}})["error"]["code"], "IO_ERROR");
    Json created = app.invoke("create_file", {{"path", beside + "/made.txt"}, {"is_dir", false}});
    EXPECT_EQ(created["data"]["path"], (ws / "made.txt").string()) << created;
    EXPECT_TRUE(app.invoke("write_file", {{"path", beside + "/w.txt"}, {"content", "w"}})["ok"]);
    EXPECT_EQ(read_text(ws / "w.txt"), "w");

    // A made.txt or w.txt written through the link would turn up in this set.
    EXPECT_EQ(testing::names_in(outside.path()), (std::set<std::string>{"data", "victim.txt"}));
    EXPECT_EQ(testing::names_in(outside / "data"), (std::set<std::string>{"precious.txt", "sub"}));
    EXPECT_EQ(read_text(outside / "data/sub/deep.txt"), "d");
  }

  // A path that names no entry is refused before anything goes: "." used to be emptied first.
  TempDir dir;
  TestApp app;
  dir.write("canary.txt", "c");
  // The working directory belongs to the whole process, so it has to be restored for the tests
  // that follow.
  const fs::path before = fs::current_path();
  // Makes "." stand for the folder with the canary, so a delete that accepted it would have
  // something to lose.
  fs::current_path(dir.path());
  const std::string relative = "Invalid argument: `path` is not an absolute path: .";
  // The relative spellings share one message that names ".", the form they reduce to. "/.."
  // reduces to "/", which is absolute but has no entry name to delete.
  const std::vector<std::pair<std::string, std::string>> nothings = {
      {".", relative},
      {"./", relative},
      {"sub/..", relative},
      {"/", "IO error: Invalid argument (os error 22)"},
      {"/..", "IO error: Invalid argument (os error 22)"}};
  for (const auto& [nothing, message] : nothings) {
    Json refused = app.invoke("delete_path", {{"path", nothing}, {"recursive", true}});
    EXPECT_EQ(refused["error"]["message"], message) << nothing;
  }
  // Must come before the temporary folder is removed, or the process would be left in a folder
  // that no longer exists. The loop above uses EXPECT and not ASSERT, so a mismatch still gets
  // here.
  fs::current_path(before);
  EXPECT_EQ(read_text(dir / "canary.txt"), "c");
}

// Covers what a folder copy leaves out and how it carries on past an entry it cannot read: the
// rest is copied, and the result is still an error that names the entry.
TEST(CopyPath, SkipsToolFoldersAndReportsUnreadableEntries) {
  TempDir dir;
  dir.write("proj/a.txt", "a");
  dir.write("proj/src/b.txt", "b");
  dir.write("proj/secret.txt", "s");
  // Both the top level and a nested folder (src/dist) are covered, so the names must be matched at
  // any depth they appear in here.
  for (const char* skipped : {".git/HEAD", "node_modules/x.js", "src/dist/y.js", "build/z", "out/o", "target/t"})
    dir.write(std::string("proj/") + skipped, "x");
  // Differs from the skipped "build" by case alone and must be copied.
  dir.write("proj/Build/kept.txt", "k");
  fs::permissions(dir / "proj/secret.txt", fs::perms::none);
  fs::create_directory(dir / "backup");
  testing::run_unprivileged([&] {
    auto copied = fs_ops::copy_path((dir / "proj").string(), (dir / "backup").string());
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().code, "IO_PARTIAL");
    EXPECT_EQ(copied.error().fault.message, (dir / "proj/secret.txt").string() + ": Permission denied (os error 13)");
  });
  // secret.txt is absent altogether: a file that could not be read leaves no empty file in the
  // copy.
  EXPECT_EQ(testing::names_in(dir / "backup/proj"), (std::set<std::string>{"Build", "a.txt", "src"}));
  EXPECT_EQ(testing::names_in(dir / "backup/proj/src"), std::set<std::string>{"b.txt"});

  TestApp app;
  dir.write("one.txt", "1");
  EXPECT_TRUE(
      app.invoke("copy_path", {{"src", (dir / "one.txt").string()}, {"dest", (dir / "backup").string()}})["ok"]);
  EXPECT_EQ(read_text(dir / "backup/one.txt"), "1");
  // Here neither the file nor its parent exists: the folder "new" is created and two.txt becomes
  // the name of the copy. With an existing folder as destination, as just above, the file keeps
  // its own name.
  EXPECT_TRUE(
      app.invoke("copy_path", {{"src", (dir / "one.txt").string()}, {"dest", (dir / "new/two.txt").string()}})["ok"]);
  EXPECT_EQ(read_text(dir / "new/two.txt"), "1");
  EXPECT_EQ(app.invoke("copy_path", {{"src", (dir / "none").string()}, {"dest", dir.path().string()}})["error"],
            Json({{"code", "NOT_FOUND"},
                  {"message", "Source not found: " + (dir / "none").string()},
                  {"key", "COPY_SOURCE_MISSING"},
                  {"params", {{"path", (dir / "none").string()}}}}));

  std::vector<std::string> ten;
  // Ten failures are enough to pass the cut: the first eight are written out and the count gives
  // the total, not the number left out.
  for (int i = 1; i <= 10; ++i) ten.push_back("f" + std::to_string(i) + ": e");
  EXPECT_EQ(fs_ops::join_failures(ten), "f1: e; f2: e; f3: e; f4: e; f5: e; f6: e; f7: e; f8: e; ... 10 in all");
}

TEST(Paste, FreeNames) {
  // The rows give a name, the names already taken and the result. The mark goes before the last
  // extension, so "a.b.c" becomes "a.b - 副本.c", and a leading dot starts no extension, so ".env"
  // gets it at the end. Numbers begin at (2), since the unnumbered copy counts as the first.
  struct Case {
    std::string name;
    std::set<std::string> taken;
    std::string expected;
  } cases[] = {
      {"a.txt", {}, "a.txt"},
      {"a.txt", {"a.txt"}, "a - 副本.txt"},
      {"a.txt", {"a.txt", "a - 副本.txt"}, "a - 副本 (2).txt"},
      {"a.txt", {"a.txt", "a - 副本.txt", "a - 副本 (2).txt"}, "a - 副本 (3).txt"},
      {".env", {".env"}, ".env - 副本"},
      {"noext", {"noext", "noext - 副本"}, "noext - 副本 (2)"},
      {"a.b.c", {"a.b.c"}, "a.b - 副本.c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fs_ops::free_copy_name(c.name, [&](const std::string& n) { return c.taken.count(n) > 0; }), c.expected)
        << c.name;

  TempDir dir;
  TestApp app;
  dir.write("src/report.docx", "r");
  dir.write("src/.config/x", "x");
  fs::create_directory(dir / "dest");
  std::string dest = (dir / "dest").string();
  std::vector<std::string> sources = {(dir / "src/report.docx").string(), (dir / "src/.config").string(),
                                      (dir / "missing.txt").string()};
  // The three rounds use up the plain name, the marked one and number (2). The missing third
  // source fails in each round and must not keep the other two from being pasted.
  for (int round = 0; round < 3; ++round) app.invoke("paste_clipboard_files", {{"dest_dir", dest}, {"files", sources}});
  // The slash at the end of the folder must not show up doubled in the reported path.
  Json last = app.invoke("paste_clipboard_files", {{"dest_dir", dest + "/"}, {"files", {sources[0]}}});
  EXPECT_EQ(last["data"], Json({{"pasted", {dest + "/report - 副本 (3).docx"}}, {"failed", Json::array()}}));
  EXPECT_EQ(testing::names_in(dir / "dest"),
            (std::set<std::string>{"report.docx", "report - 副本.docx", "report - 副本 (2).docx",
                                   "report - 副本 (3).docx", ".config", ".config - 副本", ".config - 副本 (2)"}));
  Json missing = app.invoke("paste_clipboard_files", {{"dest_dir", dest}, {"files", {sources[2]}}});
  // A source that does not exist is listed by its bare path, without the reason that other
  // failures add after a colon.
  EXPECT_EQ(missing["data"]["failed"], Json({sources[2]}));
  // The path given as the folder is an existing file, which counts as no target folder. It is
  // refused even though there is nothing to paste.
  EXPECT_EQ(app.invoke("paste_clipboard_files", {{"dest_dir", sources[0]}, {"files", Json::array()}})["error"],
            Json({{"code", "INVALID_ARGUMENT"},
                  {"message", "the target folder does not exist: " + sources[0]},
                  {"key", "PASTE_TARGET_MISSING"},
                  {"params", {{"path", sources[0]}}}}));
}

// A paste of a file whose name is 247 to 255 bytes into its own folder failed with "File name
// too long": " - 副本" went on in full. The stem is cut, on a character boundary, to fit.
TEST(Paste, ACopyOfALongNameIsCutToFit) {
  auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string name, first, second;
  };
  // The mark is 9 bytes and " (2)" adds 4. With ".txt" the stem may have 255 - 4 - 9 = 242 bytes,
  // or 238 with the number. That is 242 or 238 times "a", but only 80 or 79 of the three-byte
  // characters, as 242 / 3 and 238 / 3 are rounded down. Without an extension 246 and 242 bytes
  // remain.
  const std::vector<Case> cases = {
      {repeat("a", 243) + ".txt", repeat("a", 242) + " - 副本.txt", repeat("a", 238) + " - 副本 (2).txt"},
      {repeat("文", 83) + ".txt", repeat("文", 80) + " - 副本.txt", repeat("文", 79) + " - 副本 (2).txt"},
      {repeat("n", 255), repeat("n", 246) + " - 副本", repeat("n", 242) + " - 副本 (2)"},
      // No room for the stem beside the extension: the extension goes instead.
      {"a." + repeat("e", 253), "a." + repeat("e", 244) + " - 副本", "a." + repeat("e", 240) + " - 副本 (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.name.size()) + " bytes");
    TempDir dir;
    TestApp app;
    const std::string folder = dir.path().string();
    const std::string file = dir.write(c.name, "content").string();
    // The second paste finds both the original and the first copy in the way, which brings in the
    // number and cuts the stem further.
    for (const std::string& copy : {c.first, c.second}) {
      Json pasted = app.invoke("paste_clipboard_files", {{"dest_dir", folder}, {"files", {file}}});
      EXPECT_EQ(pasted["data"], Json({{"pasted", {folder + "/" + copy}}, {"failed", Json::array()}}));
      EXPECT_EQ(read_text(dir / copy), "content");
    }
    EXPECT_EQ(testing::names_in(dir.path()), (std::set<std::string>{c.name, c.first, c.second}));
  }
}

// A paste of many files, and a folder copy, hold up no window: the copies run on the runtime
// and the call is answered when they are done.
TEST(Paste, CopiesRunOffTheEventLoop) {
  TempDir dir;
  TestApp app;
  std::vector<std::string> sources;
  for (int i = 0; i < 50; ++i) sources.push_back(dir.write("src/f" + std::to_string(i) + ".txt", "x").string());
  fs::create_directory(dir / "dest");
  // Starts as true, so the expectation below holds only if the call really set it to false.
  bool on_loop = true;
  Reply pasted = app.call_noting_loop(
      "paste_clipboard_files", Json{{"args", {{"dest_dir", (dir / "dest").string()}, {"files", sources}}}}, on_loop);
  EXPECT_FALSE(on_loop);
  EXPECT_EQ(Json::parse(pasted.body)["data"]["pasted"].size(), 50u);
  EXPECT_EQ(testing::names_in(dir / "dest").size(), 50u);

  // The folder goes into dest as dest/src, beside the fifty files pasted before.
  Reply copied = app.call_noting_loop(
      "copy_path", Json{{"args", {{"src", (dir / "src").string()}, {"dest", (dir / "dest").string()}}}}, on_loop);
  EXPECT_FALSE(on_loop);
  EXPECT_EQ(copied.body, R"({"ok":true,"data":true})");
  EXPECT_EQ(testing::names_in(dir / "dest/src").size(), 50u);

  // What is checked on the loop is still answered at once.
  Reply refused = app.call_noting_loop("paste_clipboard_files",
                                       Json{{"args", {{"dest_dir", sources[0]}, {"files", Json::array()}}}}, on_loop);
  // The file given as target folder is found out before any copying starts, so this answer comes
  // from the loop itself.
  EXPECT_TRUE(on_loop);
  EXPECT_EQ(Json::parse(refused.body)["error"]["code"], "INVALID_ARGUMENT");
}

// Copies 100 bytes, then the editor is killed (or the disk is full) half way through the file.
int g_chunks = 0;
// Returns what a copying system call would: the bytes written, 0 at the end of the input, or a
// negative value with errno set.
ssize_t hundred_bytes(int in, int out) {
  char buffer[100];
  ssize_t n = ::read(in, buffer, sizeof buffer);
  return n > 0 ? ::write(out, buffer, static_cast<std::size_t>(n)) : n;
}
ssize_t hundred_bytes_then_killed(int in, int out, std::size_t) {
  // The first call copies, the second ends the process. _exit runs no destructors or exit
  // handlers, so nothing gets to clean up, as with a real kill. Status 0 tells the parent that the
  // copy got this far.
  if (g_chunks++ > 0) ::_exit(0);
  return hundred_bytes(in, out);
}
ssize_t hundred_bytes_then_no_space(int in, int out, std::size_t) {
  if (g_chunks++ > 0) {
    // The caller learns the reason from errno, as after a failed system call, and turns it into
    // the message the test expects.
    errno = ENOSPC;
    return -1;
  }
  return hundred_bytes(in, out);
}

// A paste cut short used to leave a shorter file under the final name, looking complete.
TEST(Paste, ACopyCutShortLeavesNoFileUnderItsName) {
  struct Case {
    const char* what;
    platform::CopyPiece chunk;
    bool killed;
  };
  const std::vector<Case> cases = {
      {"killed half way", hundred_bytes_then_killed, true},
      {"disk full half way", hundred_bytes_then_no_space, false},
  };
  // Far longer than one piece of 100 bytes, so a second call is certain to come.
  const std::string content(100000, 'b');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string source = dir.write("src/big.bin", content).string(), dest = (dir / "dest").string();
    fs::create_directory(dest);
    // Left over from an earlier case, a count above zero would make the very first piece fail and
    // no bytes would be written.
    g_chunks = 0;
    if (c.killed) {
      // The child has its own copy of the memory, so the function replaced there and the counter
      // raised there do not touch the parent.
      pid_t child = ::fork();
      if (child == 0) {
        platform::replace_copy_piece(c.chunk);
        fs_ops::paste_files(dest, {source});
        ::_exit(1);  // the copy was expected to be cut short
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // Status 0 comes from the replaced function alone. If the paste returned, the child would
      // exit with 1.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      platform::replace_copy_piece(c.chunk);
      fs_ops::PasteResult result = fs_ops::paste_files(dest, {source});
      // Puts the normal copying back, which the complete paste at the end of this case depends on.
      platform::replace_copy_piece(nullptr);
      EXPECT_EQ(result.failed, std::vector<std::string>{source + ": No space left on device (os error 28)"});
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dest/big.bin")));
    std::set<std::string> left = testing::names_in(dest);
    // A killed process cannot tidy up, so one temporary file stays. After an ordinary error the
    // copy removes its own. This must be an ASSERT because the next lines read the first name in
    // the set.
    ASSERT_EQ(left.size(), c.killed ? 1u : 0u);
    if (c.killed) {
      fs::path temporary = dir / "dest" / *left.begin();
      // rfind with position 0 tests whether the name starts with this text. The leading dot and
      // the mark set it apart from the final name.
      EXPECT_EQ(temporary.filename().string().rfind(".big.bin.velto-", 0), 0u);
      // Exactly one piece was written before the end, so this really is the interrupted copy.
      EXPECT_EQ(fs::file_size(temporary), 100u);
    }

    // The listings leave the half copy out; the next paste takes the real name, whole.
    TestApp app;
    EXPECT_EQ(app.invoke("read_dir", {{"path", dest}})["data"], Json::array());
    EXPECT_EQ(app.invoke("list_all_files", {{"path", dest}})["data"], Json::array());
    // In the killed case the temporary file still lies in the folder. It does not count as a taken
    // name, so big.bin is used without a mark.
    Json again = app.invoke("paste_clipboard_files", {{"dest_dir", dest}, {"files", {source}}});
    EXPECT_EQ(again["data"], Json({{"pasted", {dest + "/big.bin"}}, {"failed", Json::array()}}));
    EXPECT_EQ(read_text(dir / "dest/big.bin"), content);
  }
}

TEST(FileCommands, CreateDeleteAndWatch) {
  TempDir dir;
  TestApp app;
  // Neither a nor a/b exists yet, so creating the file has to create its parents as well.
  std::string deep = (dir / "a/b/new.txt").string();
  Json made = app.invoke("create_file", {{"path", deep}, {"is_dir", false}});
  EXPECT_EQ(made["data"]["size"], 0);
  EXPECT_EQ(app.invoke("create_file", {{"path", (dir / "a").string()}, {"is_dir", false}})["error"],
            Json({{"code", "ALREADY_EXISTS"},
                  {"message", "A file or folder with the same name already exists"},
                  {"key", "NAME_TAKEN"},
                  {"params", Json::object()}}));
  // Without is_dir the call is rejected as a whole, which differs from a resolved reply that
  // carries "ok": false.
  EXPECT_FALSE(app.call("create_file", Json{{"args", {{"path", deep}}}}).resolved);
  Json folder = app.invoke("create_dir", {{"path", (dir / "x/y").string()}});
  EXPECT_TRUE(folder["data"]["is_dir"]);
  // Creating a folder that is already there succeeds, unlike creating a file over a taken name.
  EXPECT_TRUE(app.invoke("create_dir", {{"path", (dir / "x/y").string()}})["ok"]);

  // Without the recursive argument a folder with content is refused and kept.
  Json not_empty = app.invoke("delete_path", {{"path", (dir / "a").string()}});
  EXPECT_EQ(not_empty["error"]["message"], "IO error: Directory not empty (os error 39)");
  EXPECT_TRUE(app.invoke("delete_path", {{"path", (dir / "a").string()}, {"recursive", true}})["ok"]);
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(app.invoke("delete_path", {{"path", (dir / "a").string()}})["error"]["code"], "IO_ERROR");

  const std::string missing = (dir / "missing/file.txt").string();
  // A path can be watched even though neither it nor its parent exists. The answer is the path
  // with a prefix.
  EXPECT_EQ(app.invoke("watch_dir", {{"path", missing}})["data"], "watch:" + missing);
  EXPECT_EQ(app.invoke("unwatch_dir", {{"path", (dir / "never-watched").string()}})["data"], true);
}

// A watched file reports each way it can change on disk: written in place, replaced by a rename
// (as a save or a checkout does) and deleted; a watched folder reports its entry; an unwatched
// path reports nothing more.
TEST(FileCommands, WatchedPathsReportTheirChanges) {
  TempDir dir;
  TestApp app;
  const std::string file = dir.write("open.txt", "one\n").string();
  const std::string folder = (dir / "folder").string();
  fs::create_directory(folder);
  ASSERT_EQ(app.invoke("watch_dir", {{"path", file}})["data"], "watch:" + file);
  ASSERT_TRUE(app.invoke("watch_dir", {{"path", file}})["ok"]);  // twice is once
  ASSERT_TRUE(app.invoke("watch_dir", {{"path", folder}})["ok"]);

  // Keeps pumping the app until the event turns up, so a passing run waits no longer than needed
  // and the 30 seconds are spent only on a failure.
  auto reported = [&](const std::string& path) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& [name, payload] : app.events())
        if (name == "fs:file-changed" && payload == Json{{"path", path}}) return true;
      app.pump(20);
    }
    return false;
  };
  // The order matters, as each change builds on the one before. The rename puts a different file
  // under the watched name, and the delete that follows must still be reported, so the watch has
  // to follow the path and not the first file.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"written in place", [&] { dir.write("open.txt", "two\n"); }},
      {"replaced by a rename",
       [&] {
         dir.write("new.tmp", "three\n");
         fs::rename(dir / "new.tmp", file);
       }},
      {"deleted", [&] { fs::remove(file); }},
      {"an entry of a watched folder", [&] { dir.write("folder/inside.txt", "x"); }},
  };
  for (const auto& [how, change] : changes) {
    // Cleared before the change, so that a report of the previous one cannot satisfy this check.
    app.events().clear();
    change();
    // The word "folder" in the label picks the expected path: a watched folder reports the entry
    // that changed, not itself.
    const std::string expected = std::string(how).find("folder") != std::string::npos ? folder + "/inside.txt" : file;
    EXPECT_TRUE(reported(expected)) << how;
  }

  EXPECT_EQ(app.invoke("unwatch_dir", {{"path", file}})["data"], true);
  // Lets reports already under way arrive and be thrown away, so that they are not taken for signs
  // of a watch still running.
  app.pump(100);
  app.events().clear();
  // The file was deleted above, so this creates it again, a change that a live watch would report.
  dir.write("open.txt", "after\n");
  app.pump(1200);
  for (const auto& [name, payload] : app.events()) EXPECT_NE(payload, Json({{"path", file}})) << "still watched";
  EXPECT_EQ(app.invoke("unwatch_dir", {{"path", file}})["data"], true);  // not watched: no error
}

TEST(Clipboard, WithoutADisplayTheClipboardCannotBeOpened) {
  TempDir dir;
  TestApp app;
  std::string file = dir.write("a.txt", "a").string();
  // The empty list is refused under its own key, so it is checked before the clipboard is opened,
  // which would fail here.
  EXPECT_EQ(app.invoke("set_clipboard_files", {{"files", Json::array()}, {"is_cut", false}})["error"]["key"],
            "CLIPBOARD_NO_FILES");
  // A plain string where a list belongs is a malformed call and is rejected outright.
  EXPECT_FALSE(app.call("set_clipboard_files", Json{{"args", {{"files", file}, {"is_cut", false}}}}).resolved);
  EXPECT_EQ(app.invoke("set_clipboard_files", {{"files", {file}}, {"is_cut", false}})["error"],
            Json({{"code", "CLIPBOARD_ERROR"},
                  {"message", "the clipboard could not be opened"},
                  {"key", "CLIPBOARD_OPEN_FAILED"},
                  {"params", Json::object()}}));
  // Compared as raw text, which also pins the order of the fields.
  EXPECT_EQ(app.call("inspect_clipboard", Json::object()).body,
            R"({"ok":false,"error":{"code":"CLIPBOARD_ERROR","message":"the clipboard could not be opened",)"
            R"("key":"CLIPBOARD_OPEN_FAILED","params":{}}})");
  // With no "files" argument the paste takes its list from the clipboard, so it fails the same way
  // although the target folder is fine.
  EXPECT_EQ(app.invoke("paste_clipboard_files", {{"dest_dir", dir.path().string()}})["error"]["key"],
            "CLIPBOARD_OPEN_FAILED");
}

}  // namespace
}  // namespace velto
