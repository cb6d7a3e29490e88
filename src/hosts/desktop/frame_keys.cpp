#include "frame_keys.hpp"

#include <memory>
#include <string>

namespace velto::gtk {

const std::string_view kFrameKeyScript =
    "(()=>{if(window===window.top)return;const h=window.webkit.messageHandlers.veltoFrameKey;"
    "const own=location.href.startsWith('velto://localhost/__velto/markdown-preview');"
    "addEventListener('keydown',e=>{if(!e.isTrusted)return;"
    "const k=!own&&(e.ctrlKey||e.metaKey||e.altKey||/^(F\\d+|Escape)$/.test(e.key));"
    "h.postMessage(k?{key:e.key,code:e.code,ctrlKey:e.ctrlKey,shiftKey:e.shiftKey,altKey:e.altKey,"
    "metaKey:e.metaKey}:0)},true)})()";

namespace {

constexpr const char* kWorld = "velto-frame-keys";
constexpr const char* kHandler = "veltoFrameKey";
// A key's name and its code are short words ("Escape", "KeyW"); anything longer is no key.
constexpr std::size_t kMaxKeyText = 32;

using Took = std::function<void(std::optional<Json>)>;

void on_frame_key(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer took) {
  std::optional<Json> shortcut;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value && jsc_value_is_object(value)) {
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_json(value, 0), g_free);
    if (text) {
      Json reported = Json::parse(text.get(), nullptr, false);
      if (!reported.is_discarded()) shortcut = frame_shortcut(reported);
    }
  }
  (*static_cast<Took*>(took))(std::move(shortcut));
}

bool short_text(const Json& value) { return value.is_string() && value.get<std::string>().size() <= kMaxKeyText; }

}  // namespace

std::optional<Json> frame_shortcut(const Json& reported) {
  if (!reported.is_object()) return std::nullopt;
  auto key = reported.find("key");
  auto code = reported.find("code");
  if (key == reported.end() || code == reported.end() || !short_text(*key) || !short_text(*code) ||
      key->get<std::string>().empty())
    return std::nullopt;
  Json press = {{"key", *key}, {"code", *code}};
  bool modified = false;
  for (const char* flag : {"ctrlKey", "shiftKey", "altKey", "metaKey"}) {
    auto it = reported.find(flag);
    bool on = it != reported.end() && it->is_boolean() && it->get<bool>();
    press[flag] = on;
    if (on && std::string_view(flag) != "shiftKey") modified = true;
  }
  const std::string& name = key->get_ref<const std::string&>();
  bool function_key = name.size() >= 2 && name.size() <= 3 && name[0] == 'F' &&
                      name.find_first_not_of("0123456789", 1) == std::string::npos;
  if (!modified && !function_key && name != "Escape") return std::nullopt;
  return press;
}

void count_frame_keys(WebKitUserContentManager* content, Took took) {
  WebKitUserScript* script =
      webkit_user_script_new_for_world(std::string(kFrameKeyScript).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect_data(
      content, "script-message-received::veltoFrameKey", G_CALLBACK(on_frame_key), new Took(std::move(took)),
      +[](gpointer took, GClosure*) { delete static_cast<Took*>(took); }, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld);
}

void stop_counting_frame_keys(WebKitUserContentManager* content) {
  g_signal_handlers_disconnect_matched(content, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(on_frame_key), nullptr);
}

}  // namespace velto::gtk
