// The desktop host's decisions that need no window: drop lists, edges, navigation, scheme
// addresses, dialog options, and the page bridge run in a real JavaScript engine.
#include <glib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "close_guard.hpp"
#include "counted_signals.hpp"
#include "file_drop.hpp"
#include "held_edits.hpp"
#include "key_ledger.hpp"
#include "native_dialogs.hpp"
#include "navigation_policy.hpp"
#include "page_bridge.hpp"
#include "page_memory.hpp"
#include "platform/file_writes.hpp"
#include "schemes.hpp"
#include "shell/secret.hpp"
#include "stuck_page.hpp"
#include "test_support.hpp"
#include "window_frame.hpp"

namespace velto::gtk {
namespace {

TEST(DesktopDrop, UriListBecomesLocalPaths) {
  struct Case {
    std::string list;
    std::vector<std::string> paths;
  };
  std::vector<Case> cases = {
      {"file:///home/a/My%20File.txt\r\nfile:///home/a/dir\r\n", {"/home/a/My File.txt", "/home/a/dir"}},
      {"# a comment\nfile:///tmp/x\n\n", {"/tmp/x"}},
      {"https://example.org/a\nfile:///tmp/%E4%B8%AD.md", {"/tmp/\xE4\xB8\xAD.md"}},
      {"file://localhost/etc/hosts", {"/etc/hosts"}},
      {"file://otherhost/etc/hosts\nnot a uri", {}},
      {"file:///tmp/100%25", {"/tmp/100%"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.list;
}

// Steps: l the page listens for close requests, g the page is gone (reloading), a the page's own
// close command, s a SIGTERM or SIGINT.
TEST(DesktopClose, ThePageDecidesOnceItListens) {
  struct Case {
    std::string steps;
    bool admits;
  };
  std::vector<Case> cases = {
      {"", true},     // no page to ask: the window closes at once
      {"l", false},   // the page saves its tabs first
      {"ls", false},  // so does a first signal
      {"lss", true},  // a second signal no longer waits for the page
      {"la", true},   // the page's own close command
      {"lg", true},   // a reloading page cannot answer
      {"lgl", false},
  };
  for (const auto& c : cases) {
    CloseGuard guard;
    for (char step : c.steps) {
      if (step == 'l') guard.page_listens();
      if (step == 'g') guard.page_gone();
      if (step == 'a') guard.approve();
      if (step == 's') guard.signal_received();
    }
    EXPECT_EQ(guard.admits_close(), c.admits) << c.steps;
  }
}

// Two SIGTERMs that come before the main loop looks are two: the second ends a stuck editor at once.
TEST(DesktopClose, EverySignalIsHeardOnItsOwn) {
  struct sigaction ignored {
  }, was{};
  ignored.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignored, &was);
  int heard = 0;
  {
    CountedSignals counted({SIGTERM}, [&] { ++heard; });
    std::raise(SIGTERM);
    std::raise(SIGTERM);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (heard < 2 && std::chrono::steady_clock::now() < until) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  EXPECT_EQ(heard, 2);
  // What handled the signal before is back.
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGTERM, &was, nullptr);
}

// Steps: a digit types that key (its press time is the step's position), e the engine hands the
// last press back, p<n> the page says it took n presses, f a frame of the page took one, s the
// page stalls behind, r a reload.
TEST(DesktopKeys, AClickWaitsForTheKeysTypedBeforeIt) {
  struct Case {
    std::vector<std::string> steps;
    bool caught_up;
  };
  std::vector<Case> cases = {
      {{}, true},
      {{"1"}, false},  // a key still on its way to the page
      {{"1", "2", "p2"}, true},
      {{"1", "e", "p1"}, true},       // a press handed back is not a second key
      {{"1", "1", "p1"}, false},      // the same key again later is
      {{"1", "2", "p1", "s"}, true},  // one the page never saw is not waited for again
      {{"1", "2", "p1", "s", "3"}, false},
      {{"1", "2", "p1", "s", "3", "p2"}, true},
      {{"1", "2", "r"}, true},  // a new document counts from zero
      {{"1", "2", "r", "3", "p1"}, true},
      {{"1", "2", "f", "f"}, true},  // keys typed into a frame
      {{"1", "2", "3", "p1", "f"}, false},
      {{"1", "2", "3", "p1", "f", "f"}, true},
      {{"1", "2", "f", "s", "3", "f"}, true},
      {{"1", "f", "r", "2", "p1"}, true},
  };
  for (const auto& c : cases) {
    KeyLedger keys;
    std::uint32_t time = 0, last_time = 0;
    std::uint16_t last_key = 0;
    std::string shown;
    for (const auto& step : c.steps) {
      shown += step + " ";
      ++time;
      if (step == "e") {
        EXPECT_FALSE(keys.typed(last_time, last_key)) << shown;
      } else if (step == "s") {
        keys.settle();
      } else if (step == "f") {
        keys.frame_took();
      } else if (step == "r") {
        keys.page_reloaded();
      } else if (step[0] == 'p') {
        keys.page_took(std::stoi(step.substr(1)));
      } else {
        last_time = time;
        last_key = static_cast<std::uint16_t>(step[0]);
        EXPECT_TRUE(keys.typed(last_time, last_key)) << shown;
      }
    }
    EXPECT_EQ(keys.caught_up(), c.caught_up) << shown;
  }
}

TEST(DesktopFrame, EdgesAndCornersOfTheBorder) {
  struct Case {
    int x, y;
    std::optional<Edge> edge;
  };
  // A 1200 × 800 window, 5 px border, 16 px corners.
  std::vector<Case> cases = {
      {600, 400, std::nullopt},  {0, 400, Edge::West},       {1199, 400, Edge::East},   {600, 0, Edge::North},
      {600, 799, Edge::South},   {0, 0, Edge::NorthWest},    {10, 2, Edge::NorthWest},  {2, 15, Edge::NorthWest},
      {2, 16, Edge::West},       {1199, 0, Edge::NorthEast}, {0, 799, Edge::SouthWest}, {1190, 797, Edge::SouthEast},
      {5, 400, std::nullopt},    {1195, 400, Edge::East},    {1194, 400, std::nullopt}, {-1, 400, std::nullopt},
      {1200, 400, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resize_edge_at(c.x, c.y, 1200, 800), c.edge) << c.x << "," << c.y;
}

TEST(DesktopFrame, FirstSizeFitsTheWorkArea) {
  struct Case {
    WindowSize area, size;
  };
  // The window asks for 1200 × 800 and may not go below 800 × 600.
  std::vector<Case> cases = {
      {{1600, 1000}, {1200, 800}},  // room enough
      {{1024, 700}, {1024, 700}},   // a small screen: the whole work area
      {{1024, 740}, {1024, 740}},   // a panel takes part of a 1024 × 768 screen
      {{1920, 700}, {1200, 700}},   // only the height is short
      {{640, 480}, {800, 600}},     // below the minimum the minimum holds
      {{0, 0}, {1200, 800}},        // no monitor known
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_to_work_area({1200, 800}, {800, 600}, c.area), c.size) << c.area.width << "x" << c.area.height;
}

TEST(DesktopNavigation, OnlyTheAppOriginAndLocalDocuments) {
  struct Case {
    std::string uri;
    bool app, admitted;
  };
  std::vector<Case> cases = {
      {"velto://localhost/", true, true},
      {"velto://localhost", true, true},
      {"velto://localhost/settings?tab=1#x", true, true},
      {"velto://localhost.evil.example/", false, false},
      {"velto://localhost:8080/", false, false},
      {"velto://other/", false, false},
      {"asset://localhost/%2Ftmp%2Fa.pdf", false, true},
      {"asset://localhost/%2Ftmp%2FA.PDF?page=2#x", false, true},
      // Any other local file is never a frame's document: a picture may carry a script.
      {"asset://localhost/%2Ftmp%2Fhostile.svg", false, false},
      {"asset://localhost/%2Ftmp%2Fpage.html", false, false},
      {"asset://localhost/%2Ftmp%2Fa.pdf.svg", false, false},
      {"asset://localhost/%2Ftmp%2Fa.svg?x=.pdf", false, false},
      {"asset://localhost/", false, false},
      {"asset://elsewhere/x", false, false},
      {"data:text/html,hi", false, true},
      {"blob:velto://localhost/1234", false, true},
      {"about:blank", false, true},
      {"about:config", false, false},
      {"https://example.org/", false, false},
      {"file:///etc/passwd", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_uri(c.uri), c.app) << c.uri;
    EXPECT_EQ(admits_navigation(c.uri), c.admitted) << c.uri;
  }
}

TEST(DesktopSchemes, AddressKeepsThePathEncoded) {
  struct Case {
    std::string uri, host, path;
  };
  std::vector<Case> cases = {
      {"velto://localhost/", "localhost", "/"},
      {"velto://localhost", "localhost", "/"},
      {"velto://localhost/assets/index.js?v=1#top", "localhost", "/assets/index.js"},
      {"asset://localhost/%2Fhome%2Fa%2FMy%20File%20%231.pdf", "localhost", "/%2Fhome%2Fa%2FMy%20File%20%231.pdf"},
      {"asset://other/x", "other", "/x"},
      {"velto://localhost?x", "localhost", "/"},
  };
  for (const auto& c : cases) {
    auto a = split_scheme_uri(c.uri);
    ASSERT_TRUE(a) << c.uri;
    EXPECT_EQ(a->host, c.host) << c.uri;
    EXPECT_EQ(a->path, c.path) << c.uri;
  }
  EXPECT_FALSE(split_scheme_uri("no scheme here"));
}

TEST(DesktopDialogs, PickerOptionsAsThePageSendsThem) {
  auto o = chooser_options(Json::parse(R"({"directory":true,"multiple":false,"defaultPath":"/tmp","title":"Open",
      "filters":[{"name":"Scripts","extensions":["rhai",".lua"]},{"name":"empty","extensions":[]},{"extensions":"x"}]})"));
  EXPECT_TRUE(o.directory);
  EXPECT_FALSE(o.multiple);
  EXPECT_EQ(o.default_path, "/tmp");
  EXPECT_EQ(o.title, "Open");
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].name, "Scripts");
  EXPECT_EQ(o.filters[0].extensions, (std::vector<std::string>{"rhai", "lua"}));

  auto loose = chooser_options(Json::parse(R"({"directory":"yes","multiple":1,"defaultPath":null,"filters":{}})"));
  EXPECT_FALSE(loose.directory);
  EXPECT_FALSE(loose.multiple);
  EXPECT_FALSE(loose.default_path);
  EXPECT_TRUE(loose.filters.empty());
  EXPECT_EQ(o.accept_label, "");

  auto labelled =
      chooser_options(Json::parse(R"j({"directory":true,"acceptLabel":"选择(_S)","cancelLabel":"取消(_C)"})j"));
  EXPECT_EQ(labelled.accept_label, "选择(_S)");
  EXPECT_EQ(labelled.cancel_label, "取消(_C)");
}

TEST(DesktopDialogs, MessageBoxesAndQuestions) {
  struct Case {
    std::string json;
    bool question;
    MessageKind kind;
    std::string ok, cancel;
    bool cancel_is_default = false;
  };
  std::vector<Case> cases = {
      {R"({"message":"m","title":"Velto","kind":"info","buttons":"Ok"})", false, MessageKind::Info, "", ""},
      {R"({"message":"m","kind":"warning","buttons":"OkCancel"})", true, MessageKind::Warning, "", ""},
      {R"({"message":"m","kind":"error","buttons":"YesNo"})", true, MessageKind::Error, "_Yes", "_No"},
      {R"({"message":"m","okLabel":"Delete","cancelLabel":"Keep"})", true, MessageKind::Info, "Delete", "Keep"},
      {R"({"message":"m","kind":"odd"})", false, MessageKind::Info, "", ""},
      // A question whose yes loses something starts on Cancel; a box with one button has no other.
      {R"({"message":"m","buttons":"OkCancel","okLabel":"删除","cancelLabel":"取消","defaultButton":"cancel"})", true,
       MessageKind::Info, "删除", "取消", true},
      {R"({"message":"m","buttons":"OkCancel","defaultButton":"ok"})", true, MessageKind::Info, "", "", false},
      {R"({"message":"m","buttons":"Ok","defaultButton":"cancel"})", false, MessageKind::Info, "", "", false},
  };
  for (const auto& c : cases) {
    auto o = message_options(Json::parse(c.json));
    EXPECT_EQ(o.message, "m") << c.json;
    EXPECT_EQ(o.question, c.question) << c.json;
    EXPECT_EQ(o.kind, c.kind) << c.json;
    EXPECT_EQ(o.ok_label, c.ok) << c.json;
    EXPECT_EQ(o.cancel_label, c.cancel) << c.json;
    EXPECT_EQ(o.cancel_is_default, c.cancel_is_default) << c.json;
  }
}

// The injected bridge and the host's dispatch calls, run in node: hostile event names and payloads
// arrive as data, events before the page's handler are queued, a failing handler costs nothing.
TEST(DesktopBridge, EventsReachThePageIntact) {
  gchar* node = g_find_program_in_path("node");
  if (!node) GTEST_SKIP() << "node is not installed";
  std::string token = shell::random_token();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token, shell::random_token());
  EXPECT_TRUE(shell::same_secret(token, token));
  EXPECT_FALSE(shell::same_secret(token, token.substr(1)));

  EventBatch early = {{"log-added", R"({"message":"\"); globalThis.pwned = 1; (\""})"}};
  EventBatch late = {{"\"); globalThis.pwned = 2; //", "\"</script>\u2028"},
                     {"boom", "1"},
                     {"terminal:log", "{\"data\":\"\\u001b[31mred\\\\\"}"},
                     {"bytes", std::string("\"\xff\xfe\"")},
                     {"cli:save_all_files", "null", "{\"id\":3,\"by\":9}"}};
  testing::TempDir dir;
  std::string script = "globalThis.window = globalThis;\n" + bridge_script(token) + "\n" + dispatch_script(early) +
                       "\nconst got = [];\n"
                       "window.__VELTO_IPC__.dispatch = (n, p, a) => { if (n === 'boom') throw new Error('x');"
                       " got.push(a === undefined ? [n, p] : [n, p, a]); };\n" +
                       dispatch_script(late) +
                       "\nconsole.error = () => {};\n"
                       "process.stdout.write(JSON.stringify({token: window.__VELTO_IPC__.token, got,"
                       " pwned: globalThis.pwned ?? null}));\n";
  auto file = dir.write("bridge.js", script);

  gchar* argv[] = {node, const_cast<gchar*>(file.c_str()), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, nullptr));
  std::string output = out ? out : "", errors = err ? err : "";
  g_free(out);
  g_free(err);
  g_free(node);
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << errors;

