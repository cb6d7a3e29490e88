// Commands through the real test host over loopback HTTP, including a restart that must find
// the saved settings again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "test_support.hpp"

extern char** environ;

namespace velto::testing {
namespace {
namespace fs = std::filesystem;

fs::path testhost_binary() {
  const char* dir = std::getenv("VELTO_BUILD_DIR");
  return fs::path(dir ? dir : VELTO_TEST_BUILD_DIR) / "velto-testhost";
}

struct HttpAnswer {
  int status = 0;
  std::string head;  // the status line and headers, lower-cased
  std::string body;
};

// Sends `request` as it stands on a connection of its own and reads one answer, by its length,
// its chunks or up to the end of the connection; gives up after `silence_ms` of silence.
HttpAnswer http_exchange(unsigned port, const std::string& request, int silence_ms = 5000) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  HttpAnswer answer;
  auto complete = [&] {
    auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    answer.head = raw.substr(0, head_end);
    for (auto& c : answer.head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string rest = raw.substr(head_end + 4);
    std::smatch m;
    static const std::regex length(R"(content-length: (\d+))");
    if (std::regex_search(answer.head, m, length)) {
      if (rest.size() < std::stoul(m[1])) return false;
      answer.body = rest.substr(0, std::stoul(m[1]));
      return true;
    }
    if (answer.head.find("transfer-encoding: chunked") == std::string::npos) return false;
    std::string body;
    std::size_t pos = 0;
    while (true) {
      auto line_end = rest.find("\r\n", pos);
      if (line_end == std::string::npos) return false;
      std::size_t size = std::stoul(rest.substr(pos, line_end - pos), nullptr, 16);
      if (size == 0) break;
      if (rest.size() < line_end + 2 + size) return false;
      body += rest.substr(line_end + 2, size);
      pos = line_end + 2 + size + 2;
    }
    answer.body = body;
    return true;
  };
  char buf[4096];
  bool done = false;
  while (!done) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, silence_ms) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
    done = complete();
  }
  ::close(fd);
  if (!done && !complete()) answer.body = raw.substr(std::min(raw.size(), raw.find("\r\n\r\n") + 4));
  if (raw.size() >= 12) answer.status = std::stoi(raw.substr(9, 3));
  return answer;
}

std::string request_text(unsigned port, const std::string& method, const std::string& path,
                         const std::vector<std::string>& headers, const std::string& body = "") {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// One command with the Bearer token and a JSON body.
HttpAnswer http_post(unsigned port, const std::string& path, const std::string& token, const std::string& body,
                     int silence_ms = 5000) {
  return http_exchange(
      port,
      request_text(port, "POST", path,
                   {"Authorization: Bearer " + token, "Content-Type: application/json", "Connection: close"}, body),
      silence_ms);
}

// The test host as a child process, stopped at the end of its scope.
class TestHost {
 public:
  TestHost() {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string binary = testhost_binary().string();
    char* argv[] = {binary.data(), const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ), 0) << binary;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    read_address();
  }
  ~TestHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  unsigned port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& token() const { return token_; }
  HttpAnswer call(const std::string& command, const std::string& body, int silence_ms = 5000) {
    return http_post(port_, "/__velto/ipc/" + command, token_, body, silence_ms);
  }

 private:
  void read_address() {
    static const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_-]+))");
    std::string seen;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[1024];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      std::smatch m;
      if (std::regex_search(seen, m, listening)) {
        port_ = static_cast<unsigned>(std::stoul(m[1]));
        token_ = m[2];
        startup_output_ = seen;
        return;
      }
    }
    ADD_FAILURE() << "the test host did not start: " << seen;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  unsigned port_ = 0;
  std::string token_;
  std::string startup_output_;
};

