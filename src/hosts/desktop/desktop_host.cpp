#include "desktop_host.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "file_drop.hpp"
#include "frame_dialogs.hpp"
#include "frame_keys.hpp"
#include "injected_scripts.hpp"
#include "input_hold.hpp"
#include "life_line.hpp"
#include "main_window.hpp"
#include "native_dialogs.hpp"
#include "page_bridge.hpp"
#include "page_memory.hpp"
#include "startup_report.hpp"
#include "stuck_page.hpp"
#include "view_policy.hpp"
#include "web_engine.hpp"
#include "window_closing.hpp"
#include "window_events.hpp"
#include "window_frame.hpp"
#include "window_watch.hpp"

// The host: the window and the view put together, the view's input and the page's life in it
// (loads, a lost web process); the units named in the includes do the rest.
namespace velto {
namespace {

constexpr const char* kAppUri = "velto://localhost/";
// A page whose process keeps ending (more than this many times within the span) is not loaded
// again by itself: the user is asked, so it cannot reload for ever.
constexpr int kMaxQuickRestarts = 3;
constexpr long long kQuickRestartSpanUs = 60 * 1000 * 1000;

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

class DesktopHost final : public shell::WindowHost, public EventSink {
 public:
  DesktopHost(AppHandle app, const shell::AppContext& context, shell::CommandRouter router)
      : app_(std::move(app)),
        context_(context),
        invoker_(app_, gtk::route_page_keeping(std::move(router), *unsaved_, *memory_), *this),
        bridge_(app_, invoker_),
        input_([this](auto answer) { read_keys_taken(std::move(answer)); },
               [this](GdkEvent* event) { gtk_widget_event(GTK_WIDGET(view_), event); }),
        closing_(app_, input_) {}

  ~DesktopHost() override {
    gtk::remove_life_line();
    stuck_.reset();
    set_event_sink(*app_.core(), nullptr);
    drop_.reset();
    bridge_.page_gone();
    frame_.reset();
    if (loop_) g_main_loop_unref(loop_);
    if (engine_.content) gtk::stop_counting_frame_keys(engine_.content);
    gtk::release_web_engine(engine_);
  }

  void build();
  void run(const std::function<void()>& setup_hook);

  // WindowHost
  void minimize() override {
    if (window_) gtk_window_iconify(window_);
  }
  void toggle_maximize() override {
    if (!window_) return;
    if (is_maximized())
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
  }
  void internal_toggle_maximize() override { toggle_maximize(); }
  void close() override {
    unsaved_->settle();
    closing_.close_by_page();
  }
  bool is_maximized() override { return events_ && events_->maximized(); }
  void start_dragging() override {
    if (frame_ && !frame_->begin_move()) spdlog::debug("start_dragging without a held press");
  }
  void dialog_open(const Json& options, std::function<void(Json)> done) override {
    if (!window_) return done(nullptr);
    if (stuck_) done = stuck_->while_open(std::move(done));
    gtk::show_file_chooser(window_, gtk::chooser_options(options), std::move(done));
  }
  void dialog_message(const Json& options, std::function<void(bool)> done) override {
    if (!window_) return done(false);
    if (stuck_) done = stuck_->while_open(std::move(done));
    gtk::show_message_box(window_, gtk::message_options(options), std::move(done));
  }
  bool open_external(const std::string& target, std::string& error) override {
    return gtk::open_with_default_program(window_, target, error);
  }

  // EventSink
  void deliver_event(const std::string& name, const std::string& payload_json) override {
    bridge_.deliver_event(name, payload_json);
  }
  // A request the page answers (the command-line bridge's) acts on what the editor shows when it
  // is made: it goes once the page has taken every key typed before it.
  void deliver_answered_event(const std::string& name, const std::string& payload_json,
                              const std::string& answer_json) override {
    input_.after_keys(
        [this, name, payload_json, answer_json] { bridge_.deliver_event(name, payload_json, answer_json); });
  }

  // Signal handlers (public for the C callbacks).
  void window_destroyed();
  void page_load_changed(WebKitLoadEvent event);
  void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason);
  void page_keys_read(GAsyncResult* result);

 private:
  void connect_window_signals();
  void connect_view_signals();
  void page_replaced();
  void reload_page();
  void read_keys_taken(std::function<void(std::int64_t)> answer);

