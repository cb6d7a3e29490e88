#include "desktop_host.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

#include "close_guard.hpp"
#include "file_drop.hpp"
#include "frame_keys.hpp"
#include "key_ledger.hpp"
#include "native_dialogs.hpp"
#include "navigation_policy.hpp"
#include "page_bridge.hpp"
#include "shell/acl.hpp"
#include "smoke_probe.hpp"
#include "stuck_page.hpp"
#include "tabs_probe.hpp"
#include "web_engine.hpp"
#include "window_frame.hpp"

namespace velto {
namespace {

constexpr const char* kAppUri = "velto://localhost/";

// Counts the key presses the page receives, for the host to read when it holds a click or a close.
constexpr const char* kKeyCountScript =
    "(()=>{let n=0;addEventListener('keydown',e=>{if(e.isTrusted)n++},true);"
    "Object.defineProperty(window,'__VELTO_KEYS_TAKEN__',{get:()=>n})})()";
// The engine's PDF viewer, in a frame the page may not look into, tells the page when the
// document's pages are laid out or the document failed, so the preview's spinner stands in place
// of the viewer's empty frame until then.
constexpr const char* kPdfViewerScript =
    "(()=>{if(window===window.top)return;let told=false;const tell=s=>{if(told)return;told=true;"
    "window.top.postMessage({veltoPdfViewer:s},'*')};const shown=()=>document.querySelector('.page');"
    "const seen=new MutationObserver(()=>{if(shown()){seen.disconnect();tell('shown')}});"
    "seen.observe(document,{childList:true,subtree:true});"
    "const start=Date.now();const hook=setInterval(()=>{const app=window.PDFViewerApplication;"
    "if(told||Date.now()-start>60000){clearInterval(hook);seen.disconnect();return}"
    "if(app&&app.pdfLoadingTask){clearInterval(hook);app.pdfLoadingTask.promise.catch(()=>{seen.disconnect();"
    "tell('failed')})}},30);if(shown()){seen.disconnect();tell('shown')}})()";
// How long the page may take no key while it still lags before the held input goes anyway.
constexpr gint64 kKeyStallUs = 500 * 1000;
// How long no key may have come before a signal's close goes on.
constexpr gint64 kKeyQuietUs = 250 * 1000;

gboolean close_when_keys_quiet(gpointer self);

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

class DesktopHost final : public shell::WindowHost, public EventSink {
 public:
  DesktopHost(AppHandle app, const shell::AppContext& context, shell::CommandRouter router)
      : app_(std::move(app)), context_(context), invoker_(app_, unsaved_->route(std::move(router)), *this), bridge_(app_, invoker_) {}

  ~DesktopHost() override {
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
    if (maximized_)
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
  }
  void internal_toggle_maximize() override { toggle_maximize(); }
  // The page's close command: the page has saved what it holds, so this close goes through.
  void close() override {
    unsaved_->settle();
    close_guard_.approve();
    request_close();
  }
  bool is_maximized() override { return maximized_; }
  void start_dragging() override {
    if (frame_ && !frame_->begin_move()) spdlog::debug("start_dragging without a held press");
  }
  void dialog_open(const Json& options, std::function<void(Json)> done) override {
    if (!window_) return done(nullptr);
    gtk::show_file_chooser(window_, gtk::chooser_options(options), std::move(done));
  }
  void dialog_message(const Json& options, std::function<void(bool)> done) override {
    if (!window_) return done(false);
    gtk::show_message_box(window_, gtk::message_options(options), std::move(done));
  }
  bool open_external(const std::string& target, std::string& error) override;

  // EventSink
  void deliver_event(const std::string& name, const std::string& payload_json) override {
    bridge_.deliver_event(name, payload_json);
  }