TEST(TestHostRoundTrip, CommandsAnswerAndSettingsSurviveARestart) {
  if (!fs::exists(testhost_binary())) GTEST_SKIP() << "velto-testhost is not built";
  IsolatedHome home;
  setenv("NO_COLOR", "1", 1);
  {
    TestHost host;
    ASSERT_NE(host.port(), 0u);

    HttpAnswer pong = host.call("ping", R"({"message":"hi"})");
    EXPECT_EQ(pong.status, 200);
    EXPECT_EQ(pong.body, R"({"ok":true,"data":"pong: hi"})");

    HttpAnswer unknown = host.call("Ping", R"({"message":"hi"})");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, "Command Ping not found");

    HttpAnswer faulty = host.call("ping", R"({"args":{"message":"hi"}})");
    EXPECT_EQ(faulty.status, 400);
    EXPECT_EQ(faulty.body, "invalid args `message` for command `ping`: command ping missing required key message");

    HttpAnswer info = host.call("get_system_info", "{}");
    ASSERT_EQ(info.status, 200);
    Json envelope = Json::parse(info.body);
    EXPECT_EQ(envelope["ok"], true);
    const Json& data = envelope["data"];
    EXPECT_TRUE(data["cpuUsage"].is_number());
    for (const char* key : {"memoryUsed", "memoryTotal", "processMemory", "virtualMemory", "cpuCores"})
      EXPECT_TRUE(data[key].is_number_unsigned()) << key;

    HttpAnswer update = host.call("update_settings", R"({"args":{"ui":{"theme":"dark","language":"en-US",
        "sidebarWidth":300,"terminalHeight":200,"showLineNumbers":true,"showMinimap":true},"skippedVersion":"0.9.1"}})");
    ASSERT_EQ(update.status, 200) << update.body;
    EXPECT_EQ(Json::parse(update.body)["data"]["ui"]["theme"], "dark");
  }
  EXPECT_TRUE(fs::exists(home.data_folder() / "settings.json"));
  {
    TestHost again;
    HttpAnswer settings = again.call("get_settings", "{}");
    ASSERT_EQ(settings.status, 200);
    Json data = Json::parse(settings.body)["data"];
    EXPECT_EQ(data["ui"]["theme"], "dark");
    EXPECT_EQ(data["ui"]["sidebarWidth"], 300);
    EXPECT_EQ(data["skippedVersion"], "0.9.1");
  }
  unsetenv("NO_COLOR");
}

// A settings file of 100,000 "[" once stopped the editor from starting, and a body of 195 KB of
// them ended the host; now the file is moved aside and the body refused, and the host goes on.
TEST(TestHostRoundTrip, DeeplyNestedInputIsRefusedAndTheHostGoesOn) {
  if (!fs::exists(testhost_binary())) GTEST_SKIP() << "velto-testhost is not built";
  IsolatedHome home;
  fs::create_directories(home.data_folder());
  std::ofstream(home.data_folder() / "settings.json", std::ios::binary) << std::string(100000, '[');
  TestHost host;
  ASSERT_NE(host.port(), 0u);
  EXPECT_TRUE(fs::exists(home.data_folder() / "settings.json.bak"));
  HttpAnswer settings = host.call("get_settings", "{}");
  ASSERT_EQ(settings.status, 200) << settings.body;
  EXPECT_EQ(Json::parse(settings.body)["ok"], true);

  HttpAnswer deep = host.call("ping", std::string(195 * 1024, '['));
  EXPECT_EQ(deep.status, 400);
  EXPECT_EQ(
      deep.body,
      "invalid JSON body: [json.exception.parse_error.101] parse error at line 1, column 257: nesting deeper than "
      "256 levels");
  EXPECT_EQ(host.call("ping", R"({"message":"still here"})").body, R"({"ok":true,"data":"pong: still here"})");
}

