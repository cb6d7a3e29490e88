/*
 * Keeps time on a web page that may stop answering, in two ways. StuckPageWatch puts a trivial
 * script to the page, one question at a time; silence past the limit brings up a dialog, and an
 * answer withdraws it and resets the waiting times. ForcedQuit starts at the first signal: a tick
 * on the event loop closes the window once its deadline passes, while a detached thread ends the
 * process at a later one. Both sides share that later time through an atomic, and exit_lock with
 * exiting keeps the thread from working alongside the program's own end.
 */
#include "stuck_page.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace velto::gtk {
namespace {

// Set once the process has begun to end by itself: what it tears down (the logger, the held
// edits' own statics) is not to be touched. The end's thread holds the lock while it writes, so
// the program's end waits for it rather than tearing down under it.
std::mutex exit_lock;
bool exiting = false;

// Runs as an atexit handler. If a forced end already holds the lock, this blocks until that end's
// _exit takes the process down, so no teardown starts under its writes.
void begin_exit() {
  std::lock_guard lock(exit_lock);
  exiting = true;
}

// Callers hold exit_lock and have found exiting false; the lock is never released, since _exit
// does not return.
[[noreturn]] void end_now(HeldEdits& held) {
  held.write_all();
  // _exit runs neither atexit handlers nor the stdio flush, so the log and the open streams are
  // flushed by hand.
  spdlog::default_logger()->flush();
  std::fflush(nullptr);
  // Nothing that waits (a dialog's own loop, a thread being joined) may hold the end back.
  ::_exit(0);
}

}  // namespace

StuckOfferText stuck_offer_text(const std::string& language, long long seconds,
                                const std::optional<std::string>& script_file) {
  std::string n = std::to_string(seconds);
  // Only the last path component is shown: /home/a/demo.html becomes demo.html.
  std::string name = script_file ? std::filesystem::path(*script_file).filename().string() : std::string();
  if (language == "zh-CN") {
    std::string cause =
        script_file ? "正在预览的文件“" + name + "”中的脚本可能是原因。" : "它可能只是在忙，例如在处理一个很大的文件。";
    return {"Velto：页面没有响应", "编辑器页面已经 " + n + " 秒没有响应",
            cause +
                "可以继续等待，或者停止页面并重新加载：未保存的编辑会保留，回来时仍未保存；"
                "预览会等到你打开时再显示。",
            "等待(_W)", "停止并重新加载(_S)"};
  }
  std::string cause = script_file ? "The script of the previewed file “" + name + "” may be the cause. "
                                  : "It may only be busy, with a very large file for example. ";
  return {"Velto: page not responding", "The editor's page has not answered for " + n + " seconds",
          cause +
              "Wait for it, or stop the page and load it again: unsaved edits are kept and come back "
              "unsaved; previews then wait until you show them.",
          "_Wait", "_Stop and reload"};
}

// The wait counts from the later of the question and the last dialog's closing. Asked at 10 s with
// a dialog closed at 13 s, the page is overdue only after 17 s, not after 14 s.
bool page_overdue(long long asked_us, const OpenDialogs& dialogs, long long now_us) {
  return dialogs.open == 0 && now_us - std::max(asked_us, dialogs.last_closed_us) > kStuckUs;
}

// Borrows StuckOfferText for other buttons: here the wait field holds the label that closes the
// window, and stop the one that loads the page again.
StuckOfferText reload_offer_text(const std::string& language, int times) {
  std::string n = std::to_string(times);
  if (language == "zh-CN")
    return {"Velto：页面反复结束", "编辑器页面在一分钟内已经结束了 " + n + " 次",
            "要再加载一次吗？预览会等到你打开时再显示。关闭窗口会先写入未保存的编辑。", "关闭窗口(_C)", "重新加载(_R)"};
  return {"Velto: the page keeps ending", "The editor's page has ended " + n + " times within a minute",
          "Load it once more? Previews then wait until you show them. Closing the window writes the unsaved "
          "edits first.",
          "_Close the window", "_Load again"};
}

