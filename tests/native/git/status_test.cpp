/*
 * Checks the status and branch commands against real repositories that the tests build with Git
 * itself, and the two output parsers against hand-written bytes. A command test commits a starting
 * state, edits and stages files, then calls through a TestApp and compares the JSON answer.
 * Expected entries are written out in full or looked up beside Git's own listing by
 * expect_as_git_lists. HeldDiffs takes the place of git on PATH so that a test can tell whether an
 * answer waited for the statistics runs. Where a test sets core.autocrlf, it does so after the
 * commit, so the stored files keep LF.
 */
#include "git_module/status.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "git_fixture.hpp"
#include "git_module/text.hpp"

namespace velto::git {
namespace {

using testing::Repo;
using testing::run_git_checked;
using testing::TempDir;
using testing::TestApp;

// Calls git_status and unwraps its answer. EXPECT does not return, so a failed call is recorded
// with the whole answer and the caller still goes on to its own checks.
Json status_of(TestApp& app, const std::string& repo_path) {
  Json r = app.invoke("git_status", {{"repo_path", repo_path}});
  EXPECT_EQ(r["ok"], true) << r.dump();
  return r["data"];
}

// Builds a complete entry, so that comparing with == also fails on an additional or a missing key.
// old_path and size are Json because each can be null: no previous name, or no file on disk to
// measure.
Json entry(const std::string& path, const std::string& status, bool staged, Json old_path, Json size,
           bool line_endings_only = false) {
  return Json{{"path", path},        {"status", status}, {"staged", staged},
              {"oldPath", old_path}, {"size", size},     {"lineEndingsOnly", line_endings_only}};
}

// Puts files through the different kinds of change in one repository, then compares whole entries.
// Where both sides of an entry changed, the work tree's side decides: both.txt is staged with one
// edit and then edited again, so it is modified with staged false and has the 6 bytes now on disk.
TEST(GitStatus, ListsEveryKindOfChange) {
  Repo repo;
  const std::string lines = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\n";
  repo.write("mod.txt", "a\n");
  repo.write("staged.txt", "a\n");
  repo.write("both.txt", "a\n");
  repo.write("del.txt", "a\n");
  repo.write("gone.txt", "a\n");
  repo.write("rename_from.txt", lines);
  // The extra line keeps this content different from rename_from.txt, so Git can pair each moved
  // file with its own source.
  repo.write("rm_from.txt", lines + "nine\n");
  repo.write("crlf.txt", "x\ny\n");
  repo.write("ünï cödé.txt", "a\n");
  repo.write("with space.txt", "a\n");
  // Read as a pattern, this name would match the other .txt files as well; it has to be taken
  // literally to get its own entry.
  repo.write(":(glob)*.txt", "a\n");
  // The length is given because the literal starts with a NUL, where a plain C string would end.
  repo.write("bin.dat", std::string("\0\1\2", 3));
  repo.commit_all();

  repo.write("mod.txt", "a\nb\n");
  repo.write("staged.txt", "a\nstaged\n");
  repo.git({"add", "staged.txt"});
  repo.write("both.txt", "a\nb\n");
  repo.git({"add", "both.txt"});
  repo.write("both.txt", "a\nb\nc\n");
  std::filesystem::remove(repo.path() / "del.txt");
  repo.git({"rm", "-q", "gone.txt"});
  repo.write("new.txt", "new\n");
  repo.git({"add", "new.txt"});
  repo.git({"mv", "rename_from.txt", "renamed_to.txt"});
  repo.git({"mv", "rm_from.txt", "rm_to.txt"});
  // Edited after the staged move, so the entry reports the edit and not the rename. Its size is
  // the 40 bytes of lines plus 5 for "nine" and 4 for "ten" with their line breaks.
  repo.write("rm_to.txt", lines + "nine\nten\n");
  // The commit stored LF, and with this setting the CRLF rewrite below converts back to exactly
  // those bytes. The file grows from 4 to 6 bytes on disk, yet only its line endings differ.
  repo.git({"config", "core.autocrlf", "true"});
  repo.write("crlf.txt", "x\r\ny\r\n");
  repo.write("ünï cödé.txt", "a\nb\n");
  repo.write("with space.txt", "a\nb\n");
  repo.write(":(glob)*.txt", "a\nb\n");
  repo.write("bin.dat", std::string("\0\1\2\3", 4));
  repo.write("dir/sub/u1.txt", "12345");
  repo.write("dir/sub/u2.txt", "1");
  repo.write("*.c", "");

  TestApp app;
  Json data = status_of(app, repo.str());
  // Keyed by path, so the comparison of entries does not depend on their order. Two entries for
  // one path would collapse into one here, which is why the length of the answer itself is
  // compared too.
  std::map<std::string, Json> got;
  for (const auto& e : data) got[e["path"].get<std::string>()] = e;
  std::vector<Json> expected = {
      entry("mod.txt", "modified", false, nullptr, 4),
      entry("staged.txt", "modified", true, nullptr, 9),
      entry("both.txt", "modified", false, nullptr, 6),  // "MM"
      entry("del.txt", "deleted", false, nullptr, nullptr),
      entry("gone.txt", "deleted", true, nullptr, nullptr),
      entry("new.txt", "added", true, nullptr, 4),
      entry("renamed_to.txt", "renamed", true, "rename_from.txt", lines.size()),
      entry("rm_to.txt", "modified", false, nullptr, lines.size() + 9),  // "RM": old path consumed
      entry("crlf.txt", "modified", false, nullptr, 6, true),
      entry("ünï cödé.txt", "modified", false, nullptr, 4),
      entry("with space.txt", "modified", false, nullptr, 4),
      entry(":(glob)*.txt", "modified", false, nullptr, 4),
      entry("bin.dat", "modified", false, nullptr, 4),
      entry("dir/sub/u1.txt", "untracked", false, nullptr, 5),
      entry("dir/sub/u2.txt", "untracked", false, nullptr, 1),
      entry("*.c", "untracked", false, nullptr, 0),
  };
  EXPECT_EQ(data.size(), expected.size()) << data.dump(1);
  for (const auto& e : expected) {
    std::string path = e["path"];
    // Checked before the lookup, because operator[] would add a null entry for a path that is not
    // there.
    ASSERT_TRUE(got.count(path)) << path << " missing from " << data.dump(1);
    EXPECT_EQ(got[path], e) << path;
  }
  // Git's order: tracked changes first, untracked files last.
  EXPECT_EQ(data.back()["status"], "untracked");
  EXPECT_EQ(data.front()["status"] != "untracked", true);
}

TEST(GitStatus, CleanTreeSubFolderAndErrors) {
  Repo repo;
  TestApp app;
  // A clean tree answers with an empty array, not with null.
  EXPECT_EQ(status_of(app, repo.str()), Json::array());

  // A workspace opened on a sub-folder: paths stay relative to the top, sizes are still found.
  repo.write("sub/inner/a.txt", "abc");
  // Lies outside the folder that is opened, but is still listed: the status covers the whole work
  // tree.
  repo.write("top.txt", "abcdef");
  Json data = status_of(app, (repo.path() / "sub").string());
  ASSERT_EQ(data.size(), 2u) << data.dump();
  std::map<std::string, Json> sizes;
  for (const auto& e : data) sizes[e["path"]] = e["size"];
  EXPECT_EQ(sizes["sub/inner/a.txt"], 3);
  EXPECT_EQ(sizes["top.txt"], 6);

  TempDir outside;
  // A folder outside a repository still gets an answer, with ok false and Git's own text in the
  // message.
  Json r = app.invoke("git_status", {{"repo_path", outside.path().string()}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"]["code"], "GIT_ERROR");
  EXPECT_NE(r["error"]["message"].get<std::string>().find("not a git repository"), std::string::npos) << r.dump();

  // A number in place of the path rejects the call itself, so the raw reply is looked at here
  // instead of an ok field.
  Reply rejected = app.call("git_status", Json{{"args", Json{{"repo_path", 5}}}});
  EXPECT_FALSE(rejected.resolved);
  Reply missing = app.call("git_status", Json{{"args", Json::object()}});
  EXPECT_EQ(missing.body, "invalid args `args` for command `git_status`: missing field `repo_path`");
}

// Line-end-only changes told from real ones, also from a workspace below the top.
TEST(GitStatus, LineEndingsOnlyFromTheTopAndBelowIt) {
  // Joining the empty name gives the top folder, and "sub" exists because sub/real.txt is written
  // into it.
  for (const std::string workspace : {"", "sub"}) {
    Repo repo;
    repo.write("sub/real.txt", "a\n");
    repo.write("ends.txt", "x\ny\n");
    repo.commit_all();
    repo.git({"config", "core.autocrlf", "true"});
    repo.write("sub/real.txt", "a\nb\n");
    repo.write("ends.txt", "x\r\ny\r\n");
    TestApp app;
    Json data = status_of(app, (repo.path() / workspace).string());
    ASSERT_EQ(data.size(), 2u) << workspace;
    std::map<std::string, bool> only;
    for (const auto& e : data) only[e["path"]] = e["lineEndingsOnly"];
    EXPECT_EQ(only["sub/real.txt"], false) << workspace;
    EXPECT_EQ(only["ends.txt"], true) << workspace;
  }
}

// Enough changed bytes that the work-tree statistics are shared out over several runs, with
// names a pattern would read otherwise: each file is still told by its own statistics, from the
// top and below it, on the first status of the work tree and on the next.
TEST(GitStatus, LineEndingsOnlyAmongManyChanges) {
  const std::vector<std::string> odd = {"sub/*.txt",  "sub/a[1].txt",   "-dash.txt", ":(top)x.txt",
                                        "sp ace.txt", "sub/tab\tx.txt", "trail.txt "};
  // One copy is 8000 + 1 + 4 = 8005 bytes, so the 97 files together come to 776485.
  const std::string text = std::string(8000, 'p') + "\nx\ny\n";  // 97 of them: three runs' worth
  // Puts a CR before each LF. The insertion moves the LF from at to at + 1, so the search goes on
  // at at + 2; from at + 1 it would find the same LF forever. In "x\ny\n" the LF at 1 is handled
  // first, then the one now at 4, giving "x\r\ny\r\n".
  auto crlf = [](std::string t) {
    for (std::size_t at = t.find('\n'); at != std::string::npos; at = t.find('\n', at + 2)) t.insert(at, "\r");
    return t;
  };
  for (const std::string workspace : {"", "sub"}) {
    Repo repo;
    // The odd names come first, so an index below odd.size() tells them from the 90 numbered files
    // when the edits are chosen.
    std::vector<std::string> names = odd;
    for (int i = 0; i < 90; ++i) names.push_back((i % 2 ? "sub/f" : "f") + std::to_string(i) + ".txt");
    for (const auto& name : names) repo.write(name, text);
    repo.commit_all();
    repo.git({"config", "core.autocrlf", "true"});
    std::map<std::string, bool> expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Indexes 0, 2, 4 and 6 of the odd names get new line endings only, and so do the multiples
      // of 7 from 7 to 91 among the others: 17 files against 80 with a real edit. With the kinds
      // mixed, statistics credited to the wrong file can show up as a wrong mark.
      bool ends_only = i < odd.size() ? i % 2 == 0 : i % 7 == 0;  // some of each kind
      repo.write(names[i], ends_only ? crlf(text) : text + "z\n");
      expected[names[i]] = ends_only;
    }
    TestApp app;
    // The same app answers twice with no edit in between, so anything kept from the first status
    // has to lead to the same marks.
    for (int round = 0; round < 2; ++round) {
      std::map<std::string, bool> only;
      for (const auto& e : status_of(app, (repo.path() / workspace).string())) only[e["path"]] = e["lineEndingsOnly"];
      // Comparing whole maps also catches a path that is missing or was not expected.
      EXPECT_EQ(only, expected) << "workspace '" << workspace << "', round " << round;
    }
  }
}

// Git on PATH with every line-statistics run held until the test lets it go; each run leaves a
// mark when it has ended.
class HeldDiffs {
 public:
  // Puts the script's folder first on PATH, so a git looked up there is the fake while other
  // programs are found as before.
  HeldDiffs() : path_("PATH", bin_.path().string() + ":" + getenv("PATH")) {
    // Without an argument "diff" the script becomes the real Git at once. With one it leaves a
    // "started." mark, sleeps until the release file appears or the folder is gone, runs the real
    // Git, leaves an "ended." mark and passes on Git's exit code, so the caller sees an ordinary
    // but late run. mktemp gives each run a mark of its own, even when several run side by side.
    auto script = bin_.write("git",
                             "#!/bin/sh\n"
                             "for a in \"$@\"; do [ \"$a\" = diff ] && held=1; done\n"
                             "[ -z \"$held\" ] && exec " +
                                 real_git() +
                                 " \"$@\"\n"
                                 "mktemp '" +
                                 (bin_.path() / "started.XXXXXX").string() +
                                 "' >/dev/null\n"
                                 "while [ ! -e '" +
                                 release().string() + "' ] && [ -d '" + bin_.path().string() +
                                 "' ]; do sleep 0.02; done\n" + real_git() +
                                 " \"$@\"; code=$?\n"
                                 "mktemp '" +
                                 (bin_.path() / "ended.XXXXXX").string() +
                                 "' >/dev/null\n"
                                 "exit $code\n");
    // Without the execute bit the search along PATH would pass over the script and find the real
    // Git.
    chmod(script.c_str(), 0755);
  }
  // Releases first, since held runs cannot end otherwise. The wait gives up after 3000 x 20 ms,
  // one minute. It belongs in the body, where the folder that receives the marks still exists.
  ~HeldDiffs() {
    let_go();
    // Wait for the runs started, so none outlives the fake.
    for (int i = 0; i < 3000 && ended() < started_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Sets how many runs the destructor waits for, counted since construction and not per status.
  // Left at 0, it does not wait.
  void expect_runs(int count) { started_ = count; }
  // Creating the file is enough, as the script only tests for its existence. It stays in place, so
  // runs started later are not held.
  void let_go() { std::ofstream mark(release()); }
  int ended() const { return marks("ended."); }
  int started() const { return marks("started."); }
  // The runs left unread start on their own time: wait for them before counting.
  bool wait_started(int count) const {
    // Gives up after a minute, so a run that never starts makes this return false instead of
    // hanging the test.
    for (int i = 0; i < 3000 && started() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return started() >= count;
  }

 private:
  static std::string real_git() {
    // Looks in fixed folders and not along PATH, where the first git is by now the fake, which
    // would start itself again.
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
      if (std::filesystem::exists(std::string(dir) + "/git")) return std::string(dir) + "/git";
    return "git";
  }
  std::filesystem::path release() const { return bin_.path() / "release"; }
  // Counts the files whose names begin with the prefix; rfind from position 0 can match only at
  // the start.
  int marks(const std::string& prefix) const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(bin_.path()))
      n += e.path().filename().string().rfind(prefix, 0) == 0;
    return n;
  }
  // Has to be declared before path_, whose initializer reads this folder's path. Members are
  // destroyed in reverse order, so path_ goes before the folder does.
  TempDir bin_;
  testing::ScopedEnv path_;
  int started_ = 0;
};

// The line statistics start beside the status listing, but are only waited for when an entry
// is "modified": a work tree with other changes only is answered without them.
TEST(GitStatus, WithoutModifiedEntriesTheLineStatisticsAreNotWaitedFor) {
  Repo repo;
  repo.write("gone.txt", "a\n");
  repo.commit_all();
  repo.write("new.txt", "n\n");
  std::filesystem::remove(repo.path() / "gone.txt");
  HeldDiffs held;
  // The first status starts two runs, and the destructor has to see both of them end.
  held.expect_runs(2);
  // Asked on another thread, so a status that does wait shows as a timeout below and does not
  // block the test.
  auto answer = std::async(std::launch::async, [&] { return git_status(repo.str()); });
  bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Must come before the ASSERT. A failing ASSERT returns, and answer, declared after held, is
  // destroyed first; its destructor waits for the task, which would still be stuck on runs that
  // only held's destructor releases.
  held.let_go();
  ASSERT_TRUE(answered) << "git_status waited for the line statistics";
  auto entries = answer.get();
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].status, "deleted");
  EXPECT_EQ((*entries)[1].status, "untracked");

  // The folder needed none last time: the next status starts none.
  ASSERT_TRUE(held.wait_started(2));
  ASSERT_TRUE(git_status(repo.str()));
  EXPECT_EQ(held.started(), 2);
  // A file modified since gets its statistics all the same.
  repo.write("new.txt", "changed\n");
  repo.git({"add", "new.txt"});
  // Edited again after staging, so both sides of the entry have changed and it counts as modified,
  // which does need the statistics.
  repo.write("new.txt", "changed again\n");
  // The two runs from before plus two for this status. The release file is still there, so these
  // run through.
  held.expect_runs(4);
  auto again = git_status(repo.str());
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 2u);
  EXPECT_EQ((*again)[1].path, "new.txt");
  EXPECT_EQ((*again)[1].status, "modified");
  EXPECT_FALSE((*again)[1].line_endings_only);
  // Counted without polling: for a modified entry git_status returns only after waiting for its
  // runs.
  EXPECT_EQ(held.started(), 4);
}

TEST(GitStatus, ParsesPorcelainPiecesAsTheyCome) {
  struct Case {
    std::string output;
    std::vector<std::tuple<std::string, std::string, bool, std::optional<std::string>>> expected;
  };
  using namespace std::string_literals;
  // The s suffix keeps the NUL bytes that end each piece; a plain literal would stop at the first
  // one. "RM new" followed by "old" shows that the second piece is consumed even though no old
  // path is reported, as it would otherwise be read as an entry. A copy consumes its source in the
  // same way and reports none.
  std::vector<Case> cases = {
      {""s, {}},
      {"?? a\0\0 M b\0"s, {{"a", "untracked", false, {}}, {"b", "modified", false, {}}}},
      {"R  new\0old\0?? x\0"s, {{"new", "renamed", true, "old"}, {"x", "untracked", false, {}}}},
      {"RM new\0old\0"s, {{"new", "modified", false, {}}}},
      {" R new\0old\0"s, {{"new", "renamed", false, "old"}}},
      {"C  copy\0orig\0"s, {{"copy", "copied", true, {}}}},
      {"R  dangling\0"s, {}},  // a rename without its previous path is dropped
      {"!! ign\0UU both\0AA add\0T  type\0DD dd\0UD ud\0 A ita\0"s,
       {{"ign", "ignored", false, {}},
        {"both", "conflicted", false, {}},
        {"add", "conflicted", false, {}},
        {"type", "modified", true, {}},
        {"dd", "conflicted", false, {}},
        {"ud", "conflicted", false, {}},
        {"ita", "added", false, {}}}},
      {"M\0 M \0"s, {{"", "modified", false, {}}}},  // short pieces skipped; a bare 3-byte piece has no path
  };
  for (const auto& c : cases) {
    auto entries = file_statuses(parse_porcelain(c.output));
    // Stops here on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(entries.size(), c.expected.size()) << Json(c.output).dump();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto [path, status, staged, old_path] = c.expected[i];
      EXPECT_EQ(entries[i].path, path);
      EXPECT_EQ(entries[i].status, status) << path;
      EXPECT_EQ(entries[i].staged, staged) << path;
      EXPECT_EQ(entries[i].old_path, old_path) << path;
    }
  }
}

