#pragma once
// The command channel between the app page and the native side: a per-launch token injected into
// the top frame, a script message handler with reply, and native events evaluated as dispatch calls
// whose arguments are JSON text.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace velto::gtk {

struct QueuedPageEvent {
  std::string name, payload;  // the payload as JSON text
  std::string answer = {};    // {"id", "by"} as JSON text for an event the page answers, else empty
};
using EventBatch = std::vector<QueuedPageEvent>;

// The bridge script of src/shell/scripts with this launch's token in place.
std::string bridge_script(std::string_view token);

// One script that hands each event to window.__VELTO_IPC__.dispatch, in order (with its answer
// request as a third argument when it has one).
std::string dispatch_script(const EventBatch& events);

class PageBridge {
 public:
  // Sees every admitted call before it runs (start-up timing, the mounted report).
  using CallObserver = std::function<void(std::string_view command, const Payload& payload)>;

  PageBridge(AppHandle app, shell::Invoker& invoker);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Adds the token script and the message handler; before the page loads.
  void install(WebKitUserContentManager* content, WebKitWebView* view);
  void set_call_observer(CallObserver observer) { observer_ = std::move(observer); }
  const std::string& token() const { return token_; }

  // Queues an event; queued events are evaluated together once the app page's document exists.
  void deliver_event(std::string name, std::string payload_json, std::string answer_json = {});
  void page_loading();  // a new document is on its way; hold events until it exists
  void page_committed();
  void page_gone();  // the view is being destroyed; nothing more is evaluated

  // Called by the message handler.
  void handle_message(void* message, void* reply);

 private:
  void schedule_flush();
  void flush();

  AppHandle app_;
  shell::Invoker& invoker_;
  std::string token_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  CallObserver observer_;
  EventBatch pending_;
  bool page_ready_ = false;
  unsigned flush_source_ = 0;
  // Expires with the bridge, for the calls still being decoded then.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velto::gtk
