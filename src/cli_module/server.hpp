#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli_module/ports.hpp"
#include "cli_module/protocol.hpp"
#include "shell/app_handle.hpp"

namespace velto::cli {

// Binds the first free loopback port of the range, writes the access token and the port file,
// and serves connections on a thread of its own. Never fails the start: failures are logged.
void start_cli_server(const AppHandle& app);
// The same on the ports [first, last]; a test gives a range of its own.
void start_cli_server_on(const AppHandle& app, std::uint16_t first, std::uint16_t last);

// What the start made of the bridge: whether it was started, and the port it serves on (none
// when every port of the range was taken).
struct BridgeState {
  bool started = false;
  std::optional<std::uint16_t> port;
};
BridgeState bridge_state();

// The listening socket on the first free port of [first, last], or nothing.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
};
std::optional<Listener> bind_first_free_port(std::uint16_t first, std::uint16_t last);

struct PageAnswers;

// The bridge's server. One thread serves every connection at once without waiting on any of them:
// each has its own bounds for its request line, its reply goes out as the client takes it, and a
// `tail_logs` stream is fed every 100 ms beside the others until its client goes. So a slow, idle
// or streaming client never holds up another one. A request that the page carries out (opening,
// saving, closing files, buttons) is answered once the page has done it, or with an error when the
// window does not take it or finish it in time (PageBounds).
class BridgeServer {
 public:
  // At most this many connections are open; at the bound a new one pushes out the connection
  // that has waited longest for its request line.
  static constexpr std::size_t kMaxConnections = 256;

  // Takes the listener over (and closes it when it goes). A test may feed streams more often.
  BridgeServer(Listener listener, AppHandle app, std::string token, PageBounds bounds = {},
               std::chrono::milliseconds stream_period = std::chrono::milliseconds(100));
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Serves on the calling thread until stop(); every connection is closed when it returns.
  void run();
  // From any thread.
  void stop();
  // How many clients' half-closes (or closes) the server has read so far: a test waits on it.
  std::size_t inputs_ended() const { return inputs_ended_; }

 private:
  Listener listener_;
  AppHandle app_;
  std::string token_;
  std::chrono::milliseconds stream_period_;
  int wake_read_ = -1, wake_write_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> inputs_ended_{0};
  PageBounds bounds_;
  std::shared_ptr<PageAnswers> answers_;
};

}  // namespace velto::cli
