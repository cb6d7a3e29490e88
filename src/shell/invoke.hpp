#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/command.hpp"
#include "shell/app_handle.hpp"
#include "shell/host.hpp"

namespace velto::shell {

// Takes the one answer of a call and hands it to the host on the event-loop thread,
// whichever thread answers.
class Responder {
 public:
  using Deliver = std::function<void(Reply)>;
  Responder(AppHandle app, Deliver deliver) : app_(std::move(app)), deliver_(std::move(deliver)) {}
  Responder(Responder&&) = default;
  Responder& operator=(Responder&&) = default;

  void respond(Reply reply);

 private:
  AppHandle app_;
  Deliver deliver_;
};

// The program's own commands: true when the name named one (it now owns the call).
using CommandRouter = std::function<bool(std::string_view name, Payload payload, Responder& responder)>;

struct CallOrigin {
  std::string window = "main";
  bool local_page = true;
};

class Invoker {
 public:
  Invoker(AppHandle app, CommandRouter router, WindowHost& host)
      : app_(std::move(app)), router_(std::move(router)), host_(host) {}

  // Every call of the page: plugin keys go through the ACL, the rest to the dispatcher.
  void invoke(std::string_view name, Payload payload, const CallOrigin& origin, Responder responder);

 private:
  void run_plugin(std::string_view key, const Payload& payload, Responder responder);

  AppHandle app_;
  CommandRouter router_;
  WindowHost& host_;
};

}  // namespace velto::shell