 private:
  void connect_window_signals();
  void connect_view_signals();
  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void window_configured(int width, int height);
  void window_state_changed(GdkWindowState state);
  void window_destroyed();
  gboolean window_delete_requested();
  void request_close();
  void observe_call(std::string_view command, const Payload& payload);
  gboolean view_input(GdkEvent* event);
  void hold(GdkEvent* event);
  void ask_page_for_keys();
  void page_keys_read(GAsyncResult* result);
  void release_held();
  friend gboolean close_when_keys_quiet(gpointer self);

  AppHandle app_;
  const shell::AppContext& context_;
  // Before the invoker, whose router answers the page's reports of them.
  std::shared_ptr<gtk::HeldEdits> unsaved_ = std::make_shared<gtk::HeldEdits>();
  shell::Invoker invoker_;
  gtk::PageBridge bridge_;
  gtk::WebEngine engine_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<gtk::WindowFrame> frame_;
  std::unique_ptr<gtk::FileDropWatch> drop_;
  std::unique_ptr<gtk::SmokeProbe> probe_;
  std::unique_ptr<gtk::StuckPageWatch> stuck_;
  std::unique_ptr<gtk::ForcedQuit> forced_;
  std::unique_ptr<gtk::TabsProbe> tabs_probe_;
  gtk::CloseGuard close_guard_;
  // Input held until the page has taken the keys typed before it, and whether a close request
  // waits for the same.
  gtk::KeyLedger keys_;
  std::deque<GdkEvent*> held_;
  bool close_waits_ = false;
  bool replaying_ = false;
  bool asking_ = false;
  guint ask_source_ = 0;
  guint signal_close_source_ = 0;
  gint64 last_key_us_ = 0;
  std::int64_t last_count_ = -1;
  gint64 last_progress_us_ = 0;
  GMainLoop* loop_ = nullptr;
  bool maximized_ = false;
  int width_ = 0, height_ = 0;
  int web_process_restarts_ = 0;
};

gboolean close_when_keys_quiet(gpointer self) {
  auto* host = static_cast<DesktopHost*>(self);
  if (host->window_) {
    // Whatever the display server has for us is read before the next look.
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(host->window_)));
    if (g_get_monotonic_time() - host->last_key_us_ < kKeyQuietUs) return G_SOURCE_CONTINUE;
    host->request_close();
  }
  host->signal_close_source_ = 0;
  return G_SOURCE_REMOVE;
}

