#pragma once
// A loopback HTTP host for browser tests: serves the app scheme, takes commands as POSTs, pushes
// events as server-sent events, answers dialogs from test fixtures. Never shipped. Every request
// needs the token (Bearer header or the page's cookie), a post the Bearer header or a JSON body;
// local files go to the page's own origin only; no answer may be framed by another page; bodies
// are bounded; every connection ends with its answer.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/config.hpp"
#include "shell/host.hpp"
#include "shell/invoke.hpp"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace velto::testhost {

class TestServer : public shell::WindowHost, public EventSink {
 public:
  TestServer(AppHandle app, const shell::AppContext& context, shell::CommandRouter router);
  ~TestServer() override;

  // Binds 127.0.0.1:port (0: any free port); false with a reason on failure.
  bool listen(unsigned port, std::string& error);
  unsigned port() const { return port_; }
  const std::string& token() const { return token_; }

  // WindowHost: recorded, answered from the fixture queue.
  void minimize() override { record("minimize"); }
  void toggle_maximize() override {
    maximized_ = !maximized_;
    record("toggle_maximize");
  }
  void internal_toggle_maximize() override {
    maximized_ = !maximized_;
    record("internal_toggle_maximize");
  }
  void close() override { record("close"); }
  bool is_maximized() override {
    record("is_maximized");
    return maximized_;
  }
  void start_dragging() override { record("start_dragging"); }
  void dialog_open(const Json& options, std::function<void(Json)> done) override;
  void dialog_message(const Json& options, std::function<void(bool)> done) override;
  bool open_external(const std::string& target, std::string& error) override;

  // EventSink
  void deliver_event(const std::string& name, const std::string& payload_json) override;
  // As one frame of its own name, "velto:answered", {event, payload, answer}: an EventSource keeps
  // a frame's id for the frames after it, so the answer request cannot ride on the id.
  void deliver_answered_event(const std::string& name, const std::string& payload_json,
                              const std::string& answer_json) override;

  void handle(SoupServerMessage* msg, const char* path);

 private:
  struct EventClient;
  void record(std::string op) { window_ops_.push_back(std::move(op)); }
  bool authorised(SoupServerMessage* msg, bool allow_query_token);
  void serve_asset(SoupServerMessage* msg, const std::string& path);
  bool preview_picture(SoupServerMessage* msg, const std::string& path) const;
  bool has_bearer(SoupServerMessage* msg) const;
  static bool has_json_body(SoupServerMessage* msg);
  void handle_ipc(SoupServerMessage* msg, const std::string& command);
  void handle_events(SoupServerMessage* msg);
  void keep_alive();
  void handle_test_fixture(SoupServerMessage* msg, const std::string& what);
  Json next_answer();

  AppHandle app_;
  const shell::AppContext& context_;
  std::unique_ptr<shell::Invoker> invoker_;
  SoupServer* server_ = nullptr;
  unsigned port_ = 0;
  std::string token_;
  bool maximized_ = false;
  std::deque<Json> answers_;
  // Message boxes answered "hold": open until a test releases them, as a user still reading one.
  std::deque<std::function<void(bool)>> held_;
  std::vector<std::string> opened_;
  std::vector<std::string> window_ops_;
  Json dialogs_ = Json::array();
  std::vector<std::shared_ptr<EventClient>> event_clients_;
  unsigned keep_alive_ = 0;  // the timer source
  // Expires with the server, for the calls still being decoded then.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velto::testhost
