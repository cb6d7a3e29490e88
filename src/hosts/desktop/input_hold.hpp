#pragma once
// Input the view receives, held while the page has not taken every key typed before it: keys pass
// at once and are counted; a click, or anything after a held event, waits, and is replayed in its
// order once the page's count of the keys it took catches up (see KeyLedger).
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "held_edits.hpp"
#include "key_ledger.hpp"

typedef union _GdkEvent GdkEvent;
typedef struct _GdkEventKey GdkEventKey;

namespace velto::gtk {

// A press as the held edits can apply it to a text the page has not taken it into.
TypedKey typed_key(const GdkEventKey& key);

class InputHold {
 public:
  // Asks the page how many key presses it has taken; the answer comes later, -1 when it failed.
  using CountReader = std::function<void(std::function<void(std::int64_t)> answer)>;
  // Hands a held event to the view again.
  using Replay = std::function<void(GdkEvent* event)>;

  InputHold(CountReader read_count, Replay replay);
  ~InputHold();
  InputHold(const InputHold&) = delete;
  InputHold& operator=(const InputHold&) = delete;

  // An input event of the view; true when it is held (the view must not see it now).
  bool take(GdkEvent* event);
  // Nothing is held and the page has every key: a close may be asked at once.
  bool settled() const { return held_.empty() && keys_.caught_up(); }
  // A close waits for the keys typed before it: the page is asked until it has them all, then
  // the release goes as if input had been held.
  void wait_for_keys();
  // Runs `then` once the page has taken every key typed before now: at once when it has, else
  // with the next release (a reload or a lost view releases too).
  void after_keys(std::function<void()> then);
  // A frame of the page (a preview, the PDF viewer) took a key press, which the page's own
  // count never sees; what waits goes at once when that was the last one.
  void frame_took();
  // The page was replaced (reloaded, its process gone): it counts from zero; what was held goes.
  void page_reloaded();
  // The view is gone: held input is dropped, the page is no longer asked.
  void view_gone();
  // Called after each release, when what was held has gone to the view.
  void set_released(std::function<void()> released) { released_ = std::move(released); }
  // Sees each new key press that reaches the view, with the count of presses so far.
  void set_typed(std::function<void(std::int64_t ordinal, GdkEvent* event)> typed) { typed_ = std::move(typed); }
  // Told when the presses the page's count does not see change (see KeyLedger::uncounted).
  void set_uncounted_changed(std::function<void(std::int64_t)> changed) { uncounted_changed_ = std::move(changed); }
  // The page was asked for its count of keys more than `us` ago and has not answered.
  bool unanswered_for(std::int64_t us) const;
  // When the last key press reached the view (monotonic µs), 0 for none.
  std::int64_t last_key_us() const { return last_key_us_; }

 private:
  void hold(GdkEvent* event);
  void ask_page();
  void count_read(std::int64_t count);
  // Held input, or a close, waits for the page's keys.
  bool waiting() const { return !held_.empty() || close_waits_ || !after_keys_.empty(); }
  void release();

  CountReader read_count_;
  Replay replay_;
  std::function<void()> released_;
  std::function<void(std::int64_t, GdkEvent*)> typed_;
  std::function<void(std::int64_t)> uncounted_changed_;
  void tell_uncounted() {
    if (uncounted_changed_) uncounted_changed_(keys_.uncounted());
  }
  KeyLedger keys_;
  std::deque<GdkEvent*> held_;
  std::vector<std::function<void()>> after_keys_;
  bool close_waits_ = false;
  bool view_present_ = true;
  bool replaying_ = false;
  bool asking_ = false;
  unsigned ask_source_ = 0;
  std::int64_t last_key_us_ = 0;
  std::int64_t asked_us_ = 0;
  std::int64_t last_count_ = -1;
  std::int64_t last_progress_us_ = 0;
};

}  // namespace velto::gtk