  Json result = Json::parse(output);
  EXPECT_EQ(result["token"], token);
  EXPECT_TRUE(result["pwned"].is_null());
  Json expected =
      Json::array({Json::array({early[0].name, early[0].payload}), Json::array({late[0].name, late[0].payload}),
                   Json::array({late[2].name, late[2].payload}), Json::array({"bytes", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""}),
                   Json::array({"cli:save_all_files", "null", "{\"id\":3,\"by\":9}"})});
  EXPECT_EQ(result["got"], expected);
}

// A report that is wrong anywhere changes nothing; a null content lets a file go.
TEST(DesktopHeldEdits, ReportsTakenWholeOrNotAtAll) {
  struct Case {
    const char* report;
    const char* refusal;  // empty: taken
    std::size_t held;     // files held after it, starting from one held "/a"
  };
  std::vector<Case> cases = {
      {R"([{"path": "/b", "content": "x", "stamp": {"modified": 1, "nsec": 2, "size": 3}}])", "", 2},
      {R"([{"path": "/b", "content": "x", "stamp": null}, {"path": "/a", "content": null}])", "", 1},
      {R"([])", "", 1},
      {R"({"path": "/b"})", "expected a list", 1},
      {R"([{"path": "b", "content": "x"}])", "an edit's path is not an absolute path", 1},
      {R"([{"path": "/b", "content": "x"}, {"path": "/a", "content": 5}])",
       "an edit's content is neither text nor null", 1},
      {R"([{"path": "/a", "content": null}, {"path": "/b", "content": "x", "stamp": "old"}])",
       "an edit's stamp is not a record", 1},
  };
  for (const auto& c : cases) {
    HeldEdits held;
    ASSERT_EQ(held.hold(Json::parse(R"([{"path": "/a", "content": "kept"}])")), "");
    EXPECT_EQ(held.hold(Json::parse(c.report)), c.refusal) << c.report;
    EXPECT_EQ(held.size(), c.held) << c.report;
  }
}

// A report of changes applies to the text of the report it names, whenever that arrives: a
// large text is read off the loop, so the changes typed after it may come first.
TEST(DesktopHeldEdits, ChangesApplyToTheTextTheyName) {
  struct Case {
    std::string name;
    std::vector<std::string> reports;  // in the order they arrive
    std::string held;                  // the text held at the end ("-": none)
    std::string refusal = {};          // of the last report
  };
  auto text = [](int seq, const std::string& content) {
    return R"({"path": "/a", "seq": )" + std::to_string(seq) + R"(, "content": )" + Json(content).dump() + "}";
  };
  auto changes = [](int seq, int base, const std::string& list, int length) {
    return R"({"path": "/a", "seq": )" + std::to_string(seq) + R"(, "base": )" + std::to_string(base) +
           R"(, "changes": )" + list + R"(, "length": )" + std::to_string(length) + "}";
  };
  std::vector<Case> cases = {
      {"typing at the end", {text(1, "hello"), changes(2, 1, R"([[5, 0, " world"]])", 11)}, "hello world"},
      {"a replacement and a deletion in one report",
       {text(1, "one two three"), changes(2, 1, R"([[0, 3, "1"], [2, 4, ""]])", 7)},
       "1 three"},
      {"changes before the text they apply to",
       {changes(3, 2, R"([[2, 0, "c"]])", 3), changes(2, 1, R"([[1, 0, "b"]])", 2), text(1, "a")},
       "abc"},
      {"an older text after newer changes",
       {text(1, "a"), changes(2, 1, R"([[1, 0, "b"]])", 2), text(1, "stale")},
       "ab"},
      // Units are the page's: an emoji is two of them.
      {"units of the page's strings",
       {text(1,
             "a\xF0\x9F\x98\x80"
             "b"),
        changes(2, 1, R"([[3, 1, "c"]])", 4)},
       "a\xF0\x9F\x98\x80"
       "c"},
      {"changes that do not fit",
       {text(1, "abc"), changes(2, 1, R"([[2, 5, ""]])", 0)},
       "abc",
       "an edit's changes do not fit its text"},
      {"a length the changes do not leave",
       {text(1, "abc"), changes(2, 1, R"([[3, 0, "d"]])", 9)},
       "abc",
       "an edit's changes do not fit its text"},
      {"saved, then an older text", {text(1, "a"), R"({"path": "/a", "seq": 3, "content": null})", text(2, "a")}, "-"},
      {"changes without a number",
       {text(1, "a"), R"({"path": "/a", "base": 1, "changes": [], "length": 1})"},
       "a",
       "an edit's changes name no text they apply to"},
  };
  for (const auto& c : cases) {
    HeldEdits held;
    std::string refusal;
    for (const auto& report : c.reports) refusal = held.hold(Json::parse("[" + report + "]"));
    EXPECT_EQ(refusal, c.refusal) << c.name;
    EXPECT_EQ(held.text_of("/a").value_or("-"), c.held) << c.name;
  }
}

// A file's stamp as the page reports it with a held edit.
Json stamp_of(const std::filesystem::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return Json{{"modified", static_cast<std::uint64_t>(st.st_mtim.tv_sec)},
              {"nsec", static_cast<std::uint64_t>(st.st_mtim.tv_nsec)},
              {"size", static_cast<std::uint64_t>(st.st_size)}};
}

// The forced quit writes a held text only over the file the page last saw; one whose file changed
// meanwhile goes beside it, named at the next start; the page's own close settles every edit.
TEST(DesktopHeldEdits, WritesOnlyOverTheFileThePageSaw) {
  testing::TempDir dir;
  auto same = dir.write("same.txt", "old");
  auto changed = dir.write("changed.txt", "old");
  auto saved = dir.write("saved.txt", "old");
  auto edit = [](const std::filesystem::path& file, Json stamp) {
    return Json{{"path", file.string()}, {"content", "new"}, {"stamp", std::move(stamp)}};
  };
  Json report = Json::array();
  report.push_back(edit(same, stamp_of(same)));
  report.push_back(edit(changed, stamp_of(changed)));
  report.push_back(edit(saved, stamp_of(saved)));
  report.push_back(edit(dir / "gone.txt", nullptr));
  auto records = dir / "data";
  auto copies = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with("changed (unsaved ")) names.push_back(entry.path().string());
    return names;
  };
  {
    HeldEdits held(records);
    ASSERT_EQ(held.hold(report), "");
    EXPECT_EQ(held.hand_back()["edits"].size(), 4u);
    dir.write("changed.txt", "written elsewhere");
    dir.write("saved.txt", "new");  // the page's own save, which it had no time to report
    held.write_all();
    EXPECT_EQ(testing::read_text(same), "new");
    EXPECT_EQ(testing::read_text(changed), "written elsewhere");
    EXPECT_EQ(testing::read_text(dir / "gone.txt"), "new");
    ASSERT_EQ(copies().size(), 1u);
    EXPECT_EQ(testing::read_text(copies()[0]), "new");
    dir.write("same.txt", "old");
    held.write_all();  // once only
    EXPECT_EQ(testing::read_text(same), "old");
    EXPECT_EQ(copies().size(), 1u);
  }
  {
    HeldEdits next(records);
    Json kept = next.kept_at_last_end();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["path"], changed.string());
    EXPECT_EQ(kept[0]["copy"], copies()[0]);
    EXPECT_TRUE(next.kept_at_last_end().empty());
  }
  EXPECT_TRUE(HeldEdits(records).kept_at_last_end().empty());
  HeldEdits settled;
  ASSERT_EQ(settled.hold(report), "");
  settled.settle();
  settled.write_all();
  EXPECT_EQ(testing::read_text(same), "old");
  // A page that closes the window before it reported what it was handed back (right after a
  // reload) has not saved that: the end writes it.
  auto fresh = dir.write("fresh.txt", "old"), saved_now = dir.write("saved now.txt", "old");
  HeldEdits reloaded;
  ASSERT_EQ(reloaded.hold(Json::array({edit(fresh, stamp_of(fresh)), edit(saved_now, stamp_of(saved_now))})), "");
  reloaded.hand_back();
  ASSERT_EQ(reloaded.hold(Json::array({Json{{"path", saved_now.string()}, {"content", nullptr}}})), "");
  reloaded.settle();
  reloaded.write_all();
  EXPECT_EQ(testing::read_text(fresh), "new");
  EXPECT_EQ(testing::read_text(saved_now), "old");
}

