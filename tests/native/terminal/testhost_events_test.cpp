// The terminal's output as the web UI gets it: through the test host's event stream.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "terminal_fixture.hpp"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::optional<fs::path> find_testhost() {
  std::vector<fs::path> candidates;
  if (const char* given = getenv("VELTO_TESTHOST")) candidates.push_back(given);
  if (const char* build = getenv("VELTO_BUILD_DIR")) candidates.push_back(fs::path(build) / "velto-testhost");
  if (const char* source = getenv("VELTO_SOURCE_DIR")) candidates.push_back(fs::path(source) / "build/velto-testhost");
  for (const auto& c : candidates)
    if (access(c.c_str(), X_OK) == 0) return c;
  return std::nullopt;
}

// The test host as a child process, stopped at the end.
class TestHost {
 public:
  // `address_space`: the host's RLIMIT_AS in bytes, as `prlimit --as=…` sets it; 0 for none.
  explicit TestHost(const fs::path& binary, rlim_t address_space = 0) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (address_space) {
        rlimit limit{address_space, address_space};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
      }
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(binary.c_str(), binary.c_str(), "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    stdout_ = out[0];
  }
  ~TestHost() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }
  // Reads the "listening" line: the port and the token.
  bool wait_ready(int& port, std::string& token) {
    std::string text;
    const std::regex line(R"(listening on http://127\.0\.0\.1:(\d+)/\?token=(\S+))");
    auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = read(stdout_, buf, sizeof buf);
      if (n <= 0) return false;
      text.append(buf, static_cast<std::size_t>(n));
      std::smatch m;
      if (std::regex_search(text, m, line) && text.find('\n', m.position(0)) != std::string::npos) {
        port = std::stoi(m[1]);
        token = m[2];
        return true;
      }
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
};

int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string headers(int port, const std::string& token) {
  return "Host: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + token + "\r\n";
}

// One call over HTTP with `payload` as its body; returns the envelope, or the rejection text as
// a JSON string.
Json post_payload(int port, const std::string& token, const std::string& command, const Json& payload) {
  int fd = connect_loopback(port);
  if (fd < 0) return "cannot connect";
  std::string body = to_compact_json(payload);
  send_all(fd, "POST /__velto/ipc/" + command + " HTTP/1.1\r\n" + headers(port, token) +
                   "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string response;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) response.append(buf, static_cast<std::size_t>(n));
  close(fd);
  auto start = response.find("\r\n\r\n");
  if (start == std::string::npos) return "no response";
  std::string answer = response.substr(start + 4);
  Json envelope = Json::parse(answer, nullptr, false);
  return envelope.is_object() ? envelope : Json(answer);
}

Json post_command(int port, const std::string& token, const std::string& command, const Json& args) {
  return post_payload(port, token, command, Json{{"args", args}});
}

// The server-sent event stream: chunked transfer, frames "event: NAME\ndata: JSON\n\n".
class EventStream {
 public:
  EventStream(int port, const std::string& token) : fd_(connect_loopback(port)) {
    if (fd_ >= 0) send_all(fd_, "GET /__velto/events HTTP/1.1\r\n" + headers(port, token) + "\r\n");
  }
  ~EventStream() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() {
    return fd_ >= 0 && wait_for([this] { return body_started_; }, 5000);
  }

  // Reads until `done` holds or the timeout passes.
  template <class Pred>
  bool wait_for(Pred done, int timeout_ms) {
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (Clock::now() >= until) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[8192];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      raw_.append(buf, static_cast<std::size_t>(n));
      parse();
    }
    return true;
  }
  Json payload_of(const std::string& event) const {
    for (const auto& [name, payload] : events_)
      if (name == event) return payload;
    return nullptr;
  }
  std::string joined(const std::string& event) const {
    std::string text;
    for (const auto& [name, payload] : events_)
      if (name == event && payload.is_string()) text += payload.get<std::string>();
    return text;
  }

 private:
  void parse() {
    if (!body_started_) {
      auto end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return;
      raw_.erase(0, end + 4);
      body_started_ = true;
    }
    while (true) {  // de-chunk
      auto line_end = raw_.find("\r\n");
      if (line_end == std::string::npos) break;
      std::size_t size = std::stoul(raw_.substr(0, line_end), nullptr, 16);
      if (raw_.size() < line_end + 2 + size + 2) break;
      body_.append(raw_, line_end + 2, size);
      raw_.erase(0, line_end + 2 + size + 2);
    }
    std::size_t frame_end;
    while ((frame_end = body_.find("\n\n")) != std::string::npos) {
      std::string frame = body_.substr(0, frame_end);
      body_.erase(0, frame_end + 2);
      if (frame.rfind("event: ", 0) != 0) continue;
      auto newline = frame.find('\n');
      auto data = frame.find("data: ", newline);
      if (newline == std::string::npos || data == std::string::npos) continue;
      events_.emplace_back(frame.substr(7, newline - 7), Json::parse(frame.substr(data + 6), nullptr, false));
    }
  }

  int fd_;
  std::string raw_, body_;
  bool body_started_ = false;
  std::vector<std::pair<std::string, Json>> events_;
};