// The path is everything after the second tab; a rename names both its paths in the pieces after.
TEST(GitStatus, NumstatPaths) {
  using namespace std::string_literals;
  // The literal is split where a digit follows a NUL: "\0" directly before 3 would be read as the
  // single octal escape \03. An empty path after the second tab marks a rename, so "old name" and
  // "new\tname" are taken whole, while "src/x => y" is an ordinary name. Binary files carry dashes
  // for counts and are still included.
  auto paths = parse_numstat(
      "1\t2\ta.txt\0-\t-\tbin.dat\0"
      "3\t0\t\0old name\0new\tname\0"
      "1\t1\tsrc/x => y\0"
      "0\t0\t  pad  \0"
      "2\t2\tline\nbreak\0"
      "4\t4\tcaf\xe9\0"s);
  EXPECT_EQ(paths, (std::set<std::string>{"a.txt", "bin.dat", "old name", "new\tname", "src/x => y", "  pad  ",
                                          "line\nbreak", "caf\xe9"}));
}

// What Git's own listing holds, entry by entry: the path (decoded), the status word and whether
// the change is one of line endings only.
struct Listed {
  std::string path;
  std::string status;
  bool staged;
  bool line_endings_only;
};

// Our answer beside `status --porcelain=v1 -z -uall`: the same entries, in its order.
void expect_as_git_lists(const Repo& repo, const Json& data, const std::map<std::string, Listed>& expected) {
  auto listed = parse_porcelain(testing::porcelain_z(repo));
  // Equal lengths are required first, as entry i of the answer is then compared with entry i of
  // the listing.
  ASSERT_EQ(data.size(), listed.size()) << data.dump(1);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const Json& got = data[i];
    std::string raw = listed[i].path;
    EXPECT_EQ(got["path"], decode_lossy_utf8(raw)) << i;
    auto it = expected.find(raw);
    if (it == expected.end()) {
      ADD_FAILURE() << "unexpected entry " << Json(decode_lossy_utf8(raw)).dump();
      continue;
    }
    std::string where = Json(decode_lossy_utf8(raw)).dump() + " (" + listed[i].index + listed[i].worktree + ")";
    EXPECT_EQ(got["status"], it->second.status) << where;
    EXPECT_EQ(got["staged"], it->second.staged) << where;
    EXPECT_EQ(got["lineEndingsOnly"], it->second.line_endings_only) << where;
    struct stat st;
    // The raw name is used because the decoded one may not exist on disk. Only a regular file has
    // a size: a deleted file fails stat, and a submodule is a folder, so both expect null.
    bool regular = stat((repo.path() / raw).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    EXPECT_EQ(got["size"], regular ? Json(st.st_size) : Json(nullptr)) << where;
  }
}