// Another program that writes the file after the forced quit looked at it, and before the held
// text would take its place, keeps what it wrote: the held text goes beside it.
TEST(DesktopHeldEdits, AWriteByAnotherProgramDuringTheQuitIsKept) {
  // Stands in for the other program: writes the file at the moment the host starts writing it.
  class WritesFirst : public platform::FileWrites {
   public:
    explicit WritesFirst(std::filesystem::path file) : file_(std::move(file)) {}
    int refusal(const std::string& path) override {
      if (path == file_.string() && !done_) {
        done_ = true;
        std::ofstream(file_) << "written elsewhere";
      }
      return 0;
    }

   private:
    std::filesystem::path file_;
    bool done_ = false;
  };
  testing::TempDir dir;
  auto file = dir.write("notes.txt", "old");
  WritesFirst other(file);
  platform::use_file_writes(&other);
  struct Restore {
    ~Restore() { platform::use_file_writes(nullptr); }
  } restore;
  HeldEdits held(dir / "data");
  ASSERT_EQ(held.hold(Json::array({Json{{"path", file.string()}, {"content", "new"}, {"stamp", stamp_of(file)}}})), "");
  held.write_all();
  EXPECT_EQ(testing::read_text(file), "written elsewhere");
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with("notes (unsaved "))
      kept.push_back(testing::read_text(entry.path()));
  EXPECT_EQ(kept, std::vector<std::string>{"new"});
}

