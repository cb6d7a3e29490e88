#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "shell/app_handle.hpp"

namespace velto::cli {

inline constexpr std::uint16_t kFirstPort = 9527;
inline constexpr std::uint16_t kLastPort = 9536;

// Binds the first free loopback port of the range, writes the access token and the port file,
// and serves connections on a thread of its own. Never fails the start: failures are logged.
void start_cli_server(const AppHandle& app);

// The listening socket on the first free port of [first, last], or nothing.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
};
std::optional<Listener> bind_first_free_port(std::uint16_t first, std::uint16_t last);

// Serves one accepted connection: one request line, one reply line, the log stream for tail_logs.
void handle_cli_connection(int fd, const AppHandle& app, const std::string& token);

}  // namespace velto::cli
