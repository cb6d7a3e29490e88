#include "smoke_probe.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_writes.hpp"

namespace velto::gtk {
namespace {

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

long long realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Fixed code; the values it needs come in as arguments, never as script text.
constexpr const char* kProbeChecks = R"js(
const ipc = window.__VELTO_IPC__;
const post = (token, cmd, payload) => window.webkit.messageHandlers.velto.postMessage({token, cmd, payload});
const seen = [];
window.__veltoProbeEvents = seen;
const previous = ipc.dispatch;
ipc.dispatch = (name, payloadText) => {
  if (name.startsWith("window:")) seen.push([name, JSON.parse(payloadText)]);
  if (!previous.queueing) previous(name, payloadText);
};
const out = {};
out.ping = await post(ipc.token, "ping", {message: "probe"});
out.wrongToken = await post("0".repeat(64), "ping", {message: "probe"});
out.notGranted = await post(ipc.token, "plugin:window|maximize", {});
out.isMaximized = await post(ipc.token, "plugin:window|is_maximized", {});
out.notAnObject = await post(ipc.token, "plugin:dialog|open", [1]);
out.previous = localStorage.getItem("velto-smoke");
if (value) localStorage.setItem("velto-smoke", value);
if (asset) {
  out.asset = await new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve({width: img.naturalWidth, height: img.naturalHeight});
    img.onerror = () => resolve({error: "the image did not load"});
    img.src = "asset://localhost/" + encodeURIComponent(asset);
  });
}
// A point of the drawn title bar that starts a window drag, clear of the resize border.
out.dragPoint = null;
const interactive = "button,a,input,select,textarea,label,summary,[role],[tabindex],[contenteditable]";
search: for (const region of document.querySelectorAll("[data-velto-drag-region]")) {
  const mode = region.getAttribute("data-velto-drag-region");
  if (mode === "false") continue;
  const r = region.getBoundingClientRect();
  for (let y = Math.max(r.top + 2, 8); y < Math.min(r.bottom - 1, 200); y += 4)
    for (let x = Math.max(r.left + 2, 8); x < Math.min(r.right - 1, 700); x += 8) {
      const hit = document.elementFromPoint(x, y);
      const own = hit === region;
      const deep = mode === "deep" && region.contains(hit) && !hit.closest(interactive);
      if (own || deep) {
        out.dragPoint = {x: Math.round(x), y: Math.round(y)};
        break search;
      }
    }
}
// Native dialogs, one after another, answered by the test through the keyboard.
if (dialogs) {
  const answers = window.__veltoProbeDialogs = [];
  (async () => {
    answers.push(["message", await post(ipc.token, "plugin:dialog|message",
        {message: "Probe message", title: "Velto probe message", kind: "info", buttons: "Ok"})]);
    answers.push(["confirm", await post(ipc.token, "plugin:dialog|message",
        {message: "Probe question", title: "Velto probe confirm", kind: "warning", buttons: "OkCancel"})]);
    // Enter presses the default: OK of a plain question, Cancel of one whose yes loses something.
    answers.push(["plain", await post(ipc.token, "plugin:dialog|message",
        {message: "Probe plain question", title: "Velto probe plain", kind: "warning", buttons: "OkCancel"})]);
    answers.push(["destructive", await post(ipc.token, "plugin:dialog|message",
        {message: "Probe delete question", title: "Velto probe delete", kind: "warning", buttons: "OkCancel",
         okLabel: "删除", cancelLabel: "取消", defaultButton: "cancel"})]);
    answers.push(["open", await post(ipc.token, "plugin:dialog|open",
        {options: {directory: false, multiple: false, defaultPath: dialogs, title: "Velto probe open"}})]);
    // A confirmation naming three hundred files, as a replacement does: the box stays on the screen.
    const files = Array.from({length: 300}, (_, i) => `src/file${i}.txt (1)`).join("\n");
    answers.push(["long", await post(ipc.token, "plugin:dialog|message",
        {message: `Probe long question\n\n${files}`, title: "Velto probe long", kind: "warning", buttons: "OkCancel"})]);
  })();
}
// An HTML file opened in the editor: its preview's script runs, in a frame that can neither reach
// this page nor get a command through the host.
if (html) {
  out.htmlPreview = await new Promise((resolve) => {
    const got = {};
    const timer = setTimeout(() => resolve({...got, timedOut: true}), 15000);
    addEventListener("message", (event) => {
      const data = event.data;
      if (!data || typeof data.veltoProbe !== "string") return;
      got[data.veltoProbe] = data.value;
      // Then it tries to leave for a local picture that carries a script; a moment is left for
      // what that script would report.
      if ("reach" in got && "post" in got) {
        clearTimeout(timer);
        setTimeout(() => resolve(got), 1500);
      }
    });
    const pinia = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia;
    pinia._s.get("editor").openFile(html, html.split("/").pop());
  });
}
// A file opened and edited, left unsaved for the test to end the editor with a signal.
if (edit) {
  const pinia = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia;
  const editor = pinia._s.get("editor");
  await editor.openFile(edit, edit.split("/").pop());
  editor.setTabContent("tab:" + edit, "edited before the signal\n");
  out.edited = editor.tabs.filter((tab) => tab.dirty).map((tab) => tab.path);
}
// A hostile Markdown file opened in the editor: once its preview shows, the test clicks into it
// and at the window's middle; the page must stay this same document.
if (markdown) {
  window.__veltoSameDocument = true;
  out.markdownPreview = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve({timedOut: true}), 15000);
    addEventListener("message", (event) => {
      if (!event.data || event.data.type !== "velto:markdown-preview-ready") return;
      // The editor answers the frame at once; a moment later the text stands in it.
      setTimeout(() => {
        clearTimeout(timer);
        const frame = document.querySelector("iframe.markdown-frame");
        const r = frame.getBoundingClientRect();
        resolve({sandbox: frame.getAttribute("sandbox"), x: Math.round(r.left + r.width / 2),
                 y: Math.round(r.top + r.height / 2)});
      }, 500);
    });
    const pinia = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia;
    pinia._s.get("editor").openFile(markdown, markdown.split("/").pop());
  });
}
// A PDF opened in the editor, shown by the web engine's own viewer in its frame; the test looks
// for the page in the window.
if (pdf) {
  const pinia = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia;
  await pinia._s.get("editor").openFile(pdf, pdf.split("/").pop());
  out.pdfFrame = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve({timedOut: true}), 15000);
    const poll = () => {
      const frame = document.querySelector("iframe.pdf-frame");
      if (!frame) return void setTimeout(poll, 100);
      clearTimeout(timer);
      const r = frame.getBoundingClientRect();
      resolve({src: frame.getAttribute("src"), x: Math.round(r.left), y: Math.round(r.top),
               width: Math.round(r.width), height: Math.round(r.height),
               spinnerWithFrame: !!document.querySelector(".pdf-viewer .viewer-spinner")});
    };
    poll();
  });
  // The spinner stands over the viewer's empty frame until the viewer has drawn a page.
  const spinnerFrom = performance.now();
  while (document.querySelector(".pdf-viewer .viewer-spinner") && performance.now() - spinnerFrom < 15000)
    await new Promise((resolve) => setTimeout(resolve, 20));
  out.pdfFrame.spinnerMs = Math.round(performance.now() - spinnerFrom);
}
out.mounted = document.documentElement.dataset.veltoMounted || null;
out.location = location.href;
return JSON.stringify(out);
)js";