// Held texts go to disk beside their files ahead of the end, so that the end's own write is only
// a move into place: no second flush when the text is still the same. A text that changed since,
// another program's write, or a page that saved for itself all win over what was put there first.
TEST(DesktopHeldEdits, TextsPutOnDiskAheadTakeTheFilesPlaceOnlyWhileCurrent) {
  // Counts the flushes of new content, and says when one came; stands in for another program that
  // writes the file at the moment the host writes it, when asked to.
  class CountedFlushes : public platform::FileWrites {
   public:
    int refusal(const std::string& path) override {
      if (path == overwrite_.string()) {
        std::ofstream(overwrite_) << "written elsewhere";
        overwrite_.clear();
      }
      return 0;
    }
    int flush_data(int fd, const std::string& target) override {
      std::lock_guard lock(mutex_);
      ++flushes_;
      flushed_.notify_all();
      return platform::FileWrites::flush_data(fd, target);
    }
    int flushes() {
      std::lock_guard lock(mutex_);
      return flushes_;
    }
    bool wait_for(int n) {
      std::unique_lock lock(mutex_);
      return flushed_.wait_for(lock, std::chrono::seconds(60), [&] { return flushes_ >= n; });
    }
    std::filesystem::path overwrite_;

   private:
    std::mutex mutex_;
    std::condition_variable flushed_;
    int flushes_ = 0;
  };
  struct Case {
    const char* name;
    // What happens once the text is on disk beside the file, before the end writes.
    std::function<void(HeldEdits&, CountedFlushes&, const std::filesystem::path&)> meanwhile;
    std::string file;
    std::vector<std::string> copies;
    int flushes;  // none counted: whatever the preparation made of the change
  };
  auto report = [](const std::filesystem::path& file, std::uint64_t seq, const char* content) {
    Json edit{{"path", file.string()}, {"seq", seq}, {"content", content ? Json(content) : Json()}};
    if (content) edit["stamp"] = stamp_of(file);
    return Json::array({edit});
  };
  const std::vector<Case> cases = {
      {"nothing: the end only moves the text into place", [](auto&, auto&, const auto&) {}, "newx", {}, 1},
      {"the page reports more: the newer text is written",
       [&](HeldEdits& held, auto&, const auto& file) {
         ASSERT_EQ(held.hold(report(file, 2, "newxer")), "");
         ASSERT_EQ(held.hold_caret(Json{{"keys", 1u}, {"path", file.string()}, {"from", 6u}, {"to", 6u}}), "");
       },
       "newxer",
       {},
       0},
      {"another program writes the file as the end writes it: it keeps what it wrote",
       [](auto&, CountedFlushes& writes, const auto& file) { writes.overwrite_ = file; },
       "written elsewhere",
       {"newx"},
       2},
      {"the page saves it itself",
       [&](HeldEdits& held, auto&, const auto& file) {
         std::ofstream(file) << "newx";
         ASSERT_EQ(held.hold(report(file, 2, nullptr)), "");
         held.settle();
       },
       "newx",
       {},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto file = dir.write("notes.txt", "old");
    CountedFlushes counted;
    platform::use_file_writes(&counted);
    struct Restore {
      ~Restore() { platform::use_file_writes(nullptr); }
    } restore;
    auto held = std::make_shared<HeldEdits>(dir / "data");
    ASSERT_EQ(held->hold(report(file, 1, "new")), "");
    ASSERT_EQ(held->hold_caret(Json{{"keys", 0u}, {"path", file.string()}, {"from", 3u}, {"to", 3u}}), "");
    held->key_typed(1, TypedKey{TypedKey::Kind::Text, u"x", "x"});
    std::thread ahead([held] { held->prepare_writes(); });
    ASSERT_TRUE(counted.wait_for(1));
    // Not in the file's place before the end: the page may still save it itself.
    EXPECT_EQ(testing::read_text(file), "old");
    c.meanwhile(*held, counted, file);
    held->write_all();
    ahead.join();
    EXPECT_EQ(testing::read_text(file), c.file);
    if (c.flushes > 0) {
      EXPECT_EQ(counted.flushes(), c.flushes);
    }
    std::vector<std::string> copies, others;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("notes (unsaved "))
        copies.push_back(testing::read_text(entry.path()));
      else if (name != "notes.txt" && name != "data")
        others.push_back(name);
    }
    EXPECT_EQ(copies, c.copies);
    // Nothing put there ahead is left behind.
    EXPECT_EQ(others, std::vector<std::string>{});
  }
}

