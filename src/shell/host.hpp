#pragma once
#include <functional>
#include <string>

#include "ipc/json.hpp"

namespace velto::shell {

// What a host window offers the shell's plugin commands. Both hosts (the desktop window and the
// test host) implement it; callbacks run on the event-loop thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void internal_toggle_maximize() = 0;
  virtual void close() = 0;
  virtual bool is_maximized() = 0;
  virtual void start_dragging() = 0;
  // Picker: answers a path, a list of paths, or null when cancelled.
  virtual void dialog_open(const Json& options, std::function<void(Json)> done) = 0;
  // Message box; answers true when the user accepted (always true for a plain message).
  virtual void dialog_message(const Json& options, std::function<void(bool)> done) = 0;
  // Hands an admitted target to the system's handler; false with a reason on failure.
  virtual bool open_external(const std::string& target, std::string& error) = 0;
};

}  // namespace velto::shell
