#pragma once
// Watchers of the window that a program linking the editor adds before it starts the host: each
// is made once the window and its view stand, sees every page call the host admits and hears
// when the view goes. The editor adds none of its own.
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "ipc/payload.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace velto::gtk {

class WindowWatch {
 public:
  virtual ~WindowWatch() = default;
  virtual void page_call(std::string_view command, const Payload& payload) {
    (void)command;
    (void)payload;
  }
  // Nothing may reach the view from here on.
  virtual void view_gone() {}
};

using WindowWatchMaker = std::function<std::unique_ptr<WindowWatch>(WebKitWebView* view, GtkWindow* window)>;

// On the main thread, before run_desktop_host.
void add_window_watch(WindowWatchMaker maker);

// The host's side: one watch of each maker added, in their order.
std::vector<std::unique_ptr<WindowWatch>> make_window_watches(WebKitWebView* view, GtkWindow* window);

}  // namespace velto::gtk