// Keys the window handed the page after the last caret it reported go into the held text, as its
// editor would have put them; from a key whose effect the host cannot be sure of, none does.
TEST(DesktopHeldEdits, KeysThePageHadNotTakenGoIntoTheText) {
  using Kind = TypedKey::Kind;
  auto text = [](const char* typed) {
    std::vector<TypedKey> keys;
    for (const char* c = typed; *c; ++c) keys.push_back({Kind::Text, std::u16string(1, char16_t(*c)), {*c}});
    return keys;
  };
  const TypedKey enter{Kind::Enter, {}, "Return"}, tab{Kind::Tab, {}, "Tab"}, back{Kind::Backspace, {}, "BackSpace"},
      del{Kind::Delete, {}, "Delete"}, shift{Kind::None, {}, "Shift_L"}, undo{Kind::Other, {}, "<Control>z"};
  auto join = [](std::vector<TypedKey> a, const std::vector<TypedKey>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    std::string name, held, caret;  // the caret's members besides the path
    std::vector<TypedKey> keys;     // typed as presses 1, 2, ...
    std::string want;
    std::int64_t shift = 0;
  };
  std::vector<Case> cases = {
      {"text at the caret", "as it was", R"("from": 2, "to": 2)", text("xy"), "asxy it was"},
      {"the keys the page took are left out", "abc", R"("keys": 2, "from": 3, "to": 3)", text("xyz"), "abcz"},
      {"a count the page does not see", "abc", R"("keys": 1, "from": 3, "to": 3)", text("xyz"), "abcz", 1},
      {"Enter writes the file's line break and keeps the indentation", "  a\r\nb", R"("from": 3, "to": 3)",
       join({enter}, text("c")), "  a\r\n  c\r\nb"},
      {"Backspace and Delete take a CR LF whole", "a\r\nb\r\nc", R"("from": 4, "to": 4)", {del, back, back}, "ac"},
      {"Backspace takes an emoji whole", "a\xF0\x9F\x98\x80", R"("from": 3, "to": 3)", {back}, "a"},
      {"a combining mark is left to the page", "e\xCC\x81x", R"("from": 2, "to": 2)", join({back}, text("y")),
       "e\xCC\x81x"},
      {"Tab indents the line by the unit", "x\n  y", R"("from": 5, "to": 5, "indent": "  ")", {tab}, "x\n    y"},
      {"Backspace in the indentation goes back one unit",
       "      y",
       R"("from": 6, "to": 6, "unit": 4)",
       {back},
       "    y"},
      {"modifiers change nothing", "", R"("from": 0, "to": 0)", join({shift}, text("A")), "A"},
      {"nothing after a shortcut", "ab", R"("from": 2, "to": 2)", join(join(text("c"), {undo}), text("d")), "abc"},
      {"nothing over a selection", "abc", R"("from": 0, "to": 2)", text("x"), "abc"},
      {"nothing while a completion takes the keys", "abc", R"("from": 3, "to": 3, "plain": false)", text("x"), "abc"},
      {"nothing that re-indents the line", "{\n  ", R"("from": 4, "to": 4, "reindent": ["^\\s*\\}$"])",
       join(text("}"), text("x")), "{\n  "},
      {"a mark before the text",
       "\xEF\xBB\xBF"
       "ab",
       R"("from": 1, "to": 1)", join({back}, text("x")),
       "\xEF\xBB\xBF"
       "xab"},
  };
  for (const auto& c : cases) {
    HeldEdits held;
    ASSERT_EQ(held.hold(Json::array({Json{{"path", "/a"}, {"seq", 1u}, {"content", c.held}}})), "") << c.name;
    held.set_key_shift(c.shift);
    std::string caret = R"({"path": "/a", )" + c.caret + "}";
    if (caret.find("\"keys\"") == std::string::npos) caret = R"({"keys": 0, )" + caret.substr(1);
    ASSERT_EQ(held.hold_caret(Json::parse(caret)), "") << c.name;
    for (std::size_t i = 0; i < c.keys.size(); ++i) held.key_typed(i + 1, c.keys[i]);
    held.take_typed_keys();
    EXPECT_EQ(held.text_of("/a").value_or("-"), c.want) << c.name;
  }
}