// While `call` runs on a thread of its own, pings one at a time: how many answered and the slowest.
struct PingsMeanwhile {
  int answered = 0;
  double slowest_ms = 0;
  double call_ms = 0;
  HttpAnswer answer;  // of the call
  // Held for no more than a small part of the call (the whole of it before): the bound is
  // relative, so that a busy machine, which slows both, does not fail it.
  bool loop_stayed_free() const { return slowest_ms < std::max(250.0, call_ms / 4); }
};
PingsMeanwhile ping_during(TestHost& host, std::function<HttpAnswer()> call) {
  PingsMeanwhile out;
  std::atomic<bool> done{false};
  auto start = std::chrono::steady_clock::now();
  std::thread big([&] {
    out.answer = call();
    out.call_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    done = true;
  });
  while (!done) {
    auto start = std::chrono::steady_clock::now();
    HttpAnswer pong = host.call("ping", R"({"message":"meanwhile"})");
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(pong.body, R"({"ok":true,"data":"pong: meanwhile"})");
    ++out.answered;
    out.slowest_ms = std::max(out.slowest_ms, ms);
  }
  big.join();
  return out;
}

// A 50 MB write_file once held the host's loop 1.4 s, and settings with 20,000 projects 1 s: every
// other call waited. Bodies above a megabyte are now read on a worker (and a big body is taken a
// megabyte at a time), so pings answer all along; `make bench` has the figures (goal: 50 ms).
// The bound here only says "not held for the call".
TEST(TestHostRoundTrip, LargeCallsAreReadOffTheLoopAndPingsAnswerMeanwhile) {
  if (!fs::exists(testhost_binary())) GTEST_SKIP() << "velto-testhost is not built";
  IsolatedHome home;
  TempDir dir;
  TestHost host;
  ASSERT_NE(host.port(), 0u);

  const std::string content(50 << 20, 'x');
  const fs::path file = dir / "big.txt";
  const std::string write_body =
      to_compact_json(Json{{"args", {{"path", file.string()}, {"content", content}, {"create_if_not_exists", true}}}});
  // A busy machine reads 50 MB of JSON in seconds: the answer may take a while.
  constexpr int kPatience = 120000;
  PingsMeanwhile written = ping_during(host, [&] { return host.call("write_file", write_body, kPatience); });
  ASSERT_EQ(written.answer.status, 200) << written.answer.body.substr(0, 200);
  EXPECT_EQ(Json::parse(written.answer.body)["data"]["size"], content.size());
  EXPECT_EQ(fs::file_size(file), content.size());
  EXPECT_GT(written.answered, 1);
  EXPECT_TRUE(written.loop_stayed_free()) << "slowest of " << written.answered << " pings " << written.slowest_ms
                                          << " ms, the call " << written.call_ms << " ms";

  const std::string prefix = "/home/user/projects/project-";
  std::string settings_body = R"({"args":{"runCommandsByProject":{)";
  for (int i = 0; i < 20000; ++i)
    settings_body += (i ? ",\"" : "\"") + prefix + std::to_string(i) + R"(":[{"id":"run-)" + std::to_string(i) +
                     R"(","title":"Build","command":"make -j8 all"}])";
  settings_body += "}}}";
  PingsMeanwhile updated = ping_during(host, [&] { return host.call("update_settings", settings_body, kPatience); });
  ASSERT_EQ(updated.answer.status, 200) << updated.answer.body.substr(0, 200);
  EXPECT_EQ(Json::parse(updated.answer.body)["data"]["runCommandsByProject"].size(), 20000u);
  EXPECT_TRUE(updated.loop_stayed_free()) << "slowest of " << updated.answered << " pings " << updated.slowest_ms
                                          << " ms, the call " << updated.call_ms << " ms";
  // Kept and saved whole, each project once (its commands' folder unset).
  auto same_projects = [&](const Json& got) {
    if (!got.is_object() || got.size() != 20000) return false;
    std::vector<bool> seen(20000);
    for (auto it = got.begin(); it != got.end(); ++it) {
      if (it.key().rfind(prefix, 0) != 0) return false;
      std::size_t i = std::stoul(it.key().substr(prefix.size()));
      Json want = Json::array(
          {{{"id", "run-" + std::to_string(i)}, {"title", "Build"}, {"command", "make -j8 all"}, {"cwd", nullptr}}});
      if (i >= seen.size() || seen[i] || it.value() != want) return false;
      seen[i] = true;
    }
    return true;
  };
  HttpAnswer settings = host.call("get_settings", "{}");
  EXPECT_TRUE(same_projects(Json::parse(settings.body)["data"]["runCommandsByProject"]));
  std::ifstream saved(home.data_folder() / "settings.json");
  EXPECT_TRUE(same_projects(Json::parse(saved)["runCommandsByProject"]));

  // Read off the loop, refused all the same: a large body that is no JSON, and one of raw bytes.
  HttpAnswer broken = host.call("ping", "{\"message\":\"" + std::string(2 << 20, 'y'), kPatience);
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body.rfind("invalid JSON body: [json.exception.parse_error.101] parse error at line 1, column ", 0),
            0u)
      << broken.body.substr(0, 200);
  HttpAnswer raw = http_exchange(host.port(),
                                 request_text(host.port(), "POST", "/__velto/ipc/ping",
                                              {"Authorization: Bearer " + host.token(),
                                               "Content-Type: application/octet-stream", "Connection: close"},
                                              std::string(2 << 20, '\x01')),
                                 kPatience);
  EXPECT_EQ(raw.status, 400);
  EXPECT_EQ(raw.body,
            "invalid args `message` for command `ping`: command ping expected a value for key message but the IPC call "
            "used a bytes payload");
}

