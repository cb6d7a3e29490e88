#include "key_ledger.hpp"

namespace velto::gtk {

bool KeyLedger::typed(std::uint32_t time, std::uint16_t keycode) {
  for (const Press& press : recent_)
    if (press.time == time && press.keycode == keycode && (time != 0 || keycode != 0)) return false;
  recent_[next_] = {time, keycode};
  next_ = (next_ + 1) % recent_.size();
  ++typed_;
  return true;
}

void KeyLedger::page_reloaded() {
  typed_ = page_ = frames_ = offset_ = 0;
  recent_.fill({});
  next_ = 0;
}

}  // namespace velto::gtk
