#include "page_bridge.hpp"

#include <glib.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <optional>

#include "navigation_policy.hpp"
#include "page_scripts.hpp"
#include "shell/call_body.hpp"
#include "shell/secret.hpp"

namespace velto::gtk {
namespace {

constexpr std::string_view kTokenPlaceholder = "@VELTO_TOKEN@";
constexpr std::size_t kMaxPendingEvents = 10000;

template <class T>
struct GFreeDeleter {
  void operator()(T* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter<char>>;

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
using ValueRef = std::unique_ptr<JSCValue, ObjectUnref>;

// A pending answer to one postMessage: the reply object and the context its value is built in.
// Both must be released on the loop thread, also when the command never answers.
class PendingReply {
 public:
  PendingReply(JSCContext* context, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(context))), reply_(webkit_script_message_reply_ref(reply)) {}
  ~PendingReply() {
    auto* context = context_;
    auto* reply = reply_;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* pair = static_cast<std::pair<JSCContext*, WebKitScriptMessageReply*>*>(data);
          webkit_script_message_reply_unref(pair->second);
          g_object_unref(pair->first);
          delete pair;
          return G_SOURCE_REMOVE;
        },
        new std::pair<JSCContext*, WebKitScriptMessageReply*>(context, reply), nullptr);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(bool ok, const std::string& text) {
    ValueRef object(jsc_value_new_object(context_, nullptr, nullptr));
    ValueRef flag(jsc_value_new_boolean(context_, ok));
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    ValueRef value(jsc_value_new_string_from_bytes(context_, bytes));
    g_bytes_unref(bytes);
    jsc_value_object_set_property(object.get(), "ok", flag.get());
    jsc_value_object_set_property(object.get(), ok ? "body" : "error", value.get());
    webkit_script_message_reply_return_value(reply_, object.get());
  }

 private:
  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
};

std::string string_member(JSCValue* object, const char* name) {
  ValueRef member(jsc_value_object_get_property(object, name));
  if (!member || !jsc_value_is_string(member.get())) return {};
  GString_ text(jsc_value_to_string(member.get()));
  return text ? std::string(text.get()) : std::string();
}

// The invoke arguments: the bytes of an ArrayBuffer or typed array, ready as they are, or a JSON
// value as its text, which decode_call_body reads.
struct MessagePayload {
  std::optional<Payload> ready;
  shell::CallBody json;
};

bool read_payload(JSCValue* message, MessagePayload& out, std::string& error) {
  ValueRef value(jsc_value_object_get_property(message, "payload"));
  if (!value || jsc_value_is_undefined(value.get()) || jsc_value_is_null(value.get())) {
    out.ready = Payload::from_json(Json::object());
    return true;
  }
  if (jsc_value_is_array_buffer(value.get())) {
    gsize size = 0;
    auto* data = static_cast<const char*>(jsc_value_array_buffer_get_data(value.get(), &size));
    out.ready = Payload::bytes_payload(std::string(data ? data : "", data ? size : 0));
    return true;
  }
  if (jsc_value_is_typed_array(value.get())) {
    gsize length = 0;
    auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(value.get(), &length));
    gsize size = jsc_value_typed_array_get_size(value.get());
    out.ready = Payload::bytes_payload(std::string(data ? data : "", data ? size : 0));
    return true;
  }
  // The script engine is the loop's: the value becomes text here, the text is read where its size says.
  std::shared_ptr<char> json(jsc_value_to_json(value.get(), 0), g_free);
  if (!json) {
    error = "the payload cannot be written as JSON";
    return false;
  }
  out.json.pieces.emplace_back(json.get());
  out.json.owner = std::move(json);
  return true;
}

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string script(kIpcBridgeScript);
  auto at = script.find(kTokenPlaceholder);
  if (at != std::string::npos) script.replace(at, kTokenPlaceholder.size(), token);
  return script;
}

