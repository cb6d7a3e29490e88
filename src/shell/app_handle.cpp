#include "shell/app_handle.hpp"

#include <glib.h>

#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace velto {

struct AppCore {
  shell::StateManager states;
  shell::Runtime runtime;
  GMainContext* loop_context = nullptr;
  std::thread::id loop_thread;
  std::filesystem::path resource_dir;

  struct QueuedEvent {
    std::string name, payload, answer;  // answer: empty for a plain event
  };
  std::mutex events_mutex;
  std::deque<QueuedEvent> events;
  bool drain_scheduled = false;
  EventSink* sink = nullptr;  // guarded by events_mutex

  std::mutex release_mutex;
  std::vector<std::function<void(const std::string&)>> release_listeners;

  std::mutex answers_mutex;
  std::map<std::uint64_t, AnswerListener> answers;
  std::uint64_t next_answer = 1;
};

std::shared_ptr<AppCore> make_app_core(GMainContext* loop_context, std::filesystem::path resource_dir) {
  auto core = std::make_shared<AppCore>();
  core->loop_context = loop_context ? g_main_context_ref(loop_context) : g_main_context_ref(g_main_context_default());
  core->loop_thread = std::this_thread::get_id();
  core->resource_dir = std::move(resource_dir);
  return core;
}

void set_event_sink(AppCore& core, EventSink* sink) {
  std::lock_guard lock(core.events_mutex);
  core.sink = sink;
}

void notify_page_release(AppCore& core, const std::string& event) {
  std::vector<std::function<void(const std::string&)>> listeners;
  {
    std::lock_guard lock(core.release_mutex);
    listeners = core.release_listeners;
  }
  for (const auto& listener : listeners) listener(event);
}

void deliver_answer(AppCore& core, const Json& answer) {
  auto id = answer.is_object() ? answer.find("answer") : answer.end();
  if (id == answer.end() || !id->is_number_unsigned()) return;
  AnswerListener listener;
  // {taken: true} says more comes; any other answer is the last.
  auto taken = answer.find("taken");
  bool last = taken == answer.end() || *taken != true;
  {
    std::lock_guard lock(core.answers_mutex);
    auto it = core.answers.find(id->get<std::uint64_t>());
    if (it == core.answers.end()) return;  // forgotten: its asker has given up
    listener = last ? std::move(it->second) : it->second;
    if (last) core.answers.erase(it);
  }
  if (listener) listener(answer);
}

void AppHandle::on_page_release(std::function<void(const std::string& event)> listener) const {
  std::lock_guard lock(core_->release_mutex);
  core_->release_listeners.push_back(std::move(listener));
}

shell::StateManager& AppHandle::states() const { return core_->states; }
shell::Runtime& AppHandle::runtime() const { return core_->runtime; }
const std::filesystem::path& AppHandle::resource_dir() const { return core_->resource_dir; }
bool AppHandle::on_loop_thread() const { return std::this_thread::get_id() == core_->loop_thread; }
GMainContext* AppHandle::loop_context() const { return core_->loop_context; }

namespace {

struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  static_cast<Posted*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

// Drains the whole queue in one go, so a burst of terminal output costs one wake-up.
void drain_events(const std::shared_ptr<AppCore>& core) {
  std::deque<AppCore::QueuedEvent> batch;
  EventSink* sink;
  {
    std::lock_guard lock(core->events_mutex);
    batch.swap(core->events);
    core->drain_scheduled = false;
    sink = core->sink;
  }
  if (!sink) return;
  for (auto& event : batch) {
    if (event.answer.empty())
      sink->deliver_event(event.name, event.payload);
    else
      sink->deliver_answered_event(event.name, event.payload, event.answer);
  }
}

// Queued as an idle source: g_main_context_invoke would run at once on the owning thread.
void queue_on_loop(GMainContext* context, std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new Posted{std::move(fn)}, free_posted);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace

void AppHandle::post(std::function<void()> fn) const { queue_on_loop(core_->loop_context, std::move(fn)); }

void AppHandle::emit(std::string_view event, const Json& payload) const { queue_event(event, payload, {}); }

std::uint64_t AppHandle::emit_for_answer(std::string_view event, const Json& payload, std::int64_t answer_by_ms,
                                         AnswerListener answered) const {
  std::uint64_t id;
  {
    std::lock_guard lock(core_->answers_mutex);
    id = core_->next_answer++;
    core_->answers.emplace(id, std::move(answered));
  }
  queue_event(event, payload, to_compact_json(Json{{"id", id}, {"by", answer_by_ms}}));
  return id;
}

void AppHandle::forget_answer(std::uint64_t id) const {
  std::lock_guard lock(core_->answers_mutex);
  core_->answers.erase(id);
}

void AppHandle::queue_event(std::string_view event, const Json& payload, std::string answer) const {
  std::string text = to_compact_json(payload);
  bool schedule = false;
  {
    std::lock_guard lock(core_->events_mutex);
    core_->events.push_back({std::string(event), std::move(text), std::move(answer)});
    if (!core_->drain_scheduled) {
      core_->drain_scheduled = true;
      schedule = true;
    }
  }
  if (schedule) {
    auto core = core_;
    // Always through the loop (even from the loop thread) so events keep their order.
    queue_on_loop(core_->loop_context, [core] { drain_events(core); });
  }
}

}  // namespace velto
