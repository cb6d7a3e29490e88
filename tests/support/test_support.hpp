#pragma once
// Shared test fixtures: a private temporary folder, isolated user folders, and an application
// handle whose events can be collected without a window.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_state.hpp"
#include "ipc/command.hpp"
#include "ipc/json.hpp"
#include "shell/app_handle.hpp"

namespace velto::testing {

// A fresh folder below the system temp folder, removed with everything inside at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }
  // Writes a file (creating parent folders) and returns its path.
  std::filesystem::path write(const std::string& rel, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& file);

// The error member of a refused argument: "Invalid argument: " and the detail, under the kind's
// own key with the detail as its parameter.
Json invalid_argument_error(const std::string& detail);

// Points HOME and the XDG folders into a temp folder for the test's lifetime.
class IsolatedHome {
 public:
  IsolatedHome();
  ~IsolatedHome();
  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path data_folder() const;  // $XDG_DATA_HOME/Velto

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// An application core on a private main context with a sink that records every event.
class TestApp : public EventSink {
 public:
  TestApp();
  ~TestApp() override;
  const AppHandle& handle() const { return app_; }
  std::shared_ptr<SharedAppState> state() const { return app_.state<SharedAppState>(); }

  // Runs a command through the real dispatcher and waits for its answer (task commands too).
  Reply call(const std::string& name, const Json& payload = Json::object());
  // Like call(), and tells whether the answer came before the dispatcher returned, that is,
  // whether the command did its work on the event-loop thread.
  Reply call_noting_loop(const std::string& name, const Json& payload, bool& answered_on_loop);
  // Like call() but with the `args` member built for you; returns the parsed envelope, and
  // fails the test when the call was rejected.
  Json invoke(const std::string& name, const Json& args);
  // Starts a command through the real dispatcher and returns at once; `done` gets its answer on
  // this thread, while pump() or await_answer() run.
  void call_later(const std::string& name, const Json& payload, std::function<void(Reply)> done);
  // Like invoke(), but gives up after `timeout_ms` (nullopt) instead of waiting for ever.
  std::optional<Json> await_answer(const std::string& name, const Json& args, int timeout_ms);

  // Delivers pending events; waits up to `timeout_ms` for at least one when none is pending.
  void pump(int timeout_ms = 0);
  // Waits until an event with this name arrives (or the timeout); returns the events seen.
  std::vector<std::pair<std::string, Json>> wait_for_event(const std::string& name, int timeout_ms = 5000);
  std::vector<std::pair<std::string, Json>>& events() { return events_; }

  void deliver_event(const std::string& name, const std::string& payload_json) override;
  // Events that ask an answer are noted like the others; a page set here answers them (it takes
  // each at once and gives its result's answer: {ok: true} or {ok: false, error}); without one
  // they go unanswered, as to a page that does not answer.
  using Page = std::function<Json(const std::string& name, const Json& payload)>;
  void answer_as(Page page) { page_ = std::move(page); }
  void deliver_answered_event(const std::string& name, const std::string& payload_json,
                              const std::string& answer_json) override;

 private:
  struct _GMainContext* context_;
  AppHandle app_;
  std::vector<std::pair<std::string, Json>> events_;
  Page page_;
};

}  // namespace velto::testing