void offer_reload(GtkWindow* window, const std::string& language, int times, std::function<void(bool reload)> done) {
  // With no window to ask in, the answer is given at once, before this function returns, and it is
  // not to reload.
  if (!window) return done(false);
  auto text = reload_offer_text(language, times);
  GtkWidget* dialog = gtk_message_dialog_new(window, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", text.headline.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), text.wait.c_str(), GTK_RESPONSE_CLOSE);
  GtkWidget* again = gtk_dialog_add_button(GTK_DIALOG(dialog), text.stop.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The dialog outlives this call, so the callback moves to the heap; the signal closure owns it
  // and deletes it when the closure itself goes.
  auto* callback = new std::function<void(bool)>(std::move(done));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
        // A copy of its own, so that the call after the destroy does not depend on the one the
        // closure owns.
        auto answer = *static_cast<std::function<void(bool)>*>(data);
        gtk_widget_destroy(GTK_WIDGET(box));
        // Closed some other way (Escape): the window is not left blank.
        answer(response != GTK_RESPONSE_CLOSE);
      }),
      callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
  gtk_widget_grab_focus(again);
}

StuckPageWatch::StuckPageWatch(WebKitWebView* view, GtkWindow* window, PageMemory& memory, std::function<void()> stop)
    : view_(view), window_(window), memory_(memory), stop_(std::move(stop)), cancel_(g_cancellable_new()) {
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* watch = static_cast<StuckPageWatch*>(self);
                     if (event == WEBKIT_LOAD_STARTED) watch->loaded_ = false;
                     if (event == WEBKIT_LOAD_FINISHED) {
                       watch->loaded_ = true;
                       // A question may have been put while the page was loading. Its time is
                       // restarted here: asked at 2 s with the load finished at 9 s, it is overdue
                       // after 13 s, not after 6 s.
                       watch->asked_us_ = g_get_monotonic_time();
                     }
                   }),
                   this);
  beat_source_ = g_timeout_add(
      kBeatMs,
      +[](gpointer self) -> gboolean {
        static_cast<StuckPageWatch*>(self)->beat();
        return G_SOURCE_CONTINUE;
      },
      this);
}

StuckPageWatch::~StuckPageWatch() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (beat_source_) g_source_remove(beat_source_);
  // A pending question still reports back after this object is gone, but as cancelled, and its
  // callback then leaves self alone.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  close_offer();
}

// Each beat either puts a new question or, while one is unanswered, judges how long it has been
// out. Questions never pile up, so asked_us_ marks the start of the whole silence.
void StuckPageWatch::beat() {
  if (asking_) {
    long long now = g_get_monotonic_time();
    if (!loaded_ || now - asked_us_ <= kStuckUs) return;
    // The silence is already past the limit here, so this holds it back only for a dialog that is
    // open or closed too recently. The log line is written once per silence; answered() arms it
    // again.
    if (!page_overdue(asked_us_, *dialogs_, now)) {
      if (dialogs_->open > 0 && !said_behind_dialog_) {
        said_behind_dialog_ = true;
        spdlog::info("the page does not answer while a dialog is open; the watch waits until it closes");
      }
      return;
    }
    // no_offer_before_us_ is 0 until the user chooses to wait, so the first offer comes as soon as
    // the page is overdue.
    if (!offer_ && now >= no_offer_before_us_) {
      spdlog::warn("the page does not answer");
      memory_.page_stuck();
      offer_stop();
    } else if (offer_) {
      word_offer();
    }
    return;
  }
  // Set before the call, and cleared only by answered().
  asking_ = true;
  asked_us_ = g_get_monotonic_time();
  webkit_web_view_evaluate_javascript(
      view_, "0", -1, nullptr, nullptr, cancel_,
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        // A cancelled call comes from the destructor, so self may no longer exist; this is checked
        // before self is used.
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        // Any answer (an error too: the page was replaced) means the page's thread runs again.
        if (!cancelled) static_cast<StuckPageWatch*>(self)->answered();
      },
      this);
}

