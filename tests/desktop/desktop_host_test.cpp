// The desktop host's decisions that need no window: drop lists, edges, navigation, scheme
// addresses, dialog options, and the page bridge run in a real JavaScript engine.
#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "close_guard.hpp"
#include "file_drop.hpp"
#include "held_edits.hpp"
#include "key_ledger.hpp"
#include "native_dialogs.hpp"
#include "navigation_policy.hpp"
#include "page_bridge.hpp"
#include "schemes.hpp"
#include "shell/secret.hpp"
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
      {"", true},      // no page to ask: the window closes at once
      {"l", false},    // the page saves its tabs first
      {"ls", false},   // so does a first signal
      {"lss", true},   // a second signal no longer waits for the page
      {"la", true},    // the page's own close command
      {"lg", true},    // a reloading page cannot answer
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

  auto labelled = chooser_options(Json::parse(R"j({"directory":true,"acceptLabel":"选择(_S)","cancelLabel":"取消(_C)"})j"));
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
                     {"bytes", std::string("\"\xff\xfe\"")}};
  testing::TempDir dir;
  std::string script = "globalThis.window = globalThis;\n" + bridge_script(token) + "\n" + dispatch_script(early) +
                       "\nconst got = [];\n"
                       "window.__VELTO_IPC__.dispatch = (n, p) => { if (n === 'boom') throw new Error('x');"
                       " got.push([n, p]); };\n" +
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
  Json expected = Json::array(
      {Json::array({early[0].first, early[0].second}), Json::array({late[0].first, late[0].second}),
       Json::array({late[2].first, late[2].second}), Json::array({"bytes", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""})});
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
      {R"([{"path": "/b", "content": "x"}, {"path": "/a", "content": 5}])", "an edit's content is neither text nor null", 1},
      {R"([{"path": "/a", "content": null}, {"path": "/b", "content": "x", "stamp": "old"}])", "an edit's stamp is not a record", 1},
  };
  for (const auto& c : cases) {
    HeldEdits held;
    ASSERT_EQ(held.hold(Json::parse(R"([{"path": "/a", "content": "kept"}])")), "");
    EXPECT_EQ(held.hold(Json::parse(c.report)), c.refusal) << c.report;
    EXPECT_EQ(held.size(), c.held) << c.report;
  }
}

// The forced quit writes a held text only over the file the page last saw; the page's own close
// settles every edit, and a reloaded page gets them back.
TEST(DesktopHeldEdits, WritesOnlyOverTheFileThePageSaw) {
  testing::TempDir dir;
  auto stamp_of = [](const std::filesystem::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return Json{{"modified", static_cast<std::uint64_t>(st.st_mtim.tv_sec)},
                {"nsec", static_cast<std::uint64_t>(st.st_mtim.tv_nsec)},
                {"size", static_cast<std::uint64_t>(st.st_size)}};
  };
  auto same = dir.write("same.txt", "old");
  auto changed = dir.write("changed.txt", "old");
  auto edit = [](const std::filesystem::path& file, Json stamp) {
    return Json{{"path", file.string()}, {"content", "new"}, {"stamp", std::move(stamp)}};
  };
  Json report = Json::array();
  report.push_back(edit(same, stamp_of(same)));
  report.push_back(edit(changed, stamp_of(changed)));
  report.push_back(edit(dir / "gone.txt", nullptr));
  {
    HeldEdits held;
    ASSERT_EQ(held.hold(report), "");
    held.hold_session("{\"tabs\":[]}");
    EXPECT_EQ(held.hand_back()["recovered"], false);
    held.page_stopped();
    Json back = held.hand_back();
    EXPECT_EQ(back["recovered"], true);
    EXPECT_EQ(back["session"], "{\"tabs\":[]}");
    EXPECT_EQ(back["edits"].size(), 3u);
    EXPECT_EQ(held.hand_back()["recovered"], false);
    dir.write("changed.txt", "written elsewhere");
    held.write_all();
    EXPECT_EQ(testing::read_text(same), "new");
    EXPECT_EQ(testing::read_text(changed), "written elsewhere");
    EXPECT_EQ(testing::read_text(dir / "gone.txt"), "new");
    dir.write("same.txt", "old");
    held.write_all();  // once only
    EXPECT_EQ(testing::read_text(same), "old");
  }
  HeldEdits settled;
  ASSERT_EQ(settled.hold(report), "");
  settled.settle();
  settled.write_all();
  EXPECT_EQ(testing::read_text(same), "old");
}

}  // namespace
}  // namespace velto::gtk
