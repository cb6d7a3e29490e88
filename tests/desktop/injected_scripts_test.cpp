// The scripts the host adds to pages, run in node against a stand-in of the page: the key count
// the held input waits on, the PDF viewer's word to the app page, and the report of keys pressed
// in frames.
#include "injected_scripts.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "frame_keys.hpp"
#include "ipc/json.hpp"
#include "test_support.hpp"

namespace velto::gtk {
namespace {

// Runs the script in node and parses what it writes on standard output.
Json run_in_node(const std::string& script) {
  gchar* node = g_find_program_in_path("node");
  if (!node) return nullptr;
  testing::TempDir dir;
  auto file = dir.write("page.js", script);
  gchar* argv[] = {node, const_cast<gchar*>(file.c_str()), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  bool ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, nullptr);
  std::string output = out ? out : "", errors = err ? err : "";
  g_free(out);
  g_free(err);
  g_free(node);
  EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << errors;
  return Json::parse(output.empty() ? "{}" : output);
}

std::string quoted(std::string_view text) { return Json(std::string(text)).dump(); }

bool have_node() {
  gchar* node = g_find_program_in_path("node");
  bool found = node != nullptr;
  g_free(node);
  return found;
}

TEST(DesktopInjectedScripts, TheKeyCountHasOnlyTrustedPressesSeenFirst) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  std::string script =
      "const vm = require('vm');\n"
      "const listeners = [];\n"
      "const page = {addEventListener: (type, fn, capture) => listeners.push({type, fn, capture})};\n"
      "page.window = page;\n"
      "vm.createContext(page);\n"
      "const before = vm.runInContext(" +
      quoted(kKeysTakenExpression) +
      ", page);\n"
      "vm.runInContext(" +
      quoted(kKeyCountScript) +
      ", page);\n"
      "for (const isTrusted of [true, false, true, true])\n"
      "  for (const l of listeners) if (l.type === 'keydown') l.fn({isTrusted});\n"
      "page.__VELTO_KEYS_TAKEN__ = 99;\n"
      "process.stdout.write(JSON.stringify({before, after: vm.runInContext(" +
      quoted(kKeysTakenExpression) +
      ", page),\n"
      "  capture: listeners.map((l) => [l.type, l.capture])}));\n";
  Json got = run_in_node(script);
  EXPECT_EQ(got["before"], 0);
  // The page cannot set the count itself; a press it made up is not counted.
  EXPECT_EQ(got["after"], 3);
  // Counted before any handler of the page can stop the press.
  EXPECT_EQ(got["capture"], Json::parse(R"([["keydown", true]])"));
}

// The viewer's frame: in the top frame nothing; in a frame one word, "shown" once a page is laid
// out (however often the document changes after), "failed" when the document does not load.
TEST(DesktopInjectedScripts, ThePdfViewerTellsTheAppPageOnce) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  std::string script =
      "const vm = require('vm');\n"
      "function frame({top, pageAtStart, loading}) {\n"
      "  const told = [];\n"
      "  const observers = [];\n"
      "  const state = {page: pageAtStart};\n"
      "  const page = {\n"
      "    setInterval, clearInterval, Date,\n"
      "    document: {querySelector: (s) => (s === '.page' && state.page ? {} : null)},\n"
      "    MutationObserver: class { constructor(fn) { this.fn = fn; this.on = false; observers.push(this); }\n"
      "      observe() { this.on = true; } disconnect() { this.on = false; } },\n"
      "  };\n"
      "  page.window = page;\n"
      "  page.top = top ? page : {postMessage: (message, origin) => told.push([message, origin])};\n"
      "  if (loading) page.PDFViewerApplication = {pdfLoadingTask: {promise: loading}};\n"
      "  vm.createContext(page);\n"
      "  vm.runInContext(" +
      quoted(kPdfViewerScript) +
      ", page);\n"
      "  const change = () => observers.forEach((o) => o.on && o.fn([]));\n"
      "  return {told, state, change};\n"
      "}\n"
      "(async () => {\n"
      "  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));\n"
      "  const top = frame({top: true, pageAtStart: true});\n"
      "  const ready = frame({pageAtStart: true});\n"
      "  const later = frame({});\n"
      "  later.change();\n"
      "  const before = later.told.length;\n"
      "  later.state.page = true;\n"
      "  later.change();\n"
      "  later.change();\n"
      "  // Rejected once the script has hooked the viewer's loading (it looks every 30 ms).\n"
      "  let fail = null;\n"
      "  let hooked = false;\n"
      "  const rejected = new Promise((_, reject) => (fail = reject));\n"
      "  const failed = frame({loading: {catch: (then) => ((hooked = true), rejected.catch(then))}});\n"
      "  const until = async (check) => {\n"
      "    for (const end = Date.now() + 30000; !check() && Date.now() < end;) await wait(10);\n"
      "  };\n"
      "  await until(() => hooked);\n"
      "  fail(new Error('x'));\n"
      "  await until(() => failed.told.length > 0);\n"
      "  process.stdout.write(JSON.stringify({top: top.told, ready: ready.told, before, later: later.told,\n"
      "    failed: failed.told}));\n"
      "  process.exit(0);\n"
      "})();\n";
  Json got = run_in_node(script);
  Json shown = Json::parse(R"([[{"veltoPdfViewer": "shown"}, "*"]])");
  EXPECT_EQ(got["top"], Json::array());
  EXPECT_EQ(got["ready"], shown);
  EXPECT_EQ(got["before"], 0);
  EXPECT_EQ(got["later"], shown);
  EXPECT_EQ(got["failed"], Json::parse(R"([[{"veltoPdfViewer": "failed"}, "*"]])"));
}