bool StuckPageWatch::answered_within(long long us) const {
  // Zero means the page has not answered yet, which counts as no.
  return answered_us_ && g_get_monotonic_time() - answered_us_ < us;
}

long long StuckPageWatch::monotonic_us() { return g_get_monotonic_time(); }

// Ends a silence and forgets what it built up: the next one starts with the shortest patience and
// no ban on offers.
void StuckPageWatch::answered() {
  asking_ = false;
  said_behind_dialog_ = false;
  answered_us_ = g_get_monotonic_time();
  no_offer_before_us_ = 0;
  patience_us_ = kFirstPatienceUs;
  memory_.page_answers();
  if (!offer_) return;
  spdlog::info("the page answers again");
  close_offer();
}

// Enter at the moment the offer appears (typing meant for the editor) waits: it loses nothing.
void StuckPageWatch::offer_stop() {
  if (offer_ || !window_) return;
  // Whole seconds, rounded down: 4.6 s of silence reads as 4.
  auto text = stuck_offer_text(memory_.language(), (g_get_monotonic_time() - asked_us_) / 1000000,
                               memory_.script_preview_in_front());
  offer_ = gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT),
                                  GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", text.headline.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(offer_), "%s", text.detail.c_str());
  gtk_window_set_title(GTK_WINDOW(offer_), text.title.c_str());
  GtkWidget* wait = gtk_dialog_add_button(GTK_DIALOG(offer_), text.wait.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(offer_), text.stop.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(offer_), GTK_RESPONSE_CANCEL);
  g_signal_connect(offer_, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer self) {
                     auto* watch = static_cast<StuckPageWatch*>(self);
                     // Closed first, so offer_ is already empty when stop_ or waited() runs.
                     watch->close_offer();
                     // The page may have come back meanwhile: then it keeps running.
                     if (response == GTK_RESPONSE_OK && watch->asking_) {
                       spdlog::warn("stopping the page that does not answer");
                       watch->stop_();
                     } else if (response != GTK_RESPONSE_OK) {
                       watch->waited();
                     }
                   }),
                   this);
  // Covers a dialog that goes with its parent window, which would leave offer_ dangling. The
  // comparison leaves offer_ alone when it no longer refers to this dialog.
  g_signal_connect(offer_, "destroy", G_CALLBACK(+[](GtkWidget* dialog, gpointer self) {
                     auto* watch = static_cast<StuckPageWatch*>(self);
                     if (watch->offer_ == dialog) watch->offer_ = nullptr;
                   }),
                   this);
  gtk_widget_show(offer_);
  gtk_widget_grab_focus(wait);
}

// The seconds in the headline go on counting while the offer is shown.
void StuckPageWatch::word_offer() {
  auto text = stuck_offer_text(memory_.language(), (g_get_monotonic_time() - asked_us_) / 1000000,
                               memory_.script_preview_in_front());
  // Only the headline is replaced; the detail keeps the wording, and the file name, from when the
  // offer appeared.
  g_object_set(offer_, "text", text.headline.c_str(), nullptr);
}

// Successive waits in one silence last 8, 16, 32, 64 and then 120 s, as the doubled 128 is capped.
void StuckPageWatch::waited() {
  spdlog::info("waiting for the page that does not answer");
  no_offer_before_us_ = g_get_monotonic_time() + patience_us_;
  patience_us_ = std::min(patience_us_ * 2, kLongestPatienceUs);
}

void StuckPageWatch::close_offer() {
  if (!offer_) return;
  // Destroying emits "destroy" at once, so offer_ is cleared beforehand and that handler finds
  // nothing to do.
  GtkWidget* offer = offer_;
  offer_ = nullptr;
  gtk_widget_destroy(offer);
}

ForcedQuit::ForcedQuit(std::shared_ptr<HeldEdits> held, std::function<void()> end_window,
                       std::function<bool()> page_busy)
    : held_(std::move(held)), end_window_(std::move(end_window)), page_busy_(std::move(page_busy)) {}

