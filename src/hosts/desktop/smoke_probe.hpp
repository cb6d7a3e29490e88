#pragma once
// Test hooks of the desktop host, switched on only by environment variables:
//   VELTO_REPORT_MOUNTED=1  sets window.__VELTO_PROBES__ in the page, which then marks its mount;
//                           prints "velto: first command <name> at <realtime ns>",
//                           "velto: page mounted" (when the page pings "mounted"),
//                           "velto: page painted at <realtime ns>" (its first paint) and
//                           "velto: page start-up <marks>" on standard error.
//   VELTO_SMOKE_PROBE=1     once mounted, runs a fixed probe in the page and prints its findings:
//                           a command round trip, a refused call, local storage (read, then
//                           VELTO_SMOKE_VALUE written), an image of the asset scheme
//                           (VELTO_SMOKE_ASSET), a point of the title bar's drag region, and
//                           with VELTO_SMOKE_DIALOGS=<file> a message box, a question and a file
//                           picker opened at that file, one after another; with
//                           VELTO_SMOKE_EDIT=<file> that file opened and edited, left unsaved;
//                           with VELTO_SMOKE_PDF=<file> that file opened, its frame's place given.
//                           On SIGUSR1 it then
//                           asks GTK for a 400×300 window and reports the window events and the
//                           dialog answers the page received; with
//                           VELTO_SMOKE_CLOSE=1 it then closes the window through the page's
//                           close command.
//   VELTO_SMOKE_PINGS=<n>   once mounted, times n ping round trips through the message handler
//                           and n fetches of the app scheme's index page; prints
//                           "velto: probe timing {…}" with the medians and 99th percentiles in ms.
//   VELTO_BENCH_SCRIPT=<file>  once mounted, runs that file as the body of an async function in
//                           the page and prints "velto: probe bench <its result>"; meanwhile
//                           every ping whose message starts with "bench:" is printed as
//                           "velto: <message>" (the benchmarks' progress).
//   VELTO_SMOKE_OPEN=<file>  a second after the first paint, opens that file, then
//                           VELTO_SMOKE_OPEN_SECOND, each until the paint that shows a first line
//                           starting with VELTO_SMOKE_OPEN_MARKER, and times read_file alone; prints
//                           "velto: probe open {first, read, second}" in ms.
#include <string>
#include <string_view>

#include "ipc/payload.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;
typedef struct _GCancellable GCancellable;

namespace velto::gtk {

class SmokeProbe {
 public:
  SmokeProbe(WebKitWebView* view, GtkWindow* window);
  ~SmokeProbe();
  SmokeProbe(const SmokeProbe&) = delete;
  SmokeProbe& operator=(const SmokeProbe&) = delete;

  // Sees every admitted command of the page.
  void observe(std::string_view command, const Payload& payload);

  // Steps of the probe (public for the C callbacks).
  void checks_done();
  void resize_requested();
  void step_done(const char* label, void* result);

 private:
  void run_script(const char* label, const char* body, void* arguments);
  void report_startup(const Payload& payload);
  void resize_step();

  WebKitWebView* view_;
  GtkWindow* window_;
  GCancellable* cancel_ = nullptr;
  unsigned signal_source_ = 0;
  unsigned timer_ = 0;
  bool report_ = false;
  bool probe_ = false;
  int timing_calls_ = 0;  // VELTO_SMOKE_PINGS: ping round trips to time once mounted
  std::string bench_script_;
  std::string open_first_;   // VELTO_SMOKE_OPEN
  std::string open_second_;  // VELTO_SMOKE_OPEN_SECOND
  bool active_ = false;      // any of the switches above: the page's commands are watched
  bool first_seen_ = false;
  bool mounted_ = false;
  bool painted_ = false;
  bool checks_done_ = false;
  bool resize_wanted_ = false;
  bool resized_ = false;
};

}  // namespace velto::gtk