// The page reports its caret with every key, on the loop that hands the window's keys on: the
// re-indent patterns are built when they change, not for each key, and still stop a key that
// re-indents the line.
TEST(DesktopHeldEdits, ReindentPatternsAreBuiltOncePerList) {
  HeldEdits held;
  ASSERT_EQ(held.hold(Json::array({Json{{"path", "/a"}, {"seq", 1u}, {"content", "{\n  "}}})), "");
  const Json closing = Json::array({"^\\s*\\}$"});
  for (std::uint64_t key = 0; key < 100; ++key)
    ASSERT_EQ(held.hold_caret(Json{{"keys", key}, {"path", "/a"}, {"from", 4u}, {"to", 4u}, {"reindent", closing}}),
              "");
  EXPECT_EQ(held.reindent_builds(), 1u);
  held.key_typed(101, {TypedKey::Kind::Text, u"}", "braceright"});
  held.take_typed_keys();
  EXPECT_EQ(held.text_of("/a").value_or("-"), "{\n  ");
  ASSERT_EQ(held.hold_caret(Json{{"keys", 0u}, {"path", "/a"}, {"from", 4u}, {"to", 4u}}), "");
  EXPECT_EQ(held.reindent_builds(), 2u);
  held.key_typed(1, {TypedKey::Kind::Text, u"}", "braceright"});
  held.take_typed_keys();
  EXPECT_EQ(held.text_of("/a").value_or("-"), "{\n  }");
}

// Keys typed after the caret left the code editors (the tree, a terminal) are no text's; those
// the page never took reach the file at a forced quit; a caret that is no range is refused.
TEST(DesktopHeldEdits, TypedKeysReachTheDiskAtAForcedQuit) {
  testing::TempDir dir;
  auto file = dir.write("notes.txt", "old");
  TypedKey x{TypedKey::Kind::Text, u"x", "x"};
  {
    HeldEdits held;
    ASSERT_EQ(
        held.hold(Json::array({Json{{"path", file.string()}, {"seq", 1u}, {"content", "new"}, {"stamp", nullptr}}})),
        "");
    ASSERT_EQ(held.hold_caret(Json{{"keys", 0u}}), "");
    held.key_typed(1, x);
    held.take_typed_keys();
    EXPECT_EQ(held.text_of(file.string()), "new");
  }
  std::filesystem::remove(file);
  HeldEdits held;
  ASSERT_EQ(
      held.hold(Json::array({Json{{"path", file.string()}, {"seq", 1u}, {"content", "new"}, {"stamp", nullptr}}})), "");
  ASSERT_EQ(held.hold_caret(Json{{"keys", 0u}, {"path", file.string()}, {"from", 0u}, {"to", 0u}}), "");
  held.key_typed(1, x);
  held.key_typed(2, x);
  held.write_all();
  EXPECT_EQ(testing::read_text(file), "xxnew");
  // Into a tab with nothing unsaved yet: the file's text, while the file is as the page read it.
  auto clean = dir.write("clean.txt", "ab");
  struct stat st {};
  ::stat(clean.c_str(), &st);
  Json stamp{{"modified", static_cast<std::uint64_t>(st.st_mtim.tv_sec)},
             {"nsec", static_cast<std::uint64_t>(st.st_mtim.tv_nsec)},
             {"size", static_cast<std::uint64_t>(st.st_size)}};
  for (bool changed : {false, true}) {
    HeldEdits fresh;
    ASSERT_EQ(fresh.hold_caret(Json{{"keys", 0u},
                                    {"path", clean.string()},
                                    {"from", 1u},
                                    {"to", 1u},
                                    {"stamp", changed ? Json{{"modified", 1u}, {"size", 2u}} : stamp}}),
              "");
    fresh.key_typed(1, x);
    fresh.take_typed_keys();
    EXPECT_EQ(fresh.text_of(clean.string()).value_or("-"), changed ? "-" : "axb");
  }
  EXPECT_EQ(held.hold_caret(Json{{"keys", 0u}, {"path", "/a"}, {"from", 3u}, {"to", 1u}}),
            "the caret's place is not a range");
  EXPECT_EQ(held.hold_caret(Json{{"path", "/a"}}), "the caret's key count is not a count");
}

