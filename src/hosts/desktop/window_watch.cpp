#include "window_watch.hpp"

#include <utility>

namespace velto::gtk {
namespace {

std::vector<WindowWatchMaker>& makers() {
  static std::vector<WindowWatchMaker> all;
  return all;
}

}  // namespace

void add_window_watch(WindowWatchMaker maker) { makers().push_back(std::move(maker)); }

std::vector<std::unique_ptr<WindowWatch>> make_window_watches(WebKitWebView* view, GtkWindow* window) {
  std::vector<std::unique_ptr<WindowWatch>> out;
  for (const auto& maker : makers())
    if (auto watch = maker(view, window)) out.push_back(std::move(watch));
  return out;
}

}  // namespace velto::gtk
