#include "shell/invoke.hpp"

#include <spdlog/spdlog.h>

#include <atomic>

#include "ipc/args.hpp"
#include "shell/acl.hpp"

namespace velto::shell {

void Responder::respond(Reply reply) {
  if (!deliver_) return;
  auto deliver = std::move(deliver_);
  deliver_ = nullptr;
  if (app_.core() && !app_.on_loop_thread()) {
    app_.post([deliver = std::move(deliver), reply = std::move(reply)]() mutable { deliver(std::move(reply)); });
  } else {
    deliver(std::move(reply));
  }
}

void Invoker::invoke(std::string_view name, Payload payload, const CallOrigin& origin, Responder responder) {
  if (name.rfind("plugin:", 0) == 0) {
    if (!acl_allows(name, origin.window, origin.local_page)) {
      responder.respond(Reply::reject("Command " + std::string(name) + " not allowed by ACL"));
      return;
    }
    run_plugin(name, payload, std::move(responder));
    return;
  }
  if (!router_ || !router_(name, std::move(payload), responder))
    responder.respond(Reply::reject("Command " + std::string(name) + " not found"));
}

namespace {

Reply json_reply(const Json& v) { return Reply::answer(to_compact_json(v)); }

// The member `key` of a plugin command's payload when it is an object (`record` names it) or a
// string (`record` empty); otherwise the call's rejection, in the words of the argument decoder.
const Json* plugin_member(const AppHandle& app, std::string_view command, const Payload& payload, std::string_view key,
                          std::string_view record, std::string& rejection) {
  CommandContext ctx{command, payload, app};
  const Json* member = payload_member(ctx, key, rejection);
  if (!member) return nullptr;
  std::string reason;
  if (record.empty()) {
    std::string text;
    if (decode_value(*member, text, reason)) return member;
  } else if (member->is_object()) {
    return member;
  } else {
    reason = "invalid type: " + describe_unexpected(*member) + ", expected struct " + std::string(record);
  }
  rejection = invalid_args_text(key, command, reason);
  return nullptr;
}

}  // namespace

void Invoker::run_plugin(std::string_view key, const Payload& payload, Responder responder) {
  static std::atomic<long> next_listener{1};
  std::string_view command = key.substr(key.find('|') + 1);
  std::string_view plugin = key.substr(7, key.find('|') - 7);

  if (plugin == "window") {
    if (command == "minimize")
      host_.minimize();
    else if (command == "toggle_maximize")
      host_.toggle_maximize();
    else if (command == "internal_toggle_maximize")
      host_.internal_toggle_maximize();
    else if (command == "close")
      host_.close();
    else if (command == "start_dragging")
      host_.start_dragging();
    else if (command == "is_maximized")
      return responder.respond(json_reply(host_.is_maximized()));
    else if (command == "title")
      return responder.respond(json_reply("Velto"));
    else
      return responder.respond(Reply::reject("Command " + std::string(key) + " is not available in this build"));
    return responder.respond(json_reply(nullptr));
  }
  if (plugin == "event") {
    // Every native event reaches the page; the page side keeps its own listener table.
    if (command == "listen") return responder.respond(json_reply(next_listener++));
    if (command == "unlisten") {
      if (auto event = payload.value.find("event"); event != payload.value.end() && event->is_string())
        notify_page_release(*app_.core(), event->get<std::string>());
      return responder.respond(json_reply(nullptr));
    }
    // The page sends one kind of event: its answers to the events that asked for one.
    auto named = payload.value.is_object() ? payload.value.find("event") : payload.value.end();
    if (command == "emit" && named != payload.value.end() && named->is_string() && *named == kAnswerEvent) {
      if (auto answer = payload.value.find("payload"); answer != payload.value.end())
        deliver_answer(*app_.core(), *answer);
      return responder.respond(json_reply(nullptr));
    }
    return responder.respond(Reply::reject("Command " + std::string(key) + " is not available in this build"));
  }
  std::string rejection;
  if (plugin == "dialog") {
    if (command == "open") {
      const Json* options = plugin_member(app_, command, payload, "options", "OpenDialogOptions", rejection);
      if (!options) return responder.respond(Reply::reject(rejection));
      auto shared = std::make_shared<Responder>(std::move(responder));
      host_.dialog_open(*options, [shared](Json answer) { shared->respond(json_reply(answer)); });
      return;
    }
    if (command == "message") {
      if (!plugin_member(app_, command, payload, "message", "", rejection))
        return responder.respond(Reply::reject(rejection));
      auto shared = std::make_shared<Responder>(std::move(responder));
      host_.dialog_message(payload.value, [shared](bool accepted) { shared->respond(json_reply(accepted)); });
      return;
    }
    return responder.respond(Reply::reject("Command " + std::string(key) + " is not available in this build"));
  }
  if (plugin == "shell") {
    if (command == "open") {
      const Json* path = plugin_member(app_, command, payload, "path", "", rejection);
      if (!path) return responder.respond(Reply::reject(rejection));
      std::string target = path->get<std::string>();
      if (std::string refusal = opener_refusal(target); !refusal.empty()) {
        if (target.size() > kOpenerTargetLimit)
          spdlog::warn("opener refused an address of {} bytes: longer than {}", target.size(), kOpenerTargetLimit);
        else
          spdlog::warn("opener refused a target that is not a web, mail or telephone address");
        return responder.respond(Reply::reject(std::move(refusal)));
      }
      std::string error;
      if (!host_.open_external(target, error)) return responder.respond(Reply::reject(error));
      return responder.respond(json_reply(nullptr));
    }
    // Granted without a scope: no program may ever be started through it.
    return responder.respond(
        Reply::reject("Scoped command " + std::string(key) + " not allowed: no program is in scope"));
  }
  responder.respond(Reply::reject("Command " + std::string(key) + " is not available in this build"));
}

}  // namespace velto::shell
