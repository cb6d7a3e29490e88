#include "stuck_page.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velto::gtk {
namespace {

// Set once the process has begun to end by itself: what it tears down is not to be touched.
std::atomic<bool> exiting{false};

[[noreturn]] void end_now(HeldEdits& held) {
  held.write_all();
  spdlog::default_logger()->flush();
  std::fflush(nullptr);
  // Nothing that waits (a dialog's own loop, a thread being joined) may hold the end back.
  ::_exit(0);
}

}  // namespace

StuckPageWatch::StuckPageWatch(WebKitWebView* view, GtkWindow* window, std::function<void()> stop)
    : view_(view), window_(window), stop_(std::move(stop)), cancel_(g_cancellable_new()) {
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* watch = static_cast<StuckPageWatch*>(self);
                     if (event == WEBKIT_LOAD_STARTED) watch->loaded_ = false;
                     if (event == WEBKIT_LOAD_FINISHED) {
                       watch->loaded_ = true;
                       watch->asked_us_ = g_get_monotonic_time();
                     }
                   }),
                   this);
  beat_source_ = g_timeout_add(kBeatMs, +[](gpointer self) -> gboolean {
    static_cast<StuckPageWatch*>(self)->beat();
    return G_SOURCE_CONTINUE;
  }, this);
}

StuckPageWatch::~StuckPageWatch() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (beat_source_) g_source_remove(beat_source_);
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  close_offer();
}

void StuckPageWatch::beat() {
  if (asking_) {
    if (loaded_ && g_get_monotonic_time() - asked_us_ > kStuckUs && !offer_) {
      spdlog::warn("the page does not answer");
      offer_stop();
    }
    return;
  }
  asking_ = true;
  asked_us_ = g_get_monotonic_time();
  webkit_web_view_evaluate_javascript(
      view_, "0", -1, nullptr, nullptr, cancel_,
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        // Any answer (an error too: the page was replaced) means the page's thread runs again.
        if (!cancelled) static_cast<StuckPageWatch*>(self)->answered();
      },
      this);
}

bool StuckPageWatch::answered_within(long long us) const {
  return answered_us_ && g_get_monotonic_time() - answered_us_ < us;
}

void StuckPageWatch::answered() {
  asking_ = false;
  answered_us_ = g_get_monotonic_time();
  if (!offer_) return;
  spdlog::info("the page answers again");
  close_offer();
}

void StuckPageWatch::offer_stop() {
  if (offer_ || !window_) return;
  offer_ = gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT),
                                  GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", "The editor's page is not responding");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(offer_), "%s",
      "A script in a previewed file may never end. Stop the page and load it again? Unsaved edits are kept "
      "and come back unsaved; previews then wait until you show them.");
  gtk_window_set_title(GTK_WINDOW(offer_), "Velto: page not responding");
  gtk_dialog_add_button(GTK_DIALOG(offer_), "_Wait", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(offer_), "_Stop and reload", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(offer_), GTK_RESPONSE_OK);
  g_signal_connect(offer_, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer self) {
                     auto* watch = static_cast<StuckPageWatch*>(self);
                     watch->close_offer();
                     // The page may have come back meanwhile: then it keeps running.
                     if (response == GTK_RESPONSE_OK && watch->asking_) {
                       spdlog::warn("stopping the page that does not answer");
                       watch->stop_();
                     }
                   }),
                   this);
  g_signal_connect(offer_, "destroy", G_CALLBACK(+[](GtkWidget* dialog, gpointer self) {
                     auto* watch = static_cast<StuckPageWatch*>(self);
                     if (watch->offer_ == dialog) watch->offer_ = nullptr;
                   }),
                   this);
  gtk_widget_show(offer_);
}

void StuckPageWatch::close_offer() {
  if (!offer_) return;
  GtkWidget* offer = offer_;
  offer_ = nullptr;
  gtk_widget_destroy(offer);
}

ForcedQuit::ForcedQuit(std::shared_ptr<HeldEdits> held, std::function<void()> end_window,
                       std::function<bool()> page_busy)
    : held_(std::move(held)), end_window_(std::move(end_window)), page_busy_(std::move(page_busy)) {}

ForcedQuit::~ForcedQuit() {
  if (tick_source_) g_source_remove(tick_source_);
}

void ForcedQuit::signal_received() {
  if (++signals_ > 1) {
    spdlog::warn("a second signal: ending at once");
    end_now(*held_);
  }
  signal_us_ = g_get_monotonic_time();
  close_at_us_ = signal_us_ + kSignalCloseUs;
  exit_at_us_->store(signal_us_ + kSignalExitUs);
  tick_source_ = g_timeout_add(50, +[](gpointer self) -> gboolean {
    static_cast<ForcedQuit*>(self)->tick();
    return G_SOURCE_CONTINUE;
  }, this);
  std::atexit([] { exiting = true; });
  // Off the event loop, which a dialog or the end of the program itself may hold.
  std::thread([held = held_, exit_at = exit_at_us_] {
    while (g_get_monotonic_time() < exit_at->load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (exiting) ::_exit(0);
    spdlog::warn("the editor did not end in time after the signal; ending it now");
    end_now(*held);
  }).detach();
}

void ForcedQuit::window_gone() {
  if (!signals_) return;
  if (tick_source_) g_source_remove(tick_source_);
  tick_source_ = 0;
  long long end = g_get_monotonic_time() + kSignalEndUs;
  if (end < exit_at_us_->load()) exit_at_us_->store(end);
}

void ForcedQuit::tick() {
  long long now = g_get_monotonic_time();
  if (now - signal_us_ < kSignalLongestUs && page_busy_()) {
    close_at_us_ = now + kSignalCloseUs;
    exit_at_us_->store(now + kSignalExitUs);
    return;
  }
  if (now < close_at_us_) return;
  g_source_remove(tick_source_);
  tick_source_ = 0;
  spdlog::warn("the page did not close the window in time; closing it without the page");
  held_->write_all();
  end_window_();
}

}  // namespace velto::gtk