// `page`: still the document the probe ran in (a reload would have lost every unsaved edit), shown.
constexpr const char* kProbeEvents = R"js(
return JSON.stringify({events: window.__veltoProbeEvents || [], dialogs: window.__veltoProbeDialogs || [],
  page: {sameDocument: window.__veltoSameDocument === true, shown: getComputedStyle(document.body).display !== "none"}});
)js";

constexpr const char* kProbeClose = R"js(
const ipc = window.__VELTO_IPC__;
return JSON.stringify(await window.webkit.messageHandlers.velto.postMessage(
    {token: ipc.token, cmd: "plugin:window|close", payload: {}}));
)js";

// Round trips through the script message handler beside a bare fetch of the app scheme, both from
// the page itself; `calls` comes in as an argument.
constexpr const char* kProbeTiming = R"js(
const token = window.__VELTO_IPC__.token;
const post = (cmd, payload) => window.webkit.messageHandlers.velto.postMessage({token, cmd, payload});
// The page's clock ticks in whole milliseconds here, so calls are timed in runs of 20.
const run = 20;
const time = async (fn) => {
  for (let i = 0; i < 50; ++i) await fn();
  const samples = [];
  for (let b = 0; b < Math.max(1, Math.floor(calls / run)); ++b) {
    const t0 = performance.now();
    for (let i = 0; i < run; ++i) await fn();
    samples.push((performance.now() - t0) / run);
  }
  samples.sort((a, b) => a - b);
  return {median: samples[Math.floor(samples.length / 2)], p99: samples[Math.floor(samples.length * 0.99)]};
};
const answer = await post("ping", {message: "bench"});
const ping = await time(() => post("ping", {message: "bench"}));
const bare = await time(() => fetch("/index.html", {cache: "no-store"}).then((r) => r.arrayBuffer()));
return JSON.stringify({calls, run, answered: answer.ok === true && JSON.parse(answer.body).ok === true, ping, bare});
)js";

