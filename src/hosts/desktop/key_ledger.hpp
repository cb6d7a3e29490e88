#pragma once
// Key presses handed to the web view against those the page has taken. The engine sends the page
// one key at a time but a click beside them, so under load a click, or a close request, can
// overtake keys still queued and move the focus before they land. The host holds such a click or
// close until the page has taken every key typed before it.
#include <array>
#include <cstdint>

namespace velto::gtk {

class KeyLedger {
 public:
  // A press that reached the view; false for the engine handing back a press the page left
  // unhandled (the same event again: same time and key), which is no new key.
  bool typed(std::uint32_t time, std::uint16_t keycode);
  // The page's count of the presses it received, as last read.
  void page_took(std::int64_t count) { page_ = count; }
  // A press taken inside a frame of the page (a preview, the PDF viewer), which the page's own
  // count never sees.
  void frame_took() { ++frames_; }
  bool caught_up() const { return page_ + frames_ + offset_ >= typed_; }
  // The page took no more presses for a while and still lags: presses it never saw (an input
  // method kept them). Counting goes on from here.
  void settle() { offset_ = typed_ - page_ - frames_; }
  // Presses that reached the view so far.
  std::int64_t typed() const { return typed_; }
  // Presses the page's count never sees (a frame's, an input method's): its count of n stands
  // for the n + uncounted() presses typed first.
  std::int64_t uncounted() const { return frames_ + offset_; }
  // A new document counts from zero.
  void page_reloaded();

 private:
  struct Press {
    std::uint32_t time = 0;
    std::uint16_t keycode = 0;
  };
  std::int64_t typed_ = 0, page_ = 0, frames_ = 0, offset_ = 0;
  std::array<Press, 32> recent_{};
  std::size_t next_ = 0;
};

}  // namespace velto::gtk
