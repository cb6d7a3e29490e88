/*
 * Prints the page's tabs, side bar and terminals to standard error each time the process gets
 * SIGUSR2, provided VELTO_SMOKE_TABS is 1. The signal leads to ask(), which runs a script in the
 * page; the script's JSON comes back later on the event loop and is printed with a running number.
 */
#include "tabs_probe.hpp"

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velto::gtk {
namespace {

// Reads the stores through the mounted Vue app, so it throws before the mount. Each tab's "at" is
// its element's centre in viewport pixels, rounded (left 100 and width 81 give 141), or null if
// the tab has no element.
constexpr const char* kTabsScript = R"js((() => {
const stores = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia._s;
const editor = stores.get("editor");
const rect = (id) => {
  const el = [...document.querySelectorAll(".editor-tab")].find((e) => e.dataset.tabId === id);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
};
const view = document.querySelector(".activity-btn.active");
return JSON.stringify({active: editor.activeTab ? editor.activeTab.path : "",
  tabs: editor.tabs.map((t) => ({path: t.path, kind: t.kind, dirty: t.dirty, content: t.content, at: rect(t.id)})),
  htmlFrames: document.querySelectorAll("iframe.html-frame").length,
  expanded: [...editor.expandedDirs],
  sidebar: view ? ["explorer", "search", "git"].find((v) => view.classList.contains("activity-" + v)) ?? "" : "",
  terminals: (stores.get("terminal")?.tabs ?? []).map((t) => ({id: t.id, title: t.title})),
  terminalCloses: document.querySelectorAll(".terminal-tab .terminal-tab-close").length});
})())js";

}  // namespace

TabsProbe::TabsProbe(WebKitWebView* view) : view_(view) {
  const char* on = std::getenv("VELTO_SMOKE_TABS");
  if (!on || std::string_view(on) != "1") return;
  // GLib runs this callback from the main loop rather than in signal context, which is what lets
  // it call into WebKit.
  signal_source_ = g_unix_signal_add(
      SIGUSR2,
      [](gpointer self) -> gboolean {
        static_cast<TabsProbe*>(self)->ask();
        return G_SOURCE_CONTINUE;
      },
      this);
}

TabsProbe::~TabsProbe() {
  if (signal_source_) g_source_remove(signal_source_);
}

void TabsProbe::ask() {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(
      view_, kTabsScript, -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        auto* probe = static_cast<TabsProbe*>(self);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        char* text = value ? jsc_value_to_string(value) : nullptr;
        // Answers are counted, not signals. A script that failed still takes a number and prints
        // null, and JSON escapes line breaks within a tab's content, so each answer stays on one
        // line.
        std::fprintf(stderr, "velto: tabs %d %s\n", ++probe->answers_, text ? text : "null");
        std::fflush(stderr);
        g_free(text);
        if (value) g_object_unref(value);
        g_clear_error(&error);
      },
      this);
}

}  // namespace velto::gtk