// The first file opened after the start, then a second one, each from `openFile` to the paint that
// shows its first line, beside the `read_file` call alone; `first`, `second` and `marker` (the
// files' first line) come in as arguments. The folder that holds them is opened first, a second
// after the workbench's first paint, as a user's first clicks would come.
constexpr const char* kProbeOpen = R"js(
const token = window.__VELTO_IPC__.token;
const post = (cmd, payload) => window.webkit.messageHandlers.velto.postMessage({token, cmd, payload});
const editor = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia._s.get("editor");
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
await painted();
await new Promise((resolve) => setTimeout(resolve, 1000));
await editor.openWorkspace(first.slice(0, first.lastIndexOf("/")));
await painted();
const shown = (path) => {
  const line = document.querySelector(".cm-line");
  return editor.activeTab?.path === path && line && line.textContent.startsWith(marker);
};
const open = async (path) => {
  const start = performance.now();
  await editor.openFile(path, path.split("/").pop());
  for (let i = 0; i < 2000 && !shown(path); ++i) await frame();
  if (!shown(path)) return null;
  await painted();
  return performance.now() - start;
};
const out = {};
out.first = await open(first);
let start = performance.now();
out.readOk = (await post("read_file", {args: {path: first}})).ok === true;
out.read = performance.now() - start;
out.second = await open(second);
return JSON.stringify(out);
)js";

struct Pending {
  SmokeProbe* probe;
  const char* label;
};

// Saves of one path fail with EIO before anything is touched.
class FailingWrite : public platform::FileWrites {
 public:
  explicit FailingWrite(std::string path) : path_(std::move(path)) {}
  int refusal(const std::string& path) override { return path == path_ ? EIO : 0; }

 private:
  std::string path_;
};

}  // namespace

SmokeProbe::SmokeProbe(WebKitWebView* view, GtkWindow* window)
    : view_(view),
      window_(window),
      report_(env_on("VELTO_REPORT_MOUNTED")),
      probe_(env_on("VELTO_SMOKE_PROBE")),
      timing_calls_(std::atoi(env_text("VELTO_SMOKE_PINGS").c_str())),
      open_first_(env_text("VELTO_SMOKE_OPEN")),
      open_second_(env_text("VELTO_SMOKE_OPEN_SECOND")) {
  if (std::string file = env_text("VELTO_BENCH_SCRIPT"); !file.empty()) {
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    bench_script_ = text.str();
  }
  // A save that fails on purpose, whatever the file system: the close question must name its error.
  if (std::string path = env_text("VELTO_SMOKE_FAILING_WRITE"); !path.empty()) {
    static FailingWrite failing(path);
    platform::use_file_writes(&failing);
  }
  const bool timing = timing_calls_ > 0 || !open_first_.empty() || !bench_script_.empty();
  active_ = report_ || probe_ || timing;
  if (active_) {
    // Before the page loads: the page then marks its mount and reports its start-up.
    const char* allow[] = {"velto://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new("window.__VELTO_PROBES__ = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
    webkit_user_script_unref(script);
  }
  if (!probe_ && !timing) return;
  cancel_ = g_cancellable_new();
  if (!probe_) return;
  signal_source_ = g_unix_signal_add(
      SIGUSR1,
      [](gpointer self) -> gboolean {
        static_cast<SmokeProbe*>(self)->resize_requested();
        return G_SOURCE_CONTINUE;
      },
      this);
}

SmokeProbe::~SmokeProbe() {
  if (signal_source_) g_source_remove(signal_source_);
  if (timer_) g_source_remove(timer_);
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
}

void SmokeProbe::observe(std::string_view command, const Payload& payload) {
  if (!active_) return;
  if (!first_seen_) {
    first_seen_ = true;
    std::fprintf(stderr, "velto: first command %.*s at %lld\n", static_cast<int>(command.size()), command.data(),
                 realtime_ns());
  }
  if (!payload.value.is_object()) return;
  if (command == "log_frontend") {
    report_startup(payload);
    return;
  }
  if (command != "ping") return;
  auto message = payload.value.find("message");
  if (message == payload.value.end() || !message->is_string()) return;
  if (!bench_script_.empty() && message->get<std::string>().rfind("bench:", 0) == 0) {
    std::fprintf(stderr, "velto: %s\n", message->get<std::string>().c_str());
    std::fflush(stderr);
    return;
  }
  if (*message == "painted" && !painted_) {
    painted_ = true;
    std::fprintf(stderr, "velto: page painted at %lld\n", realtime_ns());
    std::fflush(stderr);
  }
  if (mounted_ || *message != "mounted") return;
  mounted_ = true;
  std::fprintf(stderr, "velto: page mounted\n");
  std::fflush(stderr);
  if (timing_calls_ > 0) {
    GVariantBuilder timing;
    g_variant_builder_init(&timing, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&timing, "{sv}", "calls", g_variant_new_int32(timing_calls_));
    run_script("timing", kProbeTiming, g_variant_builder_end(&timing));
  }
  if (!bench_script_.empty()) run_script("bench", bench_script_.c_str(), nullptr);
  if (!open_first_.empty()) {
    std::string marker = env_text("VELTO_SMOKE_OPEN_MARKER");
    GVariantBuilder open;
    g_variant_builder_init(&open, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&open, "{sv}", "first", g_variant_new_string(open_first_.c_str()));
    g_variant_builder_add(&open, "{sv}", "second", g_variant_new_string(open_second_.c_str()));
    g_variant_builder_add(&open, "{sv}", "marker", g_variant_new_string(marker.c_str()));
    run_script("open", kProbeOpen, g_variant_builder_end(&open));
  }
  if (!probe_) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "value", g_variant_new_string(env_text("VELTO_SMOKE_VALUE").c_str()));
  g_variant_builder_add(&args, "{sv}", "asset", g_variant_new_string(env_text("VELTO_SMOKE_ASSET").c_str()));
  g_variant_builder_add(&args, "{sv}", "dialogs", g_variant_new_string(env_text("VELTO_SMOKE_DIALOGS").c_str()));
  g_variant_builder_add(&args, "{sv}", "html", g_variant_new_string(env_text("VELTO_SMOKE_HTML").c_str()));
  g_variant_builder_add(&args, "{sv}", "edit", g_variant_new_string(env_text("VELTO_SMOKE_EDIT").c_str()));
  g_variant_builder_add(&args, "{sv}", "markdown", g_variant_new_string(env_text("VELTO_SMOKE_MARKDOWN").c_str()));
  g_variant_builder_add(&args, "{sv}", "pdf", g_variant_new_string(env_text("VELTO_SMOKE_PDF").c_str()));
  run_script("checks", kProbeChecks, g_variant_builder_end(&args));
}