void DesktopHost::build() {
  const auto& config = context_.config;
  engine_ = gtk::make_web_engine(context_);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine_.context, "settings",
                                       engine_.settings, "user-content-manager", engine_.content, nullptr));
  if (!view_) fatal("error while running Velto: the web view cannot be created");
  bridge_.install(engine_.content, view_);
  const char* allow[] = {"velto://localhost/*", nullptr};
  WebKitUserScript* counter = webkit_user_script_new(kKeyCountScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(engine_.content, counter);
  webkit_user_script_unref(counter);
  const char* pdf_viewer[] = {"webkit-pdfjs-viewer://pdfjs/*", nullptr};
  WebKitUserScript* pdf = webkit_user_script_new(kPdfViewerScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, pdf_viewer, nullptr);
  webkit_user_content_manager_add_script(engine_.content, pdf);
  webkit_user_script_unref(pdf);
  gtk::count_frame_keys(engine_.content, [this] {
    keys_.frame_took();
    last_progress_us_ = g_get_monotonic_time();
    // At once: the page's own count is read only every few milliseconds, behind the frame's work.
    if ((!held_.empty() || close_waits_) && keys_.caught_up()) release_held();
  });

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, std::string(config.window.title).c_str());
  // A screen smaller than the configured size would leave the title bar's buttons and the status
  // bar off-screen.
  gtk::WindowSize size =
      gtk::fit_to_work_area({config.window.width, config.window.height},
                            {config.window.min_width, config.window.min_height}, gtk::primary_work_area());
  gtk_window_set_default_size(window_, size.width, size.height);
  GdkGeometry hints{};
  hints.min_width = config.window.min_width;
  hints.min_height = config.window.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window_, config.window.decorations);
  gtk_window_set_resizable(window_, config.window.resizable);
  if (context_.default_icon_rgba.size() == 16 * 16 * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 16, 16,
                                               16 * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }

  frame_ = std::make_unique<gtk::WindowFrame>(window_, GTK_WIDGET(view_));
  drop_ = std::make_unique<gtk::FileDropWatch>(GTK_WIDGET(view_),
                                               [app = app_](Json payload) { app.emit("window:file-drop", payload); });
  probe_ = std::make_unique<gtk::SmokeProbe>(view_, window_);
  stuck_ = std::make_unique<gtk::StuckPageWatch>(view_, window_, [this] {
    unsaved_->page_stopped();
    webkit_web_view_terminate_web_process(view_);
  });
  forced_ = std::make_unique<gtk::ForcedQuit>(
      unsaved_, [this] { if (window_) gtk_widget_destroy(GTK_WIDGET(window_)); },
      [this] { return (close_waits_ || signal_close_source_) && stuck_ && stuck_->answered_within(1000 * 1000); });
  tabs_probe_ = std::make_unique<gtk::TabsProbe>(view_);
  bridge_.set_call_observer([this](std::string_view command, const Payload& payload) { observe_call(command, payload); });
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
  // Interrupted from the terminal or ended by the desktop session: close as the window manager's
  // close would (the page saves first), exit code 0. Keys typed just before the signal may still
  // be on their way through a busy display server: the close waits until none has come for a
  // moment, so they reach the view first. A second signal closes at once.
  auto close_on_signal = +[](gpointer self) -> gboolean {
    auto* host = static_cast<DesktopHost*>(self);
    // However the page and any dialog fare, the editor ends within the forced quit's deadlines.
    host->forced_->signal_received();
    host->close_guard_.signal_received();
    if (!host->window_) return G_SOURCE_CONTINUE;
    if (host->close_guard_.admits_close()) {
      host->request_close();
    } else if (!host->signal_close_source_) {
      host->signal_close_source_ =
          g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, 50, close_when_keys_quiet, host, nullptr);
    }
    return G_SOURCE_CONTINUE;
  };
  guint sigint = g_unix_signal_add(SIGINT, close_on_signal, this);
  guint sigterm = g_unix_signal_add(SIGTERM, close_on_signal, this);
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  g_source_remove(sigint);
  g_source_remove(sigterm);
}

void DesktopHost::connect_window_signals() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return static_cast<DesktopHost*>(self)->window_delete_requested();
                   }),
                   this);
  g_signal_connect(window_, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<DesktopHost*>(self)->window_destroyed(); }),
                   this);
  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer self) -> gboolean {
                     static_cast<DesktopHost*>(self)->window_configured(event->width, event->height);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                     static_cast<DesktopHost*>(self)->window_state_changed(event->new_window_state);
                     return FALSE;
                   }),
                   this);
  auto focus = +[](GtkWidget*, GdkEventFocus* event, gpointer self) -> gboolean {
    static_cast<DesktopHost*>(self)->app_.emit("window:focus-changed", Json(event->in != 0));
    return FALSE;
  };
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(focus), this);
}