// Names Git lists whatever they hold, each with a real edit and with a change of line endings
// only (core.autocrlf off, so Git's statistics count every line of the second as changed).
TEST(GitStatus, LineEndingsOnlyExactlyForChangesOfLineEndings) {
  using namespace std::string_literals;
  // The first name of each pair gets a real edit, the second new line endings only.
  const std::vector<std::pair<std::string, std::string>> odd = {
      {"trailing-space ", "ends-trailing "},
      {" leading-space", " ends-leading"},
      {"tab\tname", "ends\ttab"},
      {"a => b", "ends => arrow"},
      {"new\nline", "ends\nline"},
      {"caf\xe9", "ends-caf\xe9"},
      {"dup\xe9", "dup\xe8"},  // two names that read alike once decoded
  };
  Repo repo;
  Repo nested;
  std::map<std::string, Listed> expected;
  for (const auto& [edited, ends] : odd) {
    repo.write(edited, "x\n");
    repo.write(ends, "x\ny\n");
    expected[edited] = {"", "modified", false, false};
    expected[ends] = {"", "modified", false, true};
  }
  repo.write("staged-ends.txt", "s\nt\n");
  repo.write("crlf-to-lf.txt", "c\r\nd\r\n");
  repo.write("no-final-break.txt", "p\nq");
  repo.write("ends-and-edit.txt", "e\nf\n");
  repo.write("mode.sh", "m\n");
  repo.write("renamed-from.txt", "one\ntwo\nthree\nfour\nfive\n");
  // Git refuses to clone a submodule from a local path by default, so the file protocol is allowed
  // for this one command.
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", nested.str(), "sub"});
  repo.commit_all();

  for (const auto& [edited, ends] : odd) {
    repo.write(edited, "modified\n");
    repo.write(ends, "x\r\ny\r\n");
  }
  repo.write("staged-ends.txt", "s\r\nt\r\n");
  // With core.autocrlf off, add stores the CRLF bytes as they are, so the line-ending change sits
  // in the index and the entry is staged.
  repo.git({"add", "staged-ends.txt"});
  repo.write("crlf-to-lf.txt", "c\nd\n");
  repo.write("no-final-break.txt", "p\r\nq");
  repo.write("ends-and-edit.txt", "e\r\nF\r\n");
  // Changes the mode and no content. No line differs, but that must not pass for a change of line
  // endings.
  chmod((repo.path() / "mode.sh").c_str(), 0755);
  repo.git({"mv", "renamed-from.txt", "renamed-to.txt"});
  repo.write("renamed-to.txt", "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n");
  // The submodule's own commit stays the same; this file alone makes Git list "sub" as modified.
  repo.write("sub/untracked.txt", "u\n");
  expected["staged-ends.txt"] = {"", "modified", true, true};
  expected["crlf-to-lf.txt"] = {"", "modified", false, true};
  expected["no-final-break.txt"] = {"", "modified", false, true};
  expected["ends-and-edit.txt"] = {"", "modified", false, false};
  expected["mode.sh"] = {"", "modified", false, false};
  expected["renamed-to.txt"] = {"", "modified", false, false};  // "RM": a rename is more than line endings
  expected["sub"] = {"", "modified", false, false};             // untracked files inside only

  TestApp app;
  expect_as_git_lists(repo, status_of(app, repo.str()), expected);
  // The same from a folder below the top.
  std::filesystem::create_directories(repo.path() / "below");
  // The new folder is empty and Git does not list empty folders, so the same expectations hold.
  expect_as_git_lists(repo, status_of(app, (repo.path() / "below").string()), expected);
}