// Only the tick uses this object. The threads hold their own shares of the held edits and the exit
// time, so the process deadline stands after this is gone.
ForcedQuit::~ForcedQuit() {
  if (tick_source_) g_source_remove(tick_source_);
}

// Takes a lock, allocates and starts threads, so it must be called as ordinary code from the event
// loop, not from within a raw signal handler.
void ForcedQuit::signal_received() {
  if (++signals_ > 1) {
    spdlog::warn("a second signal: ending at once");
    // If the deadline's thread is already writing, this waits here until that thread ends the
    // process.
    std::lock_guard lock(exit_lock);
    if (exiting) ::_exit(0);
    end_now(*held_);
  }
  signal_us_ = g_get_monotonic_time();
  close_at_us_ = signal_us_ + kSignalCloseUs;
  // The thread below reads this afresh every 20 ms, because tick() may move it later and
  // window_gone() earlier.
  exit_at_us_->store(signal_us_ + kSignalExitUs);
  tick_source_ = g_timeout_add(
      50,
      +[](gpointer self) -> gboolean {
        static_cast<ForcedQuit*>(self)->tick();
        return G_SOURCE_CONTINUE;
      },
      this);
  // Exit handlers run in reverse order of registration, so registering this late puts it ahead of
  // the destructors of statics built before the signal.
  std::atexit(begin_exit);
  // The held texts go to disk beside their files now, while the page may still save them itself:
  // an end that writes them for it then has only to move them into place.
  std::thread([held = held_] { held->prepare_writes(); }).detach();
  // Off the event loop, which a dialog or the end of the program itself may hold.
  std::thread([held = held_, exit_at = exit_at_us_, signal_us = signal_us_] {
    while (g_get_monotonic_time() < exit_at->load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(exit_lock);
    // The program's own end has begun but has not finished in time; it is cut off without touching
    // what it may have torn down.
    if (exiting) ::_exit(0);
    spdlog::warn("the editor did not end in time after the signal; ending it now, {} ms after it",
                 (g_get_monotonic_time() - signal_us) / 1000);
    end_now(*held);
  }).detach();
}

void ForcedQuit::window_gone() {
  if (!signals_) return;
  if (tick_source_) g_source_remove(tick_source_);
  tick_source_ = 0;
  long long now = g_get_monotonic_time();
  spdlog::info("the window closed {} ms after the signal", (now - signal_us_) / 1000);
  // The deadline is only ever brought forward here. A window gone 600 ms after the signal moves
  // the end from 1500 to 900 ms; one gone at 1400 ms would give 1700, so 1500 stays.
  long long end = now + kSignalEndUs;
  if (end < exit_at_us_->load()) exit_at_us_->store(end);
}

void ForcedQuit::page_lost() {
  if (signals_) page_lost_ = true;
}

// While the page is busy both deadlines slide along with it, up to their caps. Busy at 200 ms,
// they become 1200 and 1700 ms after the signal; busy at 700 ms, they stop at 1400 and 1800.
void ForcedQuit::tick() {
  long long now = g_get_monotonic_time();
  if (page_lost_) return end_without_page("its web process ended");
  bool busy = page_busy_();
  if (busy) {
    close_at_us_ = std::min(now + kSignalCloseUs, signal_us_ + kSignalLatestCloseUs);
    exit_at_us_->store(std::min(now + kSignalExitUs, signal_us_ + kSignalLatestExitUs));
  }
  if (now < close_at_us_) return;
  end_without_page(busy ? "it was still busy at the latest moment" : "it did not close the window in time");
}

void ForcedQuit::end_without_page(const char* why) {
  if (!signals_) return;
  if (tick_source_) g_source_remove(tick_source_);
  // Cleared before end_window_ runs, so neither window_gone() nor the destructor removes the
  // source a second time.
  tick_source_ = 0;
  spdlog::warn("closing the window without the page ({}), {} ms after the signal", why,
               (g_get_monotonic_time() - signal_us_) / 1000);
  // Written before the window goes, since the page gets no further chance to save.
  held_->write_all();
  end_window_();
}

}  // namespace velto::gtk