TEST(TerminalThroughTestHost, OutputArrivesOnTheEventStream) {
  auto binary = find_testhost();
  if (!binary) GTEST_SKIP() << "velto-testhost is not built (it needs dist/ from the web build; or set VELTO_TESTHOST)";
  IsolatedHome home;
  TempDir dir;
  TestHost host(*binary);
  int port = 0;
  std::string token;
  ASSERT_TRUE(host.wait_ready(port, token));
  EventStream stream(port, token);
  ASSERT_TRUE(stream.connected());

  Json created = post_command(port, token, "create_terminal", {{"cwd", dir.path().string()}, {"shell", "/bin/sh"}});
  if (created.is_string() && created.get<std::string>().find("not found") != std::string::npos)
    GTEST_SKIP() << *binary << " was built without the terminal commands: " << created.get<std::string>();
  ASSERT_EQ(created["ok"], true) << created.dump();
  const std::string id = created["data"]["id"];
  EXPECT_EQ(post_command(port, token, "write_terminal", {{"id", id}, {"data", "echo hi-$((1+1))\n"}})["ok"], true);
  const std::string data_event = "terminal:" + id + ":data";
  EXPECT_TRUE(stream.wait_for([&] { return stream.joined(data_event).find("hi-2\r\n") != std::string::npos; }, 5000))
      << stream.joined(data_event);
  EXPECT_EQ(post_command(port, token, "close_terminal", {{"id", id}})["ok"], true);
  EXPECT_TRUE(stream.wait_for([&] { return stream.payload_of("terminal:" + id + ":exit") == Json(0); }, 5000));
}