  AppHandle app_;
  const shell::AppContext& context_;
  // Before the invoker, whose router answers the page's reports of them.
  std::shared_ptr<gtk::HeldEdits> unsaved_ =
      std::make_shared<gtk::HeldEdits>(data_folder(), gtk::spare_unsaved_folder());
  std::unique_ptr<gtk::PageMemory> memory_ = std::make_unique<gtk::PageMemory>(data_folder());
  shell::Invoker invoker_;
  gtk::PageBridge bridge_;
  gtk::InputHold input_;
  gtk::WindowClosing closing_;
  gtk::WebEngine engine_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<gtk::WindowFrame> frame_;
  std::unique_ptr<gtk::WindowEvents> events_;
  std::unique_ptr<gtk::FileDropWatch> drop_;
  std::unique_ptr<gtk::StartupReport> startup_;
  std::vector<std::unique_ptr<gtk::WindowWatch>> watches_;
  std::unique_ptr<gtk::StuckPageWatch> stuck_;
  std::unique_ptr<gtk::ForcedQuit> forced_;
  std::function<void(std::int64_t)> keys_answer_;
  GMainLoop* loop_ = nullptr;
  std::vector<long long> restarts_us_;
  // The window is going: a web process that ends now is not replaced.
  bool ending_ = false;
  // What the view's late answers reach: null once the window is gone.
  std::shared_ptr<DesktopHost*> self_ = std::make_shared<DesktopHost*>(this);
};

void DesktopHost::build() {
  engine_ = gtk::make_web_engine(context_);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine_.context, "settings",
                                       engine_.settings, "user-content-manager", engine_.content, nullptr));
  if (!view_) fatal("error while running Velto: the web view cannot be created");
  bridge_.install(engine_.content, view_);
  gtk::add_injected_scripts(engine_.content);
  // Every key the window takes is kept until the page reports it took it: a page that stops
  // answering before then still gets it into the text it holds.
  input_.set_typed(
      [this](std::int64_t ordinal, GdkEvent* event) { unsaved_->key_typed(ordinal, gtk::typed_key(event->key)); });
  input_.set_uncounted_changed([this](std::int64_t uncounted) { unsaved_->set_key_shift(uncounted); });
  // A shortcut pressed in a frame reaches the page's window handlers as one pressed in the page.
  gtk::count_frame_keys(engine_.content, [this](std::optional<Json> shortcut) {
    input_.frame_took();
    if (shortcut) app_.emit("window:frame-key", *shortcut);
  });

  window_ = gtk::make_main_window(context_);
  closing_.attach(window_);
  frame_ = std::make_unique<gtk::WindowFrame>(window_, GTK_WIDGET(view_));
  events_ = std::make_unique<gtk::WindowEvents>(app_, window_, *frame_);
  drop_ = std::make_unique<gtk::FileDropWatch>(GTK_WIDGET(view_),
                                               [app = app_](Json payload) { app.emit("window:file-drop", payload); });
  startup_ = std::make_unique<gtk::StartupReport>(view_);
  watches_ = gtk::make_window_watches(view_, window_);
  stuck_ = std::make_unique<gtk::StuckPageWatch>(view_, window_, *memory_, [this] {
    memory_->page_stopped();
    webkit_web_view_terminate_web_process(view_);
  });
  forced_ = std::make_unique<gtk::ForcedQuit>(
      unsaved_,
      [this] {
        if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
      },
      // Busy is still answering: a page that leaves the question of its keys unanswered (stopped,
      // frozen) is not waited for, and what it did not take the held edits write for it.
      [this] {
        return closing_.waiting() && stuck_ && stuck_->answered_within(1000 * 1000) &&
               !input_.unanswered_for(300 * 1000);
      });
  // However the page and any dialog fare, the editor ends within the forced quit's deadlines.
  closing_.set_on_signal([this] { forced_->signal_received(); });
  bridge_.set_call_observer([this](std::string_view command, const Payload& payload) {
    closing_.observe_call(command, payload);
    startup_->observe(command, payload);
    for (auto& watch : watches_) watch->page_call(command, payload);
  });
  connect_window_signals();
  connect_view_signals();
  set_event_sink(*app_.core(), this);
}

void DesktopHost::run(const std::function<void()>& setup_hook) {
  // The web process starts on the first load: ask for it before the window is mapped.
  webkit_web_view_load_uri(view_, kAppUri);
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  if (setup_hook) setup_hook();
  closing_.start_signals();
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  closing_.stop_signals();
}

void DesktopHost::connect_window_signals() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return static_cast<DesktopHost*>(self)->closing_.delete_requested();
                   }),
                   this);
  g_signal_connect(window_, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<DesktopHost*>(self)->window_destroyed(); }),
                   this);
}

void DesktopHost::connect_view_signals() {
  auto input = +[](GtkWidget*, GdkEvent* event, gpointer self) -> gboolean {
    return static_cast<DesktopHost*>(self)->input_.take(event);
  };
  for (const char* signal :
       {"key-press-event", "key-release-event", "button-press-event", "button-release-event", "motion-notify-event"})
    g_signal_connect(view_, signal, G_CALLBACK(input), this);
  gtk::connect_view_policy(view_);
  gtk::connect_frame_dialogs(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     static_cast<DesktopHost*>(self)->page_load_changed(event);
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<DesktopHost*>(self)->web_process_terminated(view, reason);
                   }),
                   this);
}