void DesktopHost::connect_view_signals() {
  auto input = +[](GtkWidget*, GdkEvent* event, gpointer self) -> gboolean {
    return static_cast<DesktopHost*>(self)->view_input(event);
  };
  for (const char* signal :
       {"key-press-event", "key-release-event", "button-press-event", "button-release-event", "motion-notify-event"})
    g_signal_connect(view_, signal, G_CALLBACK(input), this);
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     return static_cast<DesktopHost*>(self)->decide_policy(decision, type);
                   }),
                   this);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     spdlog::warn("refused a request for a new window");
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* host = static_cast<DesktopHost*>(self);
                     if (event == WEBKIT_LOAD_STARTED) {
                       host->close_guard_.page_gone();
                       host->bridge_.page_loading();
                       notify_page_release(*host->app_.core(), "");
                       host->keys_.page_reloaded();
                       host->release_held();
                     }
                     if (event == WEBKIT_LOAD_COMMITTED) host->bridge_.page_committed();
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
                     auto* host = static_cast<DesktopHost*>(self);
                     host->close_guard_.page_gone();
                     notify_page_release(*host->app_.core(), "");
                     host->keys_.page_reloaded();
                     host->release_held();
                     const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED            ? "crashed"
                                       : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was stopped"
                                                                                        : "ran out of memory";
                     // A page that takes its process down at once would otherwise reload forever.
                     if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && ++host->web_process_restarts_ > 3) {
                       spdlog::error("the web process {} again; not reloading the page", why);
                       return;
                     }
                     spdlog::error("the web process {}; reloading the page", why);
                     webkit_web_view_load_uri(view, kAppUri);
                   }),
                   this);
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     // The editor's own copy and paste; nothing else is granted to the page.
                     const char* page = webkit_web_view_get_uri(view);
                     if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && page && gtk::is_app_uri(page))
                       webkit_permission_request_allow(request);
                     else
                       webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
}

