#include "input_hold.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

namespace velto::gtk {
namespace {

// How long the page may take no key while it still lags before the held input goes anyway. On a
// loaded machine one key can keep the page busy for more than half a second, and a click let go
// then lands before the keys still on their way.
constexpr gint64 kKeyStallUs = 2000 * 1000;
// How often the page is asked again while it lags.
constexpr guint kAskAgainMs = 5;

}  // namespace

TypedKey typed_key(const GdkEventKey& key) {
  TypedKey out;
  auto state = static_cast<GdkModifierType>(key.state & gtk_accelerator_get_default_mod_mask());
  gchar* name = gtk_accelerator_name(key.keyval, state);
  out.name = name ? name : "";
  g_free(name);
  if (key.is_modifier) {
    out.kind = TypedKey::Kind::None;
    return out;
  }
  bool command = key.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK);
  bool shift = key.state & GDK_SHIFT_MASK;
  if (command) return out;
  switch (key.keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      out.kind = TypedKey::Kind::Enter;
      return out;
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
      if (!shift) out.kind = TypedKey::Kind::Tab;
      return out;
    case GDK_KEY_BackSpace:
      out.kind = TypedKey::Kind::Backspace;
      return out;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
      if (!shift) out.kind = TypedKey::Kind::Delete;
      return out;
    default:
      break;
  }
  gunichar c = gdk_keyval_to_unicode(key.keyval);
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || !g_unichar_validate(c)) return out;
  out.kind = TypedKey::Kind::Text;
  if (c >= 0x10000) {
    out.text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
    out.text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else {
    out.text.push_back(static_cast<char16_t>(c));
  }
  return out;
}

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
      if (typed_) typed_(keys_.typed(), event);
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
  tell_uncounted();
  last_progress_us_ = g_get_monotonic_time();
  // At once: the page's own count is read only every few milliseconds, behind the frame's work.
  if (waiting() && keys_.caught_up()) release();
}

void InputHold::ask_page() {
  if (asking_ || ask_source_ || !view_present_) return;
  asking_ = true;
  asked_us_ = g_get_monotonic_time();
  if (last_count_ < 0) last_progress_us_ = g_get_monotonic_time();
  read_count_([this](std::int64_t count) { count_read(count); });
}

bool InputHold::unanswered_for(std::int64_t us) const { return asking_ && g_get_monotonic_time() - asked_us_ > us; }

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
    tell_uncounted();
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
  tell_uncounted();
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
