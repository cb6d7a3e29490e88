#include "frame_keys.hpp"

namespace velto::gtk {
namespace {

constexpr const char* kWorld = "velto-frame-keys";
constexpr const char* kHandler = "veltoFrameKey";
// In the top frame the page counts for itself.
constexpr const char* kScript =
    "(()=>{if(window===window.top)return;const h=window.webkit.messageHandlers.veltoFrameKey;"
    "addEventListener('keydown',e=>{if(e.isTrusted)h.postMessage(0)},true)})()";

void on_frame_key(WebKitUserContentManager*, gpointer, gpointer took) {
  (*static_cast<std::function<void()>*>(took))();
}

}  // namespace

void count_frame_keys(WebKitUserContentManager* content, std::function<void()> took) {
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect_data(
      content, "script-message-received::veltoFrameKey", G_CALLBACK(on_frame_key),
      new std::function<void()>(std::move(took)),
      +[](gpointer took, GClosure*) { delete static_cast<std::function<void()>*>(took); }, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld);
}

void stop_counting_frame_keys(WebKitUserContentManager* content) {
  g_signal_handlers_disconnect_matched(content, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(on_frame_key), nullptr);
}

}  // namespace velto::gtk