gboolean DesktopHost::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    spdlog::warn("refused a request for a new window");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && gtk::admits_navigation(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      spdlog::warn("refused a navigation to {}", uri ? uri : "(nothing)");
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  if (webkit_response_policy_decision_is_main_frame_main_resource(response) && !(uri && gtk::is_app_uri(uri))) {
    spdlog::warn("refused to show {} in the window", uri ? uri : "(nothing)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Never a download: what the view cannot show is not loaded.
  if (!webkit_response_policy_decision_is_mime_type_supported(response))
    webkit_policy_decision_ignore(decision);
  else
    webkit_policy_decision_use(decision);
  return TRUE;
}

void DesktopHost::window_configured(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  app_.emit("window:resized", Json{{"width", width * scale}, {"height", height * scale}});
}

void DesktopHost::window_state_changed(GdkWindowState state) {
  maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  bool whole_screen = maximized_ || (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (frame_) frame_->set_resizable_edges(!whole_screen);
}

// TRUE keeps the window: the page is asked and closes it itself once its edits are saved. The
// question goes once the page has taken every key typed before it, so the save holds them.
gboolean DesktopHost::window_delete_requested() {
  if (close_guard_.admits_close()) return FALSE;
  if (held_.empty() && keys_.caught_up()) {
    app_.emit("window:close-requested", Json(nullptr));
  } else {
    close_waits_ = true;
    ask_page_for_keys();
  }
  return TRUE;
}

// The window manager's close as the host itself asks for it. Not through a delete event: while a
// modal dialog (the folder chooser) holds the grab, GTK drops the event and the close never comes.
void DesktopHost::request_close() {
  if (window_ && !window_delete_requested()) gtk_widget_destroy(GTK_WIDGET(window_));
}

// Keys pass at once and are counted; a click, or anything after a held one, waits while the page
// has not taken every key typed before it.
gboolean DesktopHost::view_input(GdkEvent* event) {
  if (replaying_) return FALSE;
  switch (event->type) {
    case GDK_KEY_PRESS:
      if (!keys_.typed(event->key.time, event->key.hardware_keycode)) return FALSE;
      last_key_us_ = g_get_monotonic_time();
      [[fallthrough]];
    case GDK_KEY_RELEASE:
    case GDK_MOTION_NOTIFY:
      if (held_.empty()) return FALSE;
      break;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      if (held_.empty() && keys_.caught_up()) return FALSE;
      break;
    default:
      return FALSE;
  }
  hold(event);
  return TRUE;
}

void DesktopHost::hold(GdkEvent* event) {
  held_.push_back(gdk_event_copy(event));
  ask_page_for_keys();
}

void DesktopHost::ask_page_for_keys() {
  if (asking_ || ask_source_ || !view_) return;
  asking_ = true;
  if (last_count_ < 0) last_progress_us_ = g_get_monotonic_time();
  webkit_web_view_evaluate_javascript(
      view_, "window.__VELTO_KEYS_TAKEN__|0", -1, nullptr, nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer self) { static_cast<DesktopHost*>(self)->page_keys_read(result); },
      this);
}

void DesktopHost::page_keys_read(GAsyncResult* result) {
  asking_ = false;
  if (!view_) return;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view_, result, &error);
  std::int64_t count = -1;
  if (value) {
    count = static_cast<std::int64_t>(jsc_value_to_double(value));
    g_object_unref(value);
  }
  g_clear_error(&error);
  gint64 now = g_get_monotonic_time();
  if (count >= 0) keys_.page_took(count);
  // Nothing waits any more: a frame's key let it go while the page was being asked.
  if (held_.empty() && !close_waits_) return;
  if (count != last_count_) {
    last_count_ = count;
    last_progress_us_ = now;
  } else if (now - last_progress_us_ > kKeyStallUs && !keys_.caught_up()) {
    spdlog::warn("the page did not take every key; letting the held input go");
    keys_.settle();
  }
  if (keys_.caught_up()) return release_held();
  ask_source_ = g_timeout_add(
      5,
      [](gpointer self) -> gboolean {
        auto* host = static_cast<DesktopHost*>(self);
        host->ask_source_ = 0;
        host->ask_page_for_keys();
        return G_SOURCE_REMOVE;
      },
      this);
}

void DesktopHost::release_held() {
  last_count_ = -1;
  if (ask_source_) g_source_remove(ask_source_);
  ask_source_ = 0;
  replaying_ = true;
  while (!held_.empty()) {
    GdkEvent* event = held_.front();
    held_.pop_front();
    if (view_) gtk_widget_event(GTK_WIDGET(view_), event);
    gdk_event_free(event);
  }
  replaying_ = false;
  if (!close_waits_ || !window_) return;
  close_waits_ = false;
  if (close_guard_.admits_close())
    request_close();
  else
    app_.emit("window:close-requested", Json(nullptr));
}

void DesktopHost::observe_call(std::string_view command, const Payload& payload) {
  bool listen = command == "plugin:event|listen", unlisten = command == "plugin:event|unlisten";
  if ((listen || unlisten) && payload.value.is_object()) {
    auto event = payload.value.find("event");
    if (event != payload.value.end() && *event == "window:close-requested") {
      if (listen)
        close_guard_.page_listens();
      else
        close_guard_.page_gone();
    }
  }
  probe_->observe(command, payload);
}

void DesktopHost::window_destroyed() {
  forced_->window_gone();
  stuck_.reset();
  tabs_probe_->view_gone();
  if (signal_close_source_) g_source_remove(signal_close_source_);
  signal_close_source_ = 0;
  // Held input goes with the view.
  close_waits_ = false;
  view_ = nullptr;
  release_held();
  set_event_sink(*app_.core(), nullptr);
  bridge_.page_gone();
  drop_.reset();
  window_ = nullptr;
  if (loop_) g_main_loop_quit(loop_);
}

bool DesktopHost::open_external(const std::string& target, std::string& error) {
  if (std::string refusal = shell::opener_refusal(target); !refusal.empty()) {
    error = std::move(refusal);
    return false;
  }
  GdkAppLaunchContext* launch =
      window_ ? gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window_))) : nullptr;
  GError* err = nullptr;
  gboolean ok =
      g_app_info_launch_default_for_uri(target.c_str(), launch ? G_APP_LAUNCH_CONTEXT(launch) : nullptr, &err);
  if (launch) g_object_unref(launch);
  if (!ok) {
    error = err ? err->message : "no program opens this address";
    spdlog::warn("cannot open {}: {}", target, error);
    g_clear_error(&err);
    return false;
  }
  return true;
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
