#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velto::terminal {

// Lets the web UI hold a session's reader back while its emulator is behind: a paused reader
// reads nothing more, so the program that floods the terminal waits on its full pty instead of
// the page drowning in output events. Shared by the session and its reader thread.
class OutputGate {
 public:
  void pause();
  void resume();
  // For good: the session is closed or gone, and its reader must run to the end of output.
  void open();
  // The reader's wait before each read, for at most `limit`; true when the gate is open.
  bool wait_open_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool paused_ = false;
  bool closed_ = false;
};

}  // namespace velto::terminal