// Guards of the loopback host: who may post, who may frame or read what, how large a body may
// be, and that every connection ends with its answer.
class TestHostGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(testhost_binary())) GTEST_SKIP() << "velto-testhost is not built";
    host_ = std::make_unique<TestHost>();
    ASSERT_NE(host_->port(), 0u);
  }
  HttpAnswer send(const std::string& method, const std::string& path, const std::vector<std::string>& headers,
                  const std::string& body = "") {
    return http_exchange(host_->port(), request_text(host_->port(), method, path, headers, body));
  }
  std::string bearer() const { return "Authorization: Bearer " + host_->token(); }
  std::string cookie() const { return "Cookie: velto_token=" + host_->token(); }

  IsolatedHome home_;
  std::unique_ptr<TestHost> host_;
};

TEST_F(TestHostGuards, EveryAnswerRefusesFramingAndEndsItsConnection) {
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    int status;
    bool framed_by_the_editor;
  };
  const std::vector<Case> cases = {
      {"GET", "/", {}, 403, false},
      {"GET", "/index.html", {bearer()}, 200, false},
      {"GET", "/__velto/test/nothing", {bearer()}, 404, false},
      {"POST", "/__velto/ipc/ping", {bearer(), "Content-Type: application/json"}, 200, false},
      {"POST", "/__velto/ipc/nope", {bearer(), "Content-Type: application/json"}, 400, false},
      {"GET", "/__velto/markdown-preview", {bearer()}, 200, true},
      {"GET", "/__velto/html-preview", {bearer()}, 200, true},
      {"GET", "/__velto/asset/%2Fno%2Fsuch%2Ffile", {bearer()}, 404, true},
  };
  for (const auto& c : cases) {
    HttpAnswer a = send(c.method, c.path, c.headers, c.method == "POST" ? R"({"message":"x"})" : "");
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_NE(a.head.find("\r\nx-frame-options: deny"), std::string::npos) << c.path << "\n" << a.head;
    EXPECT_NE(a.head.find("\r\nconnection: close"), std::string::npos) << c.path << "\n" << a.head;
    // Pages the editor frames itself allow that one ancestor, which browsers take over the header.
    EXPECT_EQ(a.head.find("frame-ancestors 'self'") != std::string::npos, c.framed_by_the_editor) << c.path;
  }
}