// Every kind of conflict Git lists is "conflicted"; the merged change beside them keeps its status.
TEST(GitStatus, ConflictsAreConflicted) {
  Repo repo;
  testing::make_conflicted_merge(repo);
  std::map<std::string, Listed> expected = {{"merged.txt", {"", "modified", true, false}}};
  for (const char* name : {"aa", "dd", "dd-main", "dd-other", "du", "ud", "uu"})
    expected[name] = {"", "conflicted", false, false};
  TestApp app;
  Json data = status_of(app, repo.str());
  expect_as_git_lists(repo, data, expected);
  // A conflict involves several versions of a file but no rename, so oldPath has to be null.
  for (const auto& e : data) {
    if (e["status"] == "conflicted") EXPECT_EQ(e["oldPath"], nullptr) << e.dump();
  }
}

// Follows one repository from a tracked branch to one without upstream and then to a detached
// HEAD, so the order of the checkouts matters to each expected answer.
TEST(GitBranch, NamesAndUpstreamCounts) {
  TempDir remote;
  run_git_checked(remote.path(), {"init", "-q", "--bare", "."});
  Repo local;
  local.git({"remote", "add", "origin", remote.path().string()});
  local.git({"push", "-q", "-u", "origin", "main"});

  // One commit on the remote from another clone, two local ones.
  TempDir other_parent;
  run_git_checked(other_parent.path(), {"clone", "-q", remote.path().string(), "other"});
  auto other = other_parent.path() / "other";
  // The temporary stream closes at the end of this statement, so the text is on disk before git
  // add reads it.
  std::ofstream(other / "theirs.txt") << "theirs\n";
  run_git_checked(other, {"add", "theirs.txt"});
  run_git_checked(other, {"commit", "-q", "-m", "theirs"});
  run_git_checked(other, {"push", "-q"});
  for (const char* name : {"mine1.txt", "mine2.txt"}) {
    local.write(name, name);
    local.commit_all(name);
  }
  // Brings in the other clone's commit. With it the histories have diverged: two commits here that
  // the remote lacks, one there that is missing here, hence ahead 2 and behind 1.
  local.git({"fetch", "-q"});

  TestApp app;
  Json args = {{"repo_path", local.str()}};
  EXPECT_EQ(app.invoke("git_branch_status", args)["data"],
            Json::parse(R"({"upToDate":false,"ahead":2,"behind":1,"hasUpstream":true,"fetchOk":true})"));
  EXPECT_EQ(app.invoke("git_branch", args), Json::parse(R"({"ok":true,"data":"main"})"));
  EXPECT_EQ(app.invoke("git_is_repo", args), Json::parse(R"({"ok":true,"data":true})"));

  // A new branch has no upstream to compare with, which is reported as up to date with both counts
  // 0, not as an error.
  local.git({"checkout", "-q", "-b", "topic"});
  EXPECT_EQ(app.invoke("git_branch_status", args)["data"],
            Json::parse(R"({"upToDate":true,"ahead":0,"behind":0,"hasUpstream":false,"fetchOk":true})"));
  EXPECT_EQ(app.invoke("git_branch", args)["data"], "topic");

  // Without a current branch the name is the word HEAD.
  local.git({"checkout", "-q", "--detach", "HEAD"});
  EXPECT_EQ(app.invoke("git_branch", args)["data"], "HEAD");

  Repo empty(false);
  Json empty_args = {{"repo_path", empty.str()}};
  EXPECT_EQ(app.invoke("git_branch_status", empty_args)["data"],
            Json::parse(R"({"upToDate":true,"ahead":0,"behind":0,"hasUpstream":false,"fetchOk":true})"));
  // Asking for the branch name fails here, although the same folder counts as a repository and has
  // a branch status.
  Json branch = app.invoke("git_branch", empty_args);
  EXPECT_EQ(branch["ok"], false);
  EXPECT_EQ(branch["error"]["code"], "GIT_ERROR");
  EXPECT_EQ(app.invoke("git_is_repo", empty_args)["data"], true);

  TempDir outside;
  // Not being a repository is a normal answer to this question, with ok true and data false,
  // whereas git_status gives an error for such a folder.
  EXPECT_EQ(app.invoke("git_is_repo", {{"repo_path", outside.path().string()}}),
            Json::parse(R"({"ok":true,"data":false})"));
}

}  // namespace
}  // namespace velto::git
