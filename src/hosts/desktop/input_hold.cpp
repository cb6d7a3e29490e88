#include "input_hold.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

namespace velto::gtk {
namespace {

// How long the page may take no key while it still lags before the held input goes anyway.
constexpr gint64 kKeyStallUs = 500 * 1000;
// How often the page is asked again while it lags.
constexpr guint kAskAgainMs = 5;

}  // namespace

InputHold::InputHold(CountReader read_count, Replay replay)
    : read_count_(std::move(read_count)), replay_(std::move(replay)) {}

InputHold::~InputHold() {
  if (ask_source_) g_source_remove(ask_source_);
  for (GdkEvent* event : held_) gdk_event_free(event);
}

bool InputHold::take(GdkEvent* event) {
  if (replaying_) return false;
  switch (event->type) {
    case GDK_KEY_PRESS:
      if (!keys_.typed(event->key.time, event->key.hardware_keycode)) return false;
      last_key_us_ = g_get_monotonic_time();
      [[fallthrough]];
    case GDK_KEY_RELEASE:
    case GDK_MOTION_NOTIFY:
      if (held_.empty()) return false;
      break;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      if (settled()) return false;
      break;
    default:
      return false;
  }
  hold(event);
  return true;
}

void InputHold::hold(GdkEvent* event) {
  held_.push_back(gdk_event_copy(event));
  ask_page();
}

void InputHold::wait_for_keys() {
  close_waits_ = true;
  ask_page();
}

void InputHold::after_keys(std::function<void()> then) {
  if (settled() && !waiting()) return then();
  after_keys_.push_back(std::move(then));
  ask_page();
}

void InputHold::frame_took() {
  keys_.frame_took();
  last_progress_us_ = g_get_monotonic_time();
  // At once: the page's own count is read only every few milliseconds, behind the frame's work.
  if (waiting() && keys_.caught_up()) release();
}

void InputHold::ask_page() {
  if (asking_ || ask_source_ || !view_present_) return;
  asking_ = true;
  if (last_count_ < 0) last_progress_us_ = g_get_monotonic_time();
  read_count_([this](std::int64_t count) { count_read(count); });
}

void InputHold::count_read(std::int64_t count) {
  asking_ = false;
  if (!view_present_) return;
  gint64 now = g_get_monotonic_time();
  if (count >= 0) keys_.page_took(count);
  // Nothing waits any more: a frame's key let it go while the page was being asked.
  if (!waiting()) return;
  if (count != last_count_) {
    last_count_ = count;
    last_progress_us_ = now;
  } else if (now - last_progress_us_ > kKeyStallUs && !keys_.caught_up()) {
    spdlog::warn("the page did not take every key; letting the held input go");
    keys_.settle();
  }
  if (keys_.caught_up()) return release();
  ask_source_ = g_timeout_add(
      kAskAgainMs,
      [](gpointer self) -> gboolean {
        auto* hold = static_cast<InputHold*>(self);
        hold->ask_source_ = 0;
        hold->ask_page();
        return G_SOURCE_REMOVE;
      },
      this);
}

void InputHold::page_reloaded() {
  keys_.page_reloaded();
  release();
}

void InputHold::view_gone() {
  view_present_ = false;
  release();
}

void InputHold::release() {
  last_count_ = -1;
  if (ask_source_) g_source_remove(ask_source_);
  ask_source_ = 0;
  replaying_ = true;
  while (!held_.empty()) {
    GdkEvent* event = held_.front();
    held_.pop_front();
    if (view_present_) replay_(event);
    gdk_event_free(event);
  }
  replaying_ = false;
  close_waits_ = false;
  auto after = std::move(after_keys_);
  after_keys_.clear();
  for (auto& then : after) then();
  if (released_) released_();
}

}  // namespace velto::gtk