// A page reloaded after its web process crashed never resumes what it paused, and a page that
// stops listening to a session's output resumes nothing either: the program then waited on its
// full terminal for ever.
TEST(TerminalThroughTestHost, APageThatGoesOrStopsListeningLetsItsPausedSessionReadOn) {
  auto binary = find_testhost();
  if (!binary) GTEST_SKIP() << "velto-testhost is not built (it needs dist/ from the web build; or set VELTO_TESTHOST)";
  IsolatedHome home;
  TempDir dir;
  TestHost host(*binary);
  int port = 0;
  std::string token;
  ASSERT_TRUE(host.wait_ready(port, token));
  auto page = std::make_unique<EventStream>(port, token);
  ASSERT_TRUE(page->connected());
  Json created = post_command(port, token, "create_terminal", {{"cwd", dir.path().string()}, {"shell", "/bin/sh"}});
  if (created.is_string()) GTEST_SKIP() << *binary << " was built without the terminal commands";
  const std::string id = created["data"]["id"];
  const std::string data_event = "terminal:" + id + ":data";
  post_command(port, token, "write_terminal", {{"id", id}, {"data", "stty -echo; echo READY-$((1+1))\n"}});
  ASSERT_TRUE(page->wait_for([&] { return page->joined(data_event).find("READY-2") != std::string::npos; }, 5000));

  struct Release {
    const char* how;
    std::function<void()> act;
  };
  const std::vector<Release> releases = {
      {"the page stops listening",
       [&] {
         Json gone = post_payload(port, token, "plugin%3Aevent%7Cunlisten", {{"event", data_event}, {"eventId", 1}});
         EXPECT_EQ(gone, Json("null")) << gone;
       }},
      {"the page goes (its event stream ends)", [&] { page.reset(); }},
  };
  for (std::size_t i = 0; i < releases.size(); ++i) {
    SCOPED_TRACE(releases[i].how);
    const fs::path finished = dir / ("finished-" + std::to_string(i));
    ASSERT_EQ(post_command(port, token, "pause_terminal", {{"id", id}})["ok"], true);
    post_command(port, token, "write_terminal",
                 {{"id", id}, {"data", "seq 1 300000; echo > '" + finished.string() + "'\n"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_FALSE(fs::exists(finished)) << "not held back while paused";
    releases[i].act();
    auto until = Clock::now() + std::chrono::seconds(20);
    while (!fs::exists(finished) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(finished));
  }
}

// Each terminal once reserved about 67 MB of address space (an 8 MiB reader stack, a 64 MiB malloc
// arena): under a 4 GB limit 100 terminals gave 52 readers, the other 48 answered ok all the
// same, and the next large request ended the process. Now every terminal answers and echoes, or
// its call fails; and the host still takes a large request afterwards.
TEST(TerminalThroughTestHost, AHundredTerminalsUnderAFourGigabyteAddressSpaceLimit) {
  auto binary = find_testhost();
  if (!binary) GTEST_SKIP() << "velto-testhost is not built (it needs dist/ from the web build; or set VELTO_TESTHOST)";
  IsolatedHome home;
  TempDir dir;
  TestHost host(*binary, 4'000'000'000);
  int port = 0;
  std::string token;
  ASSERT_TRUE(host.wait_ready(port, token));
  EventStream stream(port, token);
  ASSERT_TRUE(stream.connected());

  constexpr int kTerminals = 100;
  std::vector<std::string> ids;
  int refused = 0;
  for (int i = 0; i < kTerminals; ++i) {
    Json created = post_command(port, token, "create_terminal", {{"cwd", dir.path().string()}, {"shell", "/bin/sh"}});
    ASSERT_TRUE(created.is_object()) << "terminal " << i << ": " << created.dump();
    if (created["ok"] == true) {
      ids.push_back(created["data"]["id"]);
    } else {
      EXPECT_EQ(created["error"]["code"], "TERMINAL_ERROR") << created.dump();
      ++refused;
    }
  }
  EXPECT_EQ(refused, 0) << "with small reader stacks and bounded arenas all fit well inside 4 GB";
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(post_command(port, token, "write_terminal",
                           {{"id", ids[i]}, {"data", "echo t" + std::to_string(i) + "-$((1+1))\n"}})["ok"],
              true);
  auto echoed = [&](std::size_t i) {
    return stream.joined("terminal:" + ids[i] + ":data").find("t" + std::to_string(i) + "-2\r\n") != std::string::npos;
  };
  stream.wait_for(
      [&] {
        for (std::size_t i = 0; i < ids.size(); ++i)
          if (!echoed(i)) return false;
        return true;
      },
      30000);
  std::vector<std::size_t> silent;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (!echoed(i)) silent.push_back(i);
  EXPECT_EQ(silent.size(), 0u) << "terminals answered ok but never echoed, the first: " << silent.front();
  // A request that needs tens of megabytes more (a large file written) still goes through.
  const std::string big(48 << 20, 'x');
  Json written =
      post_command(port, token, "write_file",
                   {{"path", (dir.path() / "big.txt").string()}, {"content", big}, {"create_if_not_exists", true}});
  ASSERT_TRUE(written.is_object() && written["ok"] == true) << written.dump().substr(0, 200);
  EXPECT_EQ(fs::file_size(dir.path() / "big.txt"), big.size());
  for (const auto& id : ids) EXPECT_EQ(post_command(port, token, "close_terminal", {{"id", id}})["ok"], true);
}

}  // namespace
}  // namespace velto::testing