std::string dispatch_script(const EventBatch& events) {
  std::string script = "(function(b){if(!b)return;";
  for (const auto& event : events) {
    // One failing handler must not cost the events after it.
    script += "try{b.dispatch(";
    script += to_compact_json(Json(event.name));
    script += ',';
    script += to_compact_json(Json(event.payload));
    if (!event.answer.empty()) {
      script += ',';
      script += to_compact_json(Json(event.answer));
    }
    script += ")}catch(e){console.error(e)}";
  }
  script += "})(window.__VELTO_IPC__);";
  return script;
}

PageBridge::PageBridge(AppHandle app, shell::Invoker& invoker)
    : app_(std::move(app)), invoker_(invoker), token_(shell::random_token()) {}

PageBridge::~PageBridge() {
  page_gone();
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
}

void PageBridge::install(WebKitUserContentManager* content, WebKitWebView* view) {
  content_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
  view_ = view;
  const char* allow[] = {"velto://localhost/*", nullptr};
  std::string script = bridge_script(token_);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  g_signal_connect(content, "script-message-with-reply-received::velto",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<PageBridge*>(self)->handle_message(message, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velto", nullptr);
}

void PageBridge::handle_message(void* message_ptr, void* reply_ptr) {
  auto* message = static_cast<JSCValue*>(message_ptr);
  auto pending =
      std::make_shared<PendingReply>(jsc_value_get_context(message), static_cast<WebKitScriptMessageReply*>(reply_ptr));
  if (!jsc_value_is_object(message)) {
    spdlog::warn("refused a command message that is not an object");
    return pending->send(false, "malformed command message");
  }
  std::string token = string_member(message, "token");
  std::string command = string_member(message, "cmd");
  const char* page = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  // The token reaches only the top frame of the app page; the page check catches a call made
  // while the view shows anything else.
  if (!shell::same_secret(token, token_) || !page || !is_app_uri(page)) {
    spdlog::warn("refused command `{}`: {}", command,
                 token.empty() ? "no launch token"
                               : (!shell::same_secret(token, token_) ? "wrong launch token" : "not the app page"));
    return pending->send(false, "Command " + command + " refused: the call did not come from the app page");
  }
  if (command.empty()) return pending->send(false, "malformed command message: no command name");

  MessagePayload payload;
  std::string error;
  if (!read_payload(message, payload, error)) return pending->send(false, error);
  auto dispatch = [this, alive = std::weak_ptr<bool>(alive_), command, pending](Payload payload) {
    if (alive.expired()) return;  // read after the window was gone
    if (observer_) observer_(command, payload);
    shell::Responder responder(app_, [pending](Reply reply) { pending->send(reply.resolved, reply.body); });
    invoker_.invoke(command, std::move(payload), shell::CallOrigin{}, std::move(responder));
  };
  if (payload.ready) return dispatch(std::move(*payload.ready));
  shell::decode_call_body(app_, std::move(payload.json), [dispatch, pending](Result<Payload, std::string> parsed) {
    if (!parsed) return pending->send(false, "invalid JSON payload: " + parsed.error());
    dispatch(std::move(parsed.value()));
  });
}

void PageBridge::deliver_event(std::string name, std::string payload_json, std::string answer_json) {
  if (!view_) return;
  if (pending_.size() >= kMaxPendingEvents) {
    spdlog::warn("the page takes no events; dropped `{}`", name);
    return;
  }
  pending_.push_back({std::move(name), std::move(payload_json), std::move(answer_json)});
  if (page_ready_) schedule_flush();
}

void PageBridge::page_loading() { page_ready_ = false; }

void PageBridge::page_committed() {
  page_ready_ = true;
  if (!pending_.empty()) schedule_flush();
}

void PageBridge::page_gone() {
  view_ = nullptr;
  page_ready_ = false;
  pending_.clear();
  if (flush_source_) g_source_remove(flush_source_);
  flush_source_ = 0;
}

// A burst of events (terminal output) becomes one evaluation.
void PageBridge::schedule_flush() {
  if (flush_source_) return;
  flush_source_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* bridge = static_cast<PageBridge*>(self);
        bridge->flush_source_ = 0;
        bridge->flush();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void PageBridge::flush() {
  if (!view_ || pending_.empty()) return;
  std::string script = dispatch_script(pending_);
  pending_.clear();
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace velto::gtk
