#pragma once
// Two ways out of a page that stopped answering (a previewed file's script that never ends runs
// on the page's own thread): the user is offered to stop and reload it, and a signal's close
// that the page does not finish in time ends the editor anyway, after what the page holds
// unsaved is written.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "held_edits.hpp"
#include "page_memory.hpp"

typedef struct _GCancellable GCancellable;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace velto::gtk {

// How long a signal's close may take before the window goes without the page, and before the
// process ends whatever it is waiting for; both count from the signal, or from the last moment
// the page was still busy with the input typed before it, but never past the latest: the held
// edits hold every key the window took, so a page that keeps busy (keys that keep coming, a save
// that never ends) holds nothing back, and the editor is gone within 2 s of the signal.
inline constexpr long long kSignalCloseUs = 1000 * 1000;
inline constexpr long long kSignalExitUs = 1500 * 1000;
inline constexpr long long kSignalLatestCloseUs = 1400 * 1000;
inline constexpr long long kSignalLatestExitUs = 1800 * 1000;
inline constexpr long long kSignalEndUs = 300 * 1000;
// How often the page is asked for a trivial answer, and how long it may take before it counts
// as stuck (the engine's own responsiveness flag only changes when input waits on the page).
inline constexpr unsigned kBeatMs = 1000;
inline constexpr long long kStuckUs = 4000 * 1000;
// After "Wait" the offer comes back only once the page has been quiet this much longer, twice
// as long after each further "Wait", up to the last; a page that answers starts again from the first.
inline constexpr long long kFirstPatienceUs = 8 * 1000 * 1000;
inline constexpr long long kLongestPatienceUs = 120 * 1000 * 1000;

// The offer's words in the interface language ("zh-CN", else English): what the host knows, the
// seconds without an answer, and the previewed file in front whose script may be the cause.
struct StuckOfferText {
  std::string title, headline, detail, wait, stop;
};
StuckOfferText stuck_offer_text(const std::string& language, long long seconds,
                                const std::optional<std::string>& script_file);

// The page's process ended `times` times within a minute: asks whether to load it once more
// (the default) or to close the window, which writes what the page held unsaved.
StuckOfferText reload_offer_text(const std::string& language, int times);
void offer_reload(GtkWindow* window, const std::string& language, int times, std::function<void(bool reload)> done);

// The shell's own dialogs the page asked for (message boxes, file and folder choosers) that are
// up: the page waits for the user's answer there, so its silence then is not counted, and the
// deadline starts afresh when the last one closes.
struct OpenDialogs {
  int open = 0;
  long long last_closed_us = 0;
  void opened() { ++open; }
  void closed(long long now_us) {
    if (open > 0) --open;
    last_closed_us = now_us;
  }
};

// Whether a question asked at `asked_us` and not answered by `now_us` counts as stuck.
bool page_overdue(long long asked_us, const OpenDialogs& dialogs, long long now_us);

class StuckPageWatch {
 public:
  // `stop` ends the page's web process; the view's termination handler reloads it. `memory`
  // gives the offer its language and the front tab, and hears when the page sticks and answers.
  StuckPageWatch(WebKitWebView* view, GtkWindow* window, PageMemory& memory, std::function<void()> stop);
  ~StuckPageWatch();
  StuckPageWatch(const StuckPageWatch&) = delete;
  StuckPageWatch& operator=(const StuckPageWatch&) = delete;

  // The page answered a question asked within the last `us` microseconds.
  bool answered_within(long long us) const;

  // Wraps a dialog's answer: the dialog counts as open until the answer is given.
  template <typename Answer>
  std::function<void(Answer)> while_open(std::function<void(Answer)> done) {
    dialogs_->opened();
    return [dialogs = dialogs_, done = std::move(done)](Answer answer) {
      dialogs->closed(monotonic_us());
      done(std::move(answer));
    };
  }

 private:
  void beat();
  void answered();
  void offer_stop();
  void word_offer();
  void close_offer();
  void waited();
  static long long monotonic_us();

  WebKitWebView* view_;
  GtkWindow* window_;
  PageMemory& memory_;
  std::function<void()> stop_;
  GtkWidget* offer_ = nullptr;
  GCancellable* cancel_ = nullptr;
  unsigned beat_source_ = 0;
  bool asking_ = false;
  // Only a page that has finished loading counts as stuck: the first load of a busy machine's
  // page takes longer than the wait.
  bool loaded_ = false;
  long long asked_us_ = 0;
  long long answered_us_ = 0;
  // No offer before this moment (after a "Wait"), and the quiet the next "Wait" asks for.
  long long no_offer_before_us_ = 0;
  long long patience_us_ = kFirstPatienceUs;
  // Shared with the answers of dialogs that may outlive the watch.
  std::shared_ptr<OpenDialogs> dialogs_ = std::make_shared<OpenDialogs>();
  bool said_behind_dialog_ = false;
};

class ForcedQuit {
 public:
  // `end_window` destroys the window without asking the page; `page_busy` is true while the page
  // still answers and takes the input typed before the signal, which the close waits for.
  ForcedQuit(std::shared_ptr<HeldEdits> held, std::function<void()> end_window, std::function<bool()> page_busy);
  ~ForcedQuit();
  ForcedQuit(const ForcedQuit&) = delete;
  ForcedQuit& operator=(const ForcedQuit&) = delete;

  // The first signal starts both deadlines; a second writes what is held and ends the process now.
  void signal_received();
  // The window went after a signal: what is left is the program's own end, which gets a moment.
  void window_gone();
  // A signal's close is under way: a page lost now is not loaded again.
  bool signalled() const { return signals_ > 0; }
  // After a signal, the page's process ended: the window goes at the next look, not from within
  // the view's own report (which the view still runs when the window and it are gone).
  void page_lost();

 private:
  void tick();
  void end_without_page(const char* why);

  std::shared_ptr<HeldEdits> held_;
  std::function<void()> end_window_;
  std::function<bool()> page_busy_;
  int signals_ = 0;
  bool page_lost_ = false;
  unsigned tick_source_ = 0;
  long long signal_us_ = 0;
  long long close_at_us_ = 0;
  // Read by the thread that ends the process.
  std::shared_ptr<std::atomic<long long>> exit_at_us_ = std::make_shared<std::atomic<long long>>(0);
};

}  // namespace velto::gtk