// A form can post with the page's cookie, but can neither add a header nor choose a JSON body.
TEST_F(TestHostGuards, PostsNeedTheBearerHeaderOrAJsonBody) {
  struct Case {
    std::string path;
    std::vector<std::string> headers;
    int status;
  };
  const std::string ping = "/__velto/ipc/ping";
  const std::vector<Case> cases = {
      {ping, {cookie(), "Content-Type: text/plain"}, 403},
      {ping, {cookie(), "Content-Type: application/x-www-form-urlencoded"}, 403},
      {ping, {cookie(), "Content-Type: multipart/form-data; boundary=x"}, 403},
      {ping, {cookie()}, 403},
      {"/__velto/test/dialog-answers", {cookie(), "Content-Type: text/plain"}, 403},
      {ping, {cookie(), "Content-Type: application/json"}, 200},
      {ping, {cookie(), "Content-Type: Application/JSON; charset=utf-8"}, 200},
      {ping, {bearer(), "Content-Type: text/plain"}, 200},
      {ping, {bearer()}, 200},
  };
  for (const auto& c : cases) {
    HttpAnswer a = send("POST", c.path, c.headers, R"({"message":"x"})");
    EXPECT_EQ(a.status, c.status) << c.headers.back() << ": " << a.body;
    if (c.status == 403) EXPECT_EQ(a.body, "posts need the Bearer header or a JSON body");
  }
}

TEST_F(TestHostGuards, TheAssetRouteAnswersOnlyTheEditorsOwnPage) {
  TempDir dir;
  auto file = dir.write("picture.txt", "local file");
  std::string path = "/__velto/asset/";
  for (char c : file.string()) path += c == '/' ? std::string("%2F") : std::string(1, c);
  struct Case {
    std::string site;  // empty: no Sec-Fetch-Site (not a browser)
    int status;
  };
  for (const Case& c :
       std::vector<Case>{{"", 200}, {"same-origin", 200}, {"same-site", 403}, {"cross-site", 403}, {"none", 403}}) {
    std::vector<std::string> headers = {bearer()};
    if (!c.site.empty()) headers.push_back("Sec-Fetch-Site: " + c.site);
    HttpAnswer a = send("GET", path, headers);
    EXPECT_EQ(a.status, c.status) << c.site;
    EXPECT_EQ(a.body == "local file", c.status == 200) << c.site;
  }
}

// A body over the bound is refused and none of it kept: the host's peak memory stays where it was.
TEST_F(TestHostGuards, BodiesOverTheBoundAreRefusedAndNotKept) {
  auto peak_kib = [&] {
    std::ifstream status("/proc/" + std::to_string(host_->pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0L;
  };
  std::string head = "POST /__velto/ipc/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n" +
                     bearer() + "\r\nContent-Type: application/json\r\n";
  long before = peak_kib();
  std::string body = R"({"message":")" + std::string((64u << 20) - 13, 'x') + "\"}";
  ASSERT_EQ(body.size(), (64u << 20) + 1);
  HttpAnswer large =
      http_exchange(host_->port(), head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(large.status, 413);
  EXPECT_EQ(large.body, "request bodies are limited to 64 MiB");
  EXPECT_LT(peak_kib() - before, 16 * 1024) << "the body was kept";
  HttpAnswer chunked = http_exchange(host_->port(), head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 411);
  EXPECT_EQ(host_->call("ping", R"({"message":"x"})").status, 200);
}

// Clients that keep their connections and then go away once used up the host's descriptors.
TEST_F(TestHostGuards, ConnectionsAreReleased) {
  auto descriptors = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(host_->pid()) + "/fd")) ++n;
    return n;
  };
  std::size_t before = descriptors();
  for (int i = 0; i < 1100; ++i) ASSERT_EQ(send("GET", "/", {}).status, 403) << "request " << i;
  EXPECT_LT(descriptors(), before + 16);
  EXPECT_EQ(host_->call("ping", R"({"message":"x"})").status, 200);
}

}  // namespace
}  // namespace velto::testing