void DesktopHost::window_destroyed() {
  // Ending from here on: nothing the view reports now (its process lost, a load) starts anything.
  ending_ = true;
  // Closed without the page's word (a signal, a page reloading or gone): what it holds unsaved
  // is written first. After the page's own close this writes nothing.
  unsaved_->write_all();
  forced_->window_gone();
  // Before the page's process goes: its end is no answer of a stuck page.
  stuck_.reset();
  // Ended now, not when the engine notices: a script that never ends would keep it spinning.
  if (view_) webkit_web_view_terminate_web_process(view_);
  if (view_) {
    // The engine still reports to the view after the window is gone: the end of a process it was
    // told to stop, or one that died just before, comes in a later turn of the loop and reads the
    // view. So the view is never freed while the program runs (it ends right after), and it
    // reports to no one.
    g_object_ref(view_);
    g_signal_handlers_disconnect_by_data(view_, this);
  }
  *self_ = nullptr;
  for (auto& watch : watches_) watch->view_gone();
  closing_.window_gone();
  // Held input goes with the view.
  view_ = nullptr;
  input_.view_gone();
  set_event_sink(*app_.core(), nullptr);
  bridge_.page_gone();
  drop_.reset();
  window_ = nullptr;
  if (loop_) g_main_loop_quit(loop_);
}

// The page in the view is gone (a new document, or its process ended): it answers no close
// request, holds no subscription and counts keys from zero.
void DesktopHost::page_replaced() {
  closing_.page_gone();
  notify_page_release(*app_.core(), "");
  input_.page_reloaded();
}

void DesktopHost::page_load_changed(WebKitLoadEvent event) {
  if (ending_) return;
  if (event == WEBKIT_LOAD_STARTED) {
    unsaved_->take_typed_keys();
    closing_.page_gone();
    bridge_.page_loading();
    notify_page_release(*app_.core(), "");
    input_.page_reloaded();
  }
  if (event == WEBKIT_LOAD_COMMITTED) bridge_.page_committed();
}

void DesktopHost::web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason) {
  if (ending_) return;
  // The keys the lost page had not taken go into what the next page gets back.
  unsaved_->take_typed_keys();
  page_replaced();
  // A signal's close has no page to wait for, and a page loaded now would only hold the end up.
  if (forced_->signalled()) return forced_->page_lost();
  // A page that stuck or crashed comes back with its previews stopped: the file that took its
  // process down (a script that eats memory) does not run again by itself.
  memory_->page_stopped();
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was stopped"
                                                                     : "ran out of memory";
  // A page stopped on the user's word is reloaded however often.
  long long now = g_get_monotonic_time();
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    std::erase_if(restarts_us_, [now](long long at) { return now - at > kQuickRestartSpanUs; });
    restarts_us_.push_back(now);
  }
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && static_cast<int>(restarts_us_.size()) > kMaxQuickRestarts) {
    spdlog::error("the web process {} again; asking before loading the page again", why);
    gtk::offer_reload(window_, memory_->language(), static_cast<int>(restarts_us_.size()), [this](bool reload) {
      if (reload) return reload_page();
      if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    });
    return;
  }
  spdlog::error("the web process {}; reloading the page", why);
  reload_page();
}

void DesktopHost::reload_page() {
  if (view_ && !ending_) webkit_web_view_load_uri(view_, kAppUri);
}

void DesktopHost::read_keys_taken(std::function<void(std::int64_t)> answer) {
  if (!view_ || ending_) return answer(-1);
  keys_answer_ = std::move(answer);
  // The answer can come after the host is gone (the view outlives it while the answer is due).
  webkit_web_view_evaluate_javascript(
      view_, gtk::kKeysTakenExpression.data(), static_cast<gssize>(gtk::kKeysTakenExpression.size()), nullptr, nullptr,
      nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<DesktopHost*>> self(static_cast<std::weak_ptr<DesktopHost*>*>(data));
        if (auto host = self->lock(); host && *host) (*host)->page_keys_read(result);
      },
      new std::weak_ptr<DesktopHost*>(self_));
}

void DesktopHost::page_keys_read(GAsyncResult* result) {
  std::int64_t count = -1;
  if (view_) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(view_, result, &error);
    if (value) {
      count = static_cast<std::int64_t>(jsc_value_to_double(value));
      g_object_unref(value);
    }
    g_clear_error(&error);
  }
  auto answer = std::move(keys_answer_);
  keys_answer_ = nullptr;
  if (answer) answer(count);
}

}  // namespace

int run_desktop_host(AppHandle app, const shell::AppContext& context, shell::CommandRouter router,
                     std::function<void()> setup_hook) {
  // The identifier names the window's class, so a desktop finds the entry and icon that carry it.
  g_set_prgname(std::string(context.config.identifier).c_str());
  g_set_application_name(std::string(context.config.product_name).c_str());
  gdk_set_program_class(std::string(context.config.product_name).c_str());
  if (!gtk_init_check(nullptr, nullptr)) fatal("error while running Velto: cannot open the display");
  if (!context.assets) fatal("error while running Velto: no embedded assets");

  auto host = std::make_unique<DesktopHost>(std::move(app), context, std::move(router));
  host->build();
  host->run(setup_hook);
  host.reset();
  return 0;
}

}  // namespace velto
