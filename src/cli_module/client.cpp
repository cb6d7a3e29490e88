#include "cli_module/client.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cli_module/ports.hpp"
#include "core/build_info.hpp"
#include "core/paths.hpp"

namespace velto {
namespace {

using SortedJson = nlohmann::json;
constexpr int kTimeoutSeconds = 10;

// The editor's port and token files; nothing when the file is not a small regular one.
std::string read_file(const std::filesystem::path& p) { return read_small_regular_file(p, 4096).value_or(""); }

// The port this user's editor wrote, or why there is none. No port is guessed: whatever else
// listens on the range (another user's editor, a test host) is not this user's editor.
struct PortFile {
  std::optional<std::uint16_t> port;
  std::string missing;  // why there is no port, when there is none
};

PortFile find_port() {
  auto folder = data_folder();
  if (!folder) return {std::nullopt, "the data folder cannot be found"};
  const auto file = *folder / "cli_port.txt";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {std::nullopt, "no port file " + file.string()};
  std::string text = read_file(file);
  const std::string unreadable = "no port in " + file.string();
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return {std::nullopt, unreadable};
  auto begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return {std::nullopt, unreadable};
  auto end = text.find_last_not_of(" \t\r\n\f\v");
  std::string_view digits(text.data() + begin, end - begin + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  unsigned value = 0;
  auto [ptr, parse_error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || parse_error != std::errc() || ptr != digits.data() + digits.size() || value == 0 ||
      value > 65535)
    return {std::nullopt, unreadable};
  return {static_cast<std::uint16_t>(value), {}};
}

constexpr std::string_view kNoEditor = "Error: No Velto editor of this user is listening";

std::string read_token() {
  auto folder = data_folder();
  if (!folder) return {};
  std::string token = read_file(*folder / "cli_token");
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
  return token;
}

struct Request {
  std::string command = "ping";
  SortedJson args = SortedJson::object();
};

Request parse_command_line(const std::vector<std::string>& argv) {
  Request request;
  std::size_t i = 1;
  while (i < argv.size() && argv[i] == "--cli") ++i;
  if (i < argv.size()) request.command = argv[i++];
  for (; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--cli") continue;
    if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argv.size()) break;  // a key without a value is dropped
      const std::string& value = argv[++i];
      SortedJson parsed = SortedJson::parse(value, nullptr, false);
      request.args[arg.substr(2)] = parsed.is_discarded() ? SortedJson(value) : parsed;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') continue;
    if (!request.args.contains("path"))
      request.args["path"] = arg;
    else if (!request.args.contains("message"))
      request.args["message"] = arg;
  }
  // The editor runs in another folder: a relative path means one below the client's own.
  static constexpr std::string_view kPathCommands[] = {"open_file", "open_folder", "save_file", "close_file"};
  auto path = request.args.find("path");
  if (path != request.args.end() && path->is_string() && !path->get<std::string>().empty() &&
      std::find(std::begin(kPathCommands), std::end(kPathCommands), request.command) != std::end(kPathCommands)) {
    std::filesystem::path given = path->get<std::string>();
    std::error_code ec;
    if (given.is_relative()) {
      auto full = std::filesystem::absolute(given, ec);
      if (!ec) *path = full.lexically_normal().string();
    }
  }
  return request;
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int connect_loopback(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  set_timeouts(fd, kTimeoutSeconds);  // also bounds connect()
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Replaces invalid UTF-8 with U+FFFD, carrying an incomplete sequence to the next piece.
std::string take_valid_text(std::string& pending) {
  std::string out;
  std::size_t i = 0;
  while (i < pending.size()) {
    const gchar* end = nullptr;
    if (g_utf8_validate(pending.data() + i, static_cast<gssize>(pending.size() - i), &end)) {
      out.append(pending, i, std::string::npos);
      i = pending.size();
      break;
    }
    std::size_t valid = static_cast<std::size_t>(end - (pending.data() + i));
    out.append(pending, i, valid);
    i += valid;
    // An incomplete sequence at the very end may be finished by the next piece.
    if (pending.size() - i < 4 &&
        g_utf8_get_char_validated(pending.data() + i, static_cast<gssize>(pending.size() - i)) ==
            static_cast<gunichar>(-2))
      break;
    out += "\xEF\xBF\xBD";
    ++i;
  }
  pending.erase(0, i);
  return out;
}

// Sends the request and reads the reply line; the bytes after it (the start of a stream) go to
// `rest`. False with the error printed as the client prints it.
bool ask(int fd, const std::string& line, std::string& reply, std::string& rest, bool quiet) {
  if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    if (!quiet) std::cerr << "Error: Failed to send request: " << std::strerror(errno) << "\n";
    return false;
  }
  std::string received;
  char buffer[4096];
  std::size_t feed = std::string::npos;
  while ((feed = received.find('\n')) == std::string::npos) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The receive time limit runs out as EAGAIN, whose text would not say what happened.
      std::string why = errno == EAGAIN || errno == EWOULDBLOCK
                            ? "no answer within " + std::to_string(kTimeoutSeconds) + " seconds"
                            : std::strerror(errno);
      if (!quiet) std::cerr << "Error: Failed to read response: " << why << "\n";
      return false;
    }
    if (n == 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  reply = received.substr(0, feed);
  rest = feed == std::string::npos ? std::string() : received.substr(feed + 1);
  if (!g_utf8_validate(reply.data(), static_cast<gssize>(reply.size()), nullptr)) {
    if (!quiet) std::cerr << "Error: Failed to read response: stream did not contain valid UTF-8\n";
    return false;
  }
  return true;
}

std::string request_line(const Request& request) {
  SortedJson wire = {{"args", request.args}, {"command", request.command}, {"token", read_token()}};
  return wire.dump() + "\n";
}

bool answered_ok(const std::string& reply) {
  SortedJson parsed = SortedJson::parse(reply, nullptr, false);
  return parsed.is_object() && parsed.contains("ok") && parsed["ok"].is_boolean() && parsed["ok"].get<bool>();
}

constexpr int kStopCheckMs = 200;
constexpr int kReconnectEveryMs = 250;

// Writes what the server streams until it closes the connection (or `stopped`).
void stream_logs(int fd, std::string pending, const std::function<bool()>& stopped) {
  std::cout << take_valid_text(pending) << std::flush;
  char buffer[4096];
  while (!stopped()) {
    pollfd ready{fd, POLLIN, 0};
    int polled = poll(&ready, 1, kStopCheckMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return;
    if (polled == 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::cout << take_valid_text(pending) << std::flush;
  }
}

// A connection whose tail_logs request the bridge took, or -1 (nothing listens, or the new
// editor has not written its token yet).
int reconnect(const Request& request, std::string& rest) {
  auto found = find_port();
  if (!found.port) return -1;
  int fd = connect_loopback(*found.port);
  if (fd < 0) return -1;
  std::string reply;
  if (ask(fd, request_line(request), reply, rest, true) && answered_ok(reply)) return fd;
  close(fd);
  return -1;
}

// tail_logs follows the log until interrupted: when the editor's bridge goes (the editor closed
// or started again), it waits for a bridge to listen again and follows that one.
int follow_logs(int fd, std::string rest, const Request& request, const std::function<bool()>& stopped) {
  std::cout << "Listening to logs... (Ctrl+C to stop)" << std::endl;
  set_timeouts(fd, 0);
  while (true) {
    stream_logs(fd, std::move(rest), stopped);
    close(fd);
    if (stopped()) return 0;
    std::cerr << "Velto stopped sending its log; waiting for it to listen again..." << std::endl;
    for (fd = -1; fd < 0; fd = reconnect(request, rest)) {
      for (int waited = 0; waited < kReconnectEveryMs; waited += 50) {
        if (stopped()) return 0;
        poll(nullptr, 0, 50);
      }
    }
    set_timeouts(fd, 0);
    std::cerr << "Listening to logs again" << std::endl;
  }
}

}  // namespace

int run_cli_client(const std::vector<std::string>& argv, std::function<bool()> stop) {
  Request request = parse_command_line(argv);
  if (request.command == "build_hash") {
    std::cout << build_hash() << "\n";
    return 0;
  }
  auto found = find_port();
  if (!found.port) {
    std::cerr << kNoEditor << " (" << found.missing << ")\n";
    return 1;
  }
  std::uint16_t port = *found.port;
  int fd = connect_loopback(port);
  if (fd < 0) {
    std::cerr << "Error: Velto is not running (port " << port << " not available)\n";
    return 1;
  }
  std::string reply, rest;
  if (!ask(fd, request_line(request), reply, rest, false)) {
    close(fd);
    return 1;
  }
  // A stream that was refused says why, as any other refused request does.
  if (request.command == "tail_logs" && answered_ok(reply)) {
    auto stopped = [&stop] { return stop && stop(); };
    return follow_logs(fd, std::move(rest), request, stopped);
  }
  close(fd);

  // Only this user's editor answers with the bridge's envelope and takes its token; anything
  // else on the port is some other program, whose answer is no result of ours.
  SortedJson parsed = SortedJson::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("ok") || !parsed["ok"].is_boolean()) {
    std::cerr << kNoEditor << " on port " << port << " (another program answers there)\n";
    return 1;
  }
  if (!parsed["ok"].get<bool>() && parsed.contains("error") && parsed["error"] == "Unauthorized") {
    std::cerr << kNoEditor << " on port " << port << " (what answers there does not take this user's token)\n";
    return 1;
  }
  if (parsed["ok"].get<bool>()) {
    if (!parsed.contains("data") || parsed["data"].is_null())
      std::cout << "OK\n";
    else
      std::cout << parsed["data"].dump(2) << "\n";
    return 0;
  }
  if (parsed.contains("error") && parsed["error"].is_string()) {
    std::cerr << "Error: " << parsed["error"].get<std::string>() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace velto
