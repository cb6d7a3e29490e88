#pragma once
// The page's start-up on standard error, switched on by VELTO_REPORT_MOUNTED=1 (the desktop
// launcher's screenshot waits for the mount; the start-up benchmark times the marks): sets
// window.__VELTO_PROBES__ in the page, which then marks its mount, and prints
// "velto: first command <name> at <realtime ns>", "velto: page mounted" (when the page pings
// "mounted"), "velto: page painted at <realtime ns>" (its first paint) and
// "velto: page start-up <marks>".
#include <string_view>

#include "ipc/payload.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace velto::gtk {

class StartupReport {
 public:
  explicit StartupReport(WebKitWebView* view);

  // Sees every admitted command of the page.
  void observe(std::string_view command, const Payload& payload);

 private:
  void report_marks(const Payload& payload);

  bool on_ = false;
  bool first_seen_ = false;
  bool mounted_ = false;
  bool painted_ = false;
};

}  // namespace velto::gtk