// The page's start-up marks, as it sends them to the log.
void SmokeProbe::report_startup(const Payload& payload) {
  auto args = payload.value.find("args");
  if (args == payload.value.end() || !args->is_object()) return;
  auto message = args->find("message");
  if (message == args->end() || !message->is_string()) return;
  const auto& text = message->get_ref<const std::string&>();
  if (text.rfind("[Startup] ", 0) != 0) return;
  std::fprintf(stderr, "velto: page start-up %s\n", text.c_str() + 10);
  std::fflush(stderr);
}

void SmokeProbe::run_script(const char* label, const char* body, void* arguments) {
  webkit_web_view_call_async_javascript_function(
      view_, body, -1, static_cast<GVariant*>(arguments), nullptr, nullptr, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) {
          if (!cancelled) std::fprintf(stderr, "velto: probe %s failed: %s\n", pending->label, error->message);
          g_error_free(error);
        }
        if (!cancelled) pending->probe->step_done(pending->label, value);
        if (value) g_object_unref(value);
        delete pending;
      },
      new Pending{this, label});
}

void SmokeProbe::step_done(const char* label, void* result) {
  if (result) {
    char* text = jsc_value_to_string(static_cast<JSCValue*>(result));
    std::fprintf(stderr, "velto: probe %s %s\n", label, text ? text : "null");
    g_free(text);
  }
  std::fflush(stderr);
  std::string_view step(label);
  if (step == "checks")
    checks_done();
  else if (step == "events" && env_on("VELTO_SMOKE_CLOSE"))
    run_script("close", kProbeClose, nullptr);
}

void SmokeProbe::checks_done() {
  checks_done_ = true;
  if (resize_wanted_) resize_step();
}

void SmokeProbe::resize_requested() {
  resize_wanted_ = true;
  if (checks_done_) resize_step();
}

// Asks GTK itself for a size below the minimum; the geometry hints must hold it at 800×600.
void SmokeProbe::resize_step() {
  if (resized_) return;
  resized_ = true;
  gtk_window_resize(window_, 400, 300);
  timer_ = g_timeout_add(
      1000,
      [](gpointer self) -> gboolean {
        auto* probe = static_cast<SmokeProbe*>(self);
        probe->timer_ = 0;
        probe->run_script("events", kProbeEvents, nullptr);
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace velto::gtk
