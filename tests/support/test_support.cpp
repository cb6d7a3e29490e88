/*
 * Gives tests throwaway folders, a private home and an app without a window. TestApp owns a GLib
 * main context and plays the event-loop thread: a command is dispatched with that context as the
 * thread's default, and its reply arrives when the context is iterated. Events that the app emits
 * meanwhile are collected in events_, where tests look for them. Nothing moves unless one of the
 * waiting methods runs the loop.
 */
#include "test_support.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "shell/invoke.hpp"

namespace velto::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the six X characters, so it needs a mutable string that
  // lives until path_ is set.
  std::string pattern = (fs::temp_directory_path() / "velto-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  // Errors land in ec and are dropped, since a destructor must not throw. Links are skipped below
  // because changing permissions would follow them out of the folder.
  std::error_code ec;
  // Make read-only fixtures removable again before the sweep.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& rel, const std::string& content) const {
  fs::path p = path_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

Json invalid_argument_error(const std::string& detail) {
  return Json{{"code", "INVALID_ARGUMENT"},
              {"message", "Invalid argument: " + detail},
              {"key", "INVALID_ARGUMENT"},
              {"params", {{"detail", detail}}}};
}

// A file that cannot be opened gives empty text, not an error.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

IsolatedHome::IsolatedHome() {
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    const char* old = getenv(name);
    // The marker tells a variable that was not set from one set to empty text, so the destructor
    // can unset the first and restore the second.
    saved_.emplace_back(name, old ? old : std::string("\x01unset"));
  }
  fs::create_directories(dir_.path() / ".local/share");
  fs::create_directories(dir_.path() / ".cache");
  fs::create_directories(dir_.path() / ".config");
  setenv("HOME", dir_.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (dir_.path() / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir_.path() / ".cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_.path() / ".config").c_str(), 1);
}

IsolatedHome::~IsolatedHome() {
  for (const auto& [name, value] : saved_) {
    if (value == "\x01unset")
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str(), 1);
  }
}

fs::path IsolatedHome::data_folder() const { return dir_.path() / ".local/share/Velto"; }

TestApp::TestApp() : context_(g_main_context_new()) {
  auto core = make_app_core(context_, fs::path(VELTO_BUILD_DIR_FALLBACK));
  app_ = AppHandle(core);
  register_states(app_);
  set_event_sink(*core, this);
}

TestApp::~TestApp() {
  // The core must stop pointing at this object before it is destroyed.
  set_event_sink(*app_.core(), nullptr);
  g_main_context_unref(context_);
}

void TestApp::deliver_event(const std::string& name, const std::string& payload_json) {
  // Parsing without exceptions: a malformed payload is stored as a discarded value instead of
  // throwing into the emitter.
  events_.emplace_back(name, Json::parse(payload_json, nullptr, false));
}

void TestApp::deliver_answered_event(const std::string& name, const std::string& payload_json,
                                     const std::string& answer_json) {
  deliver_event(name, payload_json);
  // With no page set the event is recorded and stays unanswered, as if nobody were listening.
  // Otherwise the page's side is played in two steps: first a notice that the event was taken,
  // then the answer itself, both carrying the same id.
  if (!page_) return;
  Json id = Json::parse(answer_json)["id"];
  Json answer = page_(name, events_.back().second);
  deliver_answer(*app_.core(), Json{{"answer", id}, {"taken", true}});
  answer["answer"] = id;
  deliver_answer(*app_.core(), answer);
}

// Returns without waiting; done may run during the dispatch or in a later turn of the loop. An
// unknown command is answered here, so done is called for it too.
void TestApp::call_later(const std::string& name, const Json& payload, std::function<void(Reply)> done) {
  g_main_context_push_thread_default(context_);
  shell::Responder responder(app_, std::move(done));
  if (!command_dispatcher(app_, name, Payload::from_json(payload), responder))
    responder.respond(Reply::reject("Command " + name + " not found"));
  g_main_context_pop_thread_default(context_);
}

std::optional<Json> TestApp::await_answer(const std::string& name, const Json& args, int timeout_ms) {
  // Shared with the callback because a reply may still come after a timeout, when this function's
  // locals are gone.
  auto answer = std::make_shared<std::optional<Reply>>();
  call_later(name, Json{{"args", args}}, [answer](Reply r) { *answer = std::move(r); });
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!*answer && std::chrono::steady_clock::now() < until)
    if (!g_main_context_iteration(context_, FALSE)) g_usleep(1000);
  if (!*answer) return std::nullopt;
  EXPECT_TRUE((*answer)->resolved) << name << " rejected: " << (*answer)->body;
  if (!(*answer)->resolved) return Json{{"ok", false}, {"rejected", (*answer)->body}};
  return Json::parse((*answer)->body);
}

void TestApp::pump(int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Runs what is ready and returns at once if there was anything. If not, it waits up to the
  // timeout for the first piece of work, then drains what came with it.
  bool any = false;
  while (g_main_context_iteration(context_, FALSE)) any = true;
  while (!any && std::chrono::steady_clock::now() < until) {
    if (g_main_context_iteration(context_, FALSE))
      any = true;
    else
      g_usleep(1000);
  }
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

std::vector<std::pair<std::string, Json>> TestApp::wait_for_event(const std::string& name, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Counts the events already looked at, so each is examined once. They are checked before the
  // time, so a timeout of 0 still finds an earlier event. The list also comes back when time runs
  // out, so the caller has to look for the name.
  std::size_t seen = 0;
  while (true) {
    for (; seen < events_.size(); ++seen)
      if (events_[seen].first == name) return events_;
    if (std::chrono::steady_clock::now() >= until) return events_;
    if (!g_main_context_iteration(context_, FALSE)) g_usleep(1000);
  }
}

Reply TestApp::call(const std::string& name, const Json& payload) {
  bool answered_on_loop = false;
  return call_noting_loop(name, payload, answered_on_loop);
}

Reply TestApp::call_noting_loop(const std::string& name, const Json& payload, bool& answered_on_loop) {
  // The callback refers to these locals, which is sound because the function does not return until
  // it has run. There is no timeout: a command that never answers blocks the test.
  bool done = false;
  Reply result;
  // This thread plays the event-loop thread: answers from tasks are posted back to it.
  g_main_context_push_thread_default(context_);
  shell::Responder responder(app_, [&](Reply r) {
    result = std::move(r);
    done = true;
  });
  if (!command_dispatcher(app_, name, Payload::from_json(payload), responder))
    responder.respond(Reply::reject("Command " + name + " not found"));
  // True if the reply came during the dispatch itself, before the loop turned once.
  answered_on_loop = done;
  while (!done) {
    if (!g_main_context_iteration(context_, FALSE)) g_usleep(200);
  }
  g_main_context_pop_thread_default(context_);
  return result;
}

Json TestApp::invoke(const std::string& name, const Json& args) {
  Reply r = call(name, Json{{"args", args}});
  EXPECT_TRUE(r.resolved) << name << " rejected: " << r.body;
  if (!r.resolved) return Json{{"ok", false}, {"rejected", r.body}};
  return Json::parse(r.body);
}

}  // namespace velto::testing
