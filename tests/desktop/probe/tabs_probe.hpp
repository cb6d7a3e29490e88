#pragma once
// For the desktop smoke test of a page that stopped answering (VELTO_SMOKE_TABS=1): each SIGUSR2
// asks the page for its tabs (their kinds), the active one, where each tab sits in the tab bar,
// the expanded folders, the sidebar's view and the terminal tabs, and prints
// "velto: tabs <n> <json>" (n counts the answers), so the test sees what the user sees.
#include "window_watch.hpp"

namespace velto::probe {

class TabsProbe final : public gtk::WindowWatch {
 public:
  explicit TabsProbe(WebKitWebView* view);
  ~TabsProbe() override;
  TabsProbe(const TabsProbe&) = delete;
  TabsProbe& operator=(const TabsProbe&) = delete;

  void view_gone() override { view_ = nullptr; }

 private:
  void ask();

  WebKitWebView* view_;
  unsigned signal_source_ = 0;
  int answers_ = 0;
};

}  // namespace velto::probe
