#include "tabs_probe.hpp"

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "probe_scripts.hpp"

namespace velto::probe {
TabsProbe::TabsProbe(WebKitWebView* view) : view_(view) {
  const char* on = std::getenv("VELTO_SMOKE_TABS");
  if (!on || std::string_view(on) != "1") return;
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
      view_, kTabsScript.data(), static_cast<gssize>(kTabsScript.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        auto* probe = static_cast<TabsProbe*>(self);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        char* text = value ? jsc_value_to_string(value) : nullptr;
        std::fprintf(stderr, "velto: tabs %d %s\n", ++probe->answers_, text ? text : "null");
        std::fflush(stderr);
        g_free(text);
        if (value) g_object_unref(value);
        g_clear_error(&error);
      },
      this);
}

}  // namespace velto::probe