// A kept copy always has somewhere to go: its name cut on a character to fit 255 bytes, the data
// folder when the file's own folder is gone, the bytes of a text that is no longer valid; and the
// next start names each, or the one that could go nowhere.
TEST(DesktopHeldEdits, AKeptCopyAlwaysHasSomewhereToGo) {
  std::string chinese;
  for (int i = 0; i < 76; ++i) chinese += "\xE6\x96\x87";  // 228 bytes
  std::string name = kept_copy_name(chinese, ".txt", "2026-01-02 03.04.05", 2);
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.ends_with(" (unsaved 2026-01-02 03.04.05 2).txt")) << name;
  EXPECT_EQ(name.substr(0, name.find(" (unsaved")).size() % 3, 0u);
  EXPECT_EQ(kept_copy_name("notes", ".md", "w", 1), "notes (unsaved w).md");

  testing::TempDir dir;
  auto long_file = dir.write(chinese + ".txt", "old");
  auto split = dir.write("split.txt", "old");
  std::filesystem::create_directories(dir / "gone");
  auto gone = dir.write("gone/notes.txt", "old");
  auto records = dir / "data";
  Json report = Json::array();
  report.push_back(Json{{"path", long_file.string()}, {"seq", 1u}, {"content", "new"}, {"stamp", stamp_of(long_file)}});
  report.push_back(
      Json{{"path", split.string()}, {"seq", 2u}, {"content", "a\xF0\x9F\x98\x80"}, {"stamp", stamp_of(split)}});
  report.push_back(Json{{"path", gone.string()}, {"seq", 3u}, {"content", "new"}, {"stamp", nullptr}});
  {
    HeldEdits held(records);
    ASSERT_EQ(held.hold(report), "");
    ASSERT_EQ(held.hold(Json::parse(R"([{"path": ")" + split.string() +
                                    R"(", "seq": 4, "base": 2, "changes": [[2, 1, "b"]], "length": 3}])")),
              "");
    dir.write(chinese + ".txt", "changed elsewhere");
    std::filesystem::remove_all(dir / "gone");
    held.write_all();
  }
  auto in = [](const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (entry.path().filename().string().find(" (unsaved ") != std::string::npos) found.push_back(entry.path());
    return found;
  };
  auto beside = in(dir.path());
  ASSERT_EQ(beside.size(), 1u);
  EXPECT_EQ(testing::read_text(beside[0]), "new");
  EXPECT_EQ(testing::read_text(split), "old");
  std::set<std::string> unsaved;
  for (const auto& copy : in(records / "unsaved")) unsaved.insert(testing::read_text(copy));
  EXPECT_EQ(unsaved, (std::set<std::string>{"new",
                                            "a\xED\xA0\xBD"
                                            "b"}));
  HeldEdits next(records);
  EXPECT_EQ(next.kept_at_last_end().size(), 3u);
}

// The held texts of a full disk: a small tmpfs, filled, in a user and mount namespace of a child
// process, holds the file's folder and, by case, the data folder and the spare one. The text goes
// to the first that can take it, the original file stays as it was, and the next start names
// where it went, or that it was lost. The child reports what it found wrong, one line each.
struct FullDiskCase {
  const char* name;
  bool records_on_disk, spare_on_disk;
  // Room left on the full disk: some for the small record list, none for the text.
  std::size_t room;
  const char* expect;  // "records", "spare" or "lost"
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class DesktopFullDisk : public ::testing::TestWithParam<FullDiskCase> {};

std::string in_full_disk(const FullDiskCase& c, const std::filesystem::path& base) {
  auto disk = base / "disk";
  std::filesystem::create_directories(disk);
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return "skip: no user and mount namespace: " + std::string(strerror(errno));
  auto put = [](const char* file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    return static_cast<bool>(out.flush());
  };
  if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return "skip: the namespace's id maps cannot be written";
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    return "skip: no tmpfs in the namespace: " + std::string(strerror(errno));
  std::string wrong;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) wrong += what + "\n";
  };
  std::filesystem::create_directories(disk / "project");
  auto file = disk / "project/notes.txt";
  put(file.c_str(), "old");
  auto records = c.records_on_disk ? disk / "data" : base / "data";
  auto spare = c.spare_on_disk ? disk / "spare" : base / "spare";
  std::filesystem::create_directories(records);
  {
    // Fill the disk to the last byte, then give back the room the case leaves.
    std::ofstream filler(disk / "filler", std::ios::binary);
    std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  std::filesystem::resize_file(disk / "filler", std::filesystem::file_size(disk / "filler") - c.room);
  std::string text(48 * 1024, 'n');
  {
    HeldEdits held(records, spare);
    Json report = Json::array();
    report.push_back(Json{{"path", file.string()}, {"seq", 1u}, {"content", text}, {"stamp", stamp_of(file)}});
    check(held.hold(report).empty(), "the edit was not taken");
    held.write_all();
  }
  check(testing::read_text(file) == "old", "the file itself was changed: " + testing::read_text(file).substr(0, 20));
  HeldEdits next(records, spare);
  Json kept = next.kept_at_last_end();
  check(kept.size() == 1, "the next start names " + kept.dump());
  if (kept.size() != 1) return wrong;
  std::string copy = kept[0].value("copy", "");
  check(kept[0].value("path", "") == file.string(), "the next start names another file: " + kept.dump());
  if (std::string(c.expect) == "lost") {
    check(copy.empty(), "a lost text is named as kept: " + copy);
  } else {
    auto folder = std::string(c.expect) == "spare" ? spare : records / "unsaved";
    check(std::filesystem::path(copy).parent_path() == folder, "kept in " + copy + ", not in " + folder.string());
    check(!copy.empty() && testing::read_text(copy) == text, "the kept copy does not hold the text");
  }
  return wrong;
}

