#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/json.hpp"
#include "shell/runtime.hpp"
#include "shell/state_manager.hpp"

typedef struct _GMainContext GMainContext;

namespace velto {

// Receives native events on the event-loop thread; each host delivers them to its page.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void deliver_event(const std::string& name, const std::string& payload_json) = 0;
  // An event the page is to answer (see AppHandle::emit_for_answer): `answer_json` is
  // {"id": n, "by": ms since the epoch}, handed to the page's dispatch beside the payload. A host
  // whose page cannot answer delivers it as a plain event, which then goes unanswered.
  virtual void deliver_answered_event(const std::string& name, const std::string& payload_json,
                                      const std::string& answer_json) {
    (void)answer_json;
    deliver_event(name, payload_json);
  }
};

// The page's answers to an event emitted for one: {"taken": true|false} once its listeners have
// it (false: nothing listens), then {"ok": true, "data": …} or {"ok": false, "error": "…"} when
// they are done. The page answers through `plugin:event|emit` of kAnswerEvent.
inline constexpr std::string_view kAnswerEvent = "velto:answer";
using AnswerListener = std::function<void(const Json& answer)>;

struct AppCore;

// What every command gets beside its arguments: the registered states, event emission from any
// thread (delivered in order on the event-loop thread), the runtime and the resource folder.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  template <class T>
  std::shared_ptr<T> state() const {
    return states().template get<T>();
  }
  shell::StateManager& states() const;

  void emit(std::string_view event, const Json& payload) const;
  // Emits an event in order with the rest, asking the page to answer it: `answered` hears each
  // answer on the event-loop thread until forget_answer (or the final answer). A page that takes
  // the event after `answer_by_ms` (ms since the epoch) leaves it alone. The answer's id.
  std::uint64_t emit_for_answer(std::string_view event, const Json& payload, std::int64_t answer_by_ms,
                                AnswerListener answered) const;
  void forget_answer(std::uint64_t id) const;
  void post(std::function<void()> fn) const;  // runs fn on the event-loop thread
  bool on_loop_thread() const;
  GMainContext* loop_context() const;  // where sources that must run on the event loop attach
  shell::Runtime& runtime() const;
  const std::filesystem::path& resource_dir() const;
  std::shared_ptr<AppCore> core() const { return core_; }

  // Called on the event-loop thread whenever the page lets go: `event` names an event it stopped
  // listening to, or is "" when its whole document went (a reload, a crashed web process, a
  // closed event stream). What the page held on the native side (a paused reader) goes with it.
  void on_page_release(std::function<void(const std::string& event)> listener) const;

 private:
  void queue_event(std::string_view event, const Json& payload, std::string answer) const;

  std::shared_ptr<AppCore> core_;
};

// Builds the shared core: states, runtime, the loop context the events go to.
std::shared_ptr<AppCore> make_app_core(GMainContext* loop_context, std::filesystem::path resource_dir);
void set_event_sink(AppCore& core, EventSink* sink);
// Hosts and the event plugin: the page let go of `event`, or of everything ("").
void notify_page_release(AppCore& core, const std::string& event);
// The event plugin: an answer of the page ({answer: id, taken | ok, data, error}).
void deliver_answer(AppCore& core, const Json& answer);

}  // namespace velto
