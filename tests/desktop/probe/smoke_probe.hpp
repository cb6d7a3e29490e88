#pragma once
// The smoke and bench runs' driver of the real window, switched on by environment variables:
//   VELTO_SMOKE_PROBE=1     once mounted, runs a fixed probe in the page (checks.js) and prints its
//                           findings: a command round trip, a refused call, local storage (read,
//                           then VELTO_SMOKE_VALUE written), an image of the asset scheme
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
//   VELTO_SMOKE_FAILING_WRITE=<path>  every save of that file fails.
//   VELTO_SMOKE_SLOW_WRITE=<path>  the flush of each new content of that file comes
//                           VELTO_SMOKE_SLOW_WRITE_MS late.
#include <string>
#include <string_view>

#include "window_watch.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;
typedef struct _GCancellable GCancellable;

namespace velto::probe {

class SmokeProbe final : public gtk::WindowWatch {
 public:
  // Whether a switch above is on that starts its steps at the page's mount.
  static bool needs_mount();

  SmokeProbe(WebKitWebView* view, GtkWindow* window);
  ~SmokeProbe() override;
  SmokeProbe(const SmokeProbe&) = delete;
  SmokeProbe& operator=(const SmokeProbe&) = delete;

  void page_call(std::string_view command, const Payload& payload) override;

  // Steps of the probe (public for the C callbacks).
  void checks_done();
  void resize_requested();
  void step_done(const char* label, void* result);

 private:
  void run_script(const char* label, const char* body, void* arguments);
  void resize_step();

  WebKitWebView* view_;
  GtkWindow* window_;
  GCancellable* cancel_ = nullptr;
  unsigned signal_source_ = 0;
  unsigned timer_ = 0;
  bool probe_ = false;
  int timing_calls_ = 0;  // VELTO_SMOKE_PINGS: ping round trips to time once mounted
  std::string bench_script_;
  std::string open_first_;   // VELTO_SMOKE_OPEN
  std::string open_second_;  // VELTO_SMOKE_OPEN_SECOND
  bool mounted_ = false;
  bool checks_done_ = false;
  bool resize_wanted_ = false;
  bool resized_ = false;
};

}  // namespace velto::probe