TEST_P(DesktopFullDisk, TheTextGoesWhereThereIsRoomAndTheNextStartSaysWhere) {
  testing::TempDir dir;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string wrong = in_full_disk(GetParam(), dir.path());
    (void)!::write(pipe_fds[1], wrong.data(), wrong.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
  if (said.starts_with("skip: ")) GTEST_SKIP() << said.substr(6);
  EXPECT_EQ(said, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, DesktopFullDisk,
                         ::testing::Values(FullDiskCase{"DataFolderElsewhere", false, false, 0, "records"},
                                           FullDiskCase{"DataFolderOnTheFullDisk", true, false, 0, "spare"},
                                           FullDiskCase{"NoDiskInReachHasRoom", true, true, 8192, "lost"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reloaded page gets its session and view back only after a stop or a crash; the previews
// that ran then start stopped, also at every later start until the page runs them again, unless
// the page only was busy.
TEST(DesktopPageMemory, WhatComesBackAndWhatStartsStopped) {
  testing::TempDir dir;
  auto folder = dir / "data";
  {
    PageMemory memory(folder);
    ASSERT_EQ(memory.hold(Json::parse(R"({"session": "{\"tabs\":[]}", "view": "v", "front": "/w/a.html",
                                          "previews": ["/w/a.html", "/w/b.html"]})")),
              "");
    EXPECT_EQ(memory.script_preview_in_front(), "/w/a.html");
    Json first = memory.hand_back();  // a page loaded anew: it runs no preview yet
    EXPECT_EQ(first["recovered"], false);
    EXPECT_FALSE(first.contains("session"));
    memory.hold(Json::parse(R"({"previews": ["/w/a.html", "/w/b.html"], "front": "/w/notes.md"})"));
    EXPECT_EQ(memory.script_preview_in_front(), std::nullopt);
    memory.page_stuck();
    memory.page_answers();  // only busy: nothing is kept for the next start
    EXPECT_TRUE(PageMemory(folder).hand_back()["stoppedPreviews"].empty());
    memory.page_stuck();
  }
  {
    PageMemory next(folder);  // the editor ended while the page was stuck
    EXPECT_EQ(next.hand_back()["stoppedPreviews"], Json::parse(R"(["/w/a.html", "/w/b.html", "/w/notes.md"])"));
    // Stopped until the user runs it: a second page load, a busy spell, the run after.
    EXPECT_EQ(next.hand_back()["stoppedPreviews"], Json::parse(R"(["/w/a.html", "/w/b.html", "/w/notes.md"])"));
    next.hold(Json::parse(R"({"front": "/w/a.html", "previews": []})"));
    next.page_stuck();
    next.page_answers();
    EXPECT_EQ(PageMemory(folder).hand_back()["stoppedPreviews"],
              Json::parse(R"(["/w/a.html", "/w/b.html", "/w/notes.md"])"));
    next.hold(Json::parse(R"({"previews": ["/w/b.html"]})"));  // the user turned it on
    EXPECT_EQ(PageMemory(folder).hand_back()["stoppedPreviews"], Json::parse(R"(["/w/a.html", "/w/notes.md"])"));
    next.hold(Json::parse(R"({"session": "s", "view": "v", "front": "/w/c.html", "previews": []})"));
    next.page_stopped();
    Json back = next.hand_back();
    EXPECT_EQ(back["recovered"], true);
    EXPECT_EQ(back["session"], "s");
    EXPECT_EQ(back["view"], "v");
    EXPECT_EQ(back["stoppedPreviews"], Json::parse(R"(["/w/a.html", "/w/c.html", "/w/notes.md"])"));
    EXPECT_EQ(next.hand_back()["recovered"], false);
  }
  EXPECT_EQ(PageMemory(folder).hand_back()["stoppedPreviews"],
            Json::parse(R"(["/w/a.html", "/w/c.html", "/w/notes.md"])"));
  PageMemory memory;
  EXPECT_EQ(memory.language(), "zh-CN");
  EXPECT_EQ(memory.hold(Json::parse(R"({"language": "en-US"})")), "");
  EXPECT_EQ(memory.language(), "en-US");
  EXPECT_EQ(memory.hold(Json::parse(R"({"previews": "/w/a.html"})")), "the previews are not a list of paths");
  EXPECT_EQ(memory.hold(Json::parse(R"({"language": 1})")), "the language is not text");
}

// The offer says what the host knows: how long the page has been silent, and a script only when
// the front tab previews an HTML file; in the interface language.
TEST(DesktopStuckOffer, NamesWhatItKnows) {
  struct Case {
    std::string language;
    std::optional<std::string> script;
    std::string headline, in_detail, not_in_detail, wait;
  };
  std::vector<Case> cases = {
      {"en-US", std::nullopt, "The editor's page has not answered for 7 seconds", "busy", "script", "_Wait"},
      {"en-US", "/w/endless.html", "The editor's page has not answered for 7 seconds",
       "The script of the previewed file “endless.html” may be the cause", "/w/", "_Wait"},
      {"zh-CN", std::nullopt, "编辑器页面已经 7 秒没有响应", "在忙", "脚本", "等待(_W)"},
      {"zh-CN", "/w/endless.html", "编辑器页面已经 7 秒没有响应", "正在预览的文件“endless.html”中的脚本可能是原因",
       "/w/", "等待(_W)"},
  };
  for (const auto& c : cases) {
    auto text = stuck_offer_text(c.language, 7, c.script);
    EXPECT_EQ(text.headline, c.headline) << c.language;
    EXPECT_NE(text.detail.find(c.in_detail), std::string::npos) << text.detail;
    EXPECT_EQ(text.detail.find(c.not_in_detail), std::string::npos) << text.detail;
    EXPECT_EQ(text.wait, c.wait);
  }
}

// A dialog the page asked for holds the page's answer only as long as the user takes: no silence
// counts while one is up, and after the last one closes the page gets the whole wait again.
TEST(DesktopStuckWatch, WaitsWhileADialogIsOpen) {
  const long long s = 1000 * 1000;
  struct Case {
    std::string what;
    int opened, closed;
    long long closed_at, now;
    bool overdue;
  };
  std::vector<Case> cases = {
      {"no dialog, within the wait", 0, 0, 0, kStuckUs, false},
      {"no dialog, past the wait", 0, 0, 0, kStuckUs + 1, true},
      {"a dialog up long past the wait", 1, 0, 0, 60 * s, false},
      {"two up, one closed", 2, 1, 30 * s, 60 * s, false},
      {"the last closed just now", 1, 1, 60 * s, 60 * s + kStuckUs, false},
      {"the last closed a full wait ago", 1, 1, 60 * s, 60 * s + kStuckUs + 1, true},
      {"closed as the question went", 1, 1, 0, kStuckUs + 1, true},
  };
  for (const auto& c : cases) {
    OpenDialogs dialogs;
    for (int i = 0; i < c.opened; ++i) dialogs.opened();
    for (int i = 0; i < c.closed; ++i) dialogs.closed(c.closed_at);
    EXPECT_EQ(page_overdue(0, dialogs, c.now), c.overdue) << c.what;
  }
  // A close without an open (an answer given twice) never leaves the count below zero.
  OpenDialogs twice;
  twice.closed(0);
  twice.opened();
  EXPECT_FALSE(page_overdue(0, twice, 60 * s));
}

}  // namespace
}  // namespace velto::gtk
