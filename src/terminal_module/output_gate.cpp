#include "terminal_module/output_gate.hpp"

namespace velto::terminal {

void OutputGate::pause() {
  std::lock_guard lock(mutex_);
  if (!closed_) paused_ = true;
}

void OutputGate::resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  opened_.notify_all();
}

void OutputGate::open() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    paused_ = false;
  }
  opened_.notify_all();
}

bool OutputGate::wait_open_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return opened_.wait_for(lock, limit, [this] { return !paused_; });
}

}  // namespace velto::terminal