// Every trusted press in a frame is reported (the held input counts it); a possible shortcut with
// its key, except in the Markdown preview, which hands its shortcuts to the page itself. The top
// frame reports nothing: the page hears its own keys.
TEST(DesktopInjectedScripts, FramesReportTheirKeysAndTheirShortcuts) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  std::string script =
      "const vm = require('vm');\n"
      "function frame(href, top) {\n"
      "  const posted = [];\n"
      "  const listeners = [];\n"
      "  const page = {location: {href}, addEventListener: (type, fn, capture) => listeners.push({type, fn, "
      "capture}),\n"
      "    webkit: {messageHandlers: {veltoFrameKey: {postMessage: (m) => posted.push(m)}}}};\n"
      "  page.window = page;\n"
      "  page.top = top ? page : {};\n"
      "  vm.createContext(page);\n"
      "  vm.runInContext(" +
      quoted(kFrameKeyScript) +
      ", page);\n"
      "  const presses = [\n"
      "    {isTrusted: true, key: 'w', code: 'KeyW', ctrlKey: true, shiftKey: false, altKey: false, metaKey: false},\n"
      "    {isTrusted: true, key: 'N', code: 'KeyN', ctrlKey: true, shiftKey: true, altKey: false, metaKey: false},\n"
      "    {isTrusted: true, key: 'ArrowDown', code: 'ArrowDown', ctrlKey: false, shiftKey: false, altKey: false, "
      "metaKey: false},\n"
      "    {isTrusted: true, key: 'F2', code: 'F2', ctrlKey: false, shiftKey: false, altKey: false, metaKey: false},\n"
      "    {isTrusted: false, key: 's', code: 'KeyS', ctrlKey: true, shiftKey: false, altKey: false, metaKey: false},\n"
      "  ];\n"
      "  for (const e of presses) for (const l of listeners) if (l.type === 'keydown') l.fn(e);\n"
      "  return {posted, capture: listeners.map((l) => l.capture)};\n"
      "}\n"
      "process.stdout.write(JSON.stringify({\n"
      "  pdf: frame('webkit-pdfjs-viewer://pdfjs/web/viewer.html'),\n"
      "  markdown: frame('velto://localhost/__velto/markdown-preview'),\n"
      "  top: frame('velto://localhost/', true),\n"
      "}));\n";
  Json got = run_in_node(script);
  EXPECT_EQ(got["pdf"]["posted"], Json::parse(R"([
      {"key": "w", "code": "KeyW", "ctrlKey": true, "shiftKey": false, "altKey": false, "metaKey": false},
      {"key": "N", "code": "KeyN", "ctrlKey": true, "shiftKey": true, "altKey": false, "metaKey": false},
      0,
      {"key": "F2", "code": "F2", "ctrlKey": false, "shiftKey": false, "altKey": false, "metaKey": false}])"));
  EXPECT_EQ(got["pdf"]["capture"], Json::parse("[true]"));
  EXPECT_EQ(got["markdown"]["posted"], Json::parse("[0, 0, 0, 0]"));
  EXPECT_EQ(got["top"]["posted"], Json::array());
}

// What the host hands the page of a frame's report: a possible shortcut, in one shape.
TEST(DesktopFrameKeys, OnlyShortcutsInOneShapeReachThePage) {
  struct Case {
    const char* reported;
    const char* page;  // null: nothing
  } cases[] = {
      {R"({"key":"w","code":"KeyW","ctrlKey":true})",
       R"({"key":"w","code":"KeyW","ctrlKey":true,"shiftKey":false,"altKey":false,"metaKey":false})"},
      {R"({"key":"S","code":"KeyS","ctrlKey":true,"altKey":true,"shiftKey":"yes","extra":1})",
       R"({"key":"S","code":"KeyS","ctrlKey":true,"shiftKey":false,"altKey":true,"metaKey":false})"},
      {R"({"key":"F12","code":"F12"})",
       R"({"key":"F12","code":"F12","ctrlKey":false,"shiftKey":false,"altKey":false,"metaKey":false})"},
      {R"({"key":"Escape","code":"Escape","shiftKey":true})",
       R"({"key":"Escape","code":"Escape","ctrlKey":false,"shiftKey":true,"altKey":false,"metaKey":false})"},
      // A plain or shifted letter is typing, not a shortcut.
      {R"({"key":"a","code":"KeyA","shiftKey":true})", nullptr},
      {R"({"key":"Fa","code":"KeyF"})", nullptr},
      {R"({"key":"","code":"","ctrlKey":true})", nullptr},
      {R"({"key":"w","ctrlKey":true})", nullptr},
      {R"({"key":["w"],"code":"KeyW","ctrlKey":true})", nullptr},
      {R"({"key":"wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww","code":"KeyW","ctrlKey":true})", nullptr},
      {"0", nullptr},
  };
  for (const auto& c : cases) {
    auto page = frame_shortcut(Json::parse(c.reported));
    if (!c.page) {
      EXPECT_FALSE(page) << c.reported;
      continue;
    }
    ASSERT_TRUE(page) << c.reported;
    EXPECT_EQ(*page, Json::parse(c.page)) << c.reported;
  }
}

}  // namespace
}  // namespace velto::gtk
