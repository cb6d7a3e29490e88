#pragma once
// A private desktop for the tests: its own Xvfb display (so no real user's clipboard is touched),
// its own session bus, and XDG folders whose default handler records what it was asked to open.
#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velto::testing {

class DesktopEnvironment {
 public:
  static DesktopEnvironment& get();
  void start();
  void stop();

  bool has_display() const { return display_ok_; }
  const std::string& skip_reason() const { return skip_reason_; }
  const std::filesystem::path& root() const { return root_; }
  // Each argument the recording handler received, one per line, in order.
  std::vector<std::string> opened() const;
  void clear_opened() const;
  const std::string& bus_address() const { return bus_address_; }

 private:
  std::filesystem::path root_;
  GSubprocess* xvfb_ = nullptr;
  GSubprocess* bus_ = nullptr;
  bool display_ok_ = false;
  std::string skip_reason_;
  std::string bus_address_;
};

// Started from a program of ours; the whole environment of this process is passed on.
GSubprocess* spawn(const std::vector<std::string>& argv, GSubprocessFlags flags, int child_fd_from = -1,
                   int child_fd_to = -1);
// Reads one line from a descriptor, waiting up to `timeout_ms`; empty on timeout or end.
std::string read_line_from(int fd, int timeout_ms);
// Waits until `pred` holds, iterating the default main context meanwhile.
template <class Pred>
bool wait_until(Pred pred, int timeout_ms = 10000);

}  // namespace velto::testing

#include <chrono>

template <class Pred>
bool velto::testing::wait_until(Pred pred, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}
