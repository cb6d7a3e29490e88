// The editor with the smoke and bench runs' drivers watching its window: the same entry as the
// product's library, started from this test program instead.
#include <cstdlib>
#include <memory>

#include "editor_entry.hpp"
#include "smoke_probe.hpp"
#include "tabs_probe.hpp"
#include "window_watch.hpp"

int main(int argc, char** argv) {
  // The steps start at the page's mount, which the host reports only when asked.
  if (velto::probe::SmokeProbe::needs_mount()) ::setenv("VELTO_REPORT_MOUNTED", "1", 0);
  velto::gtk::add_window_watch(
      [](WebKitWebView* view, GtkWindow* window) { return std::make_unique<velto::probe::SmokeProbe>(view, window); });
  velto::gtk::add_window_watch(
      [](WebKitWebView* view, GtkWindow*) { return std::make_unique<velto::probe::TabsProbe>(view); });
  return velto_editor_main(argc, argv);
}
