#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "cli_module/client.hpp"
#include "cli_module/protocol.hpp"
#include "cli_module/server.hpp"
#include "log_capture.hpp"
#include "test_support.hpp"

namespace velto {
namespace {

const std::string kToken = "secret-token";

std::string with_token(std::string line) {
  // Adds the token member the way the client does.
  auto j = Json::parse(line);
  j["token"] = kToken;
  return j.dump();
}

TEST(BridgeProtocol, RequestsAndAnswers) {
  testing::TempDir dir;
  auto file = dir.write("ä b/файл.txt", "x");
  testing::TestApp app;
  {
    auto st = app.state()->lock();
    st->log_store.add_log_entry("WARN", "hook", "w1");
    st->log_store.add_log_entry("ERROR", "hook", "e1");
    st->log_store.add_log_entry("warn", "frontend", "w2");
  }
  struct Case {
    std::string line;
    std::string reply;
  } cases[] = {
      {R"({"command":"ping","args":{}})", R"({"ok":true,"data":{"message":"pong: test"},"error":null})"},
      {R"({"command":"ping","args":{"message":""}})", R"({"ok":true,"data":{"message":"pong: "},"error":null})"},
      {R"({"command":"ping","args":null})", R"({"ok":true,"data":{"message":"pong: test"},"error":null})"},
      {R"({"command":"nope","args":{}})", R"({"ok":false,"data":null,"error":"Unknown command: nope"})"},
      {R"({"command":"open_file","args":{}})", R"({"ok":false,"data":null,"error":"Missing 'path' argument"})"},
      {R"({"command":"open_file","args":{"path":"/no/such"}})",
       R"({"ok":false,"data":null,"error":"File does not exist: /no/such"})"},
      {R"({"command":"open_folder","args":{"path":"/no/such"}})",
       R"({"ok":false,"data":null,"error":"Path does not exist: /no/such"})"},
      {R"({"command":"open_folder","args":{"path":")" + file.string() + R"("}})",
       R"({"ok":false,"data":null,"error":"Not a folder: )" + file.string() + R"("})"},
      // A folder is no file to open in a tab: refused, and no event goes out.
      {R"({"command":"open_file","args":{"path":")" + dir.path().string() + R"("}})",
       R"({"ok":false,"data":null,"error":"Not a file: )" + dir.path().string() + R"("})"},
      {R"({"command":"open_file","args":{"path":")" + file.string() + R"("}})",
       R"({"ok":true,"data":{"name":"файл.txt","path":")" + file.string() + R"("},"error":null})"},
      {R"({"command":"click_button","args":{"buttonId":""}})",
       R"({"ok":false,"data":null,"error":"Missing 'buttonId' argument"})"},
      {R"({"command":"save_file","args":{}})", R"({"ok":true,"data":null,"error":null})"},
      {R"({"command":"get_status","args":{}})",
       R"({"ok":true,"data":{"log_count":3,"recent_files_count":0,"terminal_count":0},"error":null})"},
      {R"({"command":"list_terminals","args":{}})", R"({"ok":true,"data":[],"error":null})"},
  };
  // The requests the page carries out answer once it has: here as a page that did it.
  std::vector<std::string> names;
  for (const auto& c : cases) {
    cli::CliOutcome out = cli::run_cli_request(with_token(c.line), app.handle(), kToken);
    if (out.page) {
      names.push_back(out.page->event + "=" + out.page->payload.dump());
      EXPECT_EQ(out.reply_line, "") << c.line;
      out.reply_line = cli::page_reply(*out.page, Json{{"ok", true}});
    }
    EXPECT_EQ(out.reply_line, c.reply + "\n") << c.line;
  }
  auto logs =
      Json::parse(cli::run_cli_request(with_token(R"({"command":"get_logs","args":{"level":"warn","limit":2}})"),
                                       app.handle(), kToken)
                      .reply_line);
  ASSERT_EQ(logs["data"].size(), 2u);
  EXPECT_EQ(logs["data"][0]["message"], "w2");
  EXPECT_EQ(logs["data"][0].begin().key(), "id");
  EXPECT_EQ(std::next(logs["data"][0].begin()).key(), "level");  // value form: names ascending
  auto errors = Json::parse(
      cli::run_cli_request(with_token(R"({"command":"get_errors","args":{"level":"warn"}})"), app.handle(), kToken)
          .reply_line);
  ASSERT_EQ(errors["data"].size(), 1u);
  EXPECT_EQ(errors["data"][0]["message"], "e1");

  app.pump(50);
  EXPECT_TRUE(app.events().empty()) << "the server sends them, not the request";
  EXPECT_EQ(names, (std::vector<std::string>{
                       "cli:open_file={\"name\":\"файл.txt\",\"path\":\"" + file.string() + "\"}",
                       "cli:save_file=\"\"",
                   }));
}

TEST(BridgeProtocol, MalformedRequestsAndTheToken) {
  testing::TestApp app;
  struct Case {
    std::string line;
    std::string starts_with;
  } cases[] = {
      {"not json", R"({"ok":false,"data":null,"error":"Unauthorized"})"},
      // The reader's own description, with where it stopped.
      {R"({"command":"ping","args":[1,],"token":"secret-token"})",
       R"({"ok":false,"data":null,"error":"Invalid request: parse error at line 1, column 29: syntax error)"},
      {R"({"command":"ping","token":"secret-token"})",
       R"({"ok":false,"data":null,"error":"Invalid request: missing field `args` at line 1 column 41"})"},
      {R"({"command":"ping","command":"x","args":{},"token":"secret-token"})",
       R"({"ok":false,"data":null,"error":"Invalid request: duplicate field `command` at line 1 column 65"})"},
      {R"({"command":7,"args":{},"token":"secret-token"})",
       R"({"ok":false,"data":null,"error":"Invalid request: invalid type: integer `7`, expected a string at line 1 column 12"})"},
      // 117 KB of nesting once ended the editor with bad_alloc.
      {R"({"token":"secret-token","command":"ping","args":)" + std::string(117 * 1024, '['),
       R"({"ok":false,"data":null,"error":"Invalid request: nested deeper than 64 levels"})"},
      {R"({"command":"ping","args":{}})", R"({"ok":false,"data":null,"error":"Unauthorized"})"},
      {R"({"command":"ping","args":{},"token":"wrong-token!"})", R"({"ok":false,"data":null,"error":"Unauthorized"})"},
      {R"({"command":"clear_logs","args":{},"token":"secret-tokeN"})",
       R"({"ok":false,"data":null,"error":"Unauthorized"})"},
  };
  app.state()->lock()->log_store.add_log_entry("INFO", "hook", "kept");
  for (const auto& c : cases) {
    auto reply = cli::run_cli_request(c.line, app.handle(), kToken).reply_line;
    EXPECT_EQ(reply.rfind(c.starts_with, 0), 0u) << c.line << " → " << reply;
  }
  EXPECT_EQ(app.state()->lock()->log_store.size(), 1u) << "an unauthorised request must run nothing";
}

TEST(BridgeServer, FirstFreePortOfTheRange) {
  // Blocks of ten ports below the kernel's range for outgoing connections (32768 up), where only
  // another run of this test binds. A block is ours once we hold its first four ports, with the
  // fifth free: a run elsewhere that finds the first port held moves on to the next block.
  std::uint16_t base = 0;
  std::vector<int> taken;
  for (unsigned first = 30000; first < 31000 && !base; first += 10) {
    for (unsigned port = first; port < first + 4; ++port) {
      auto l = cli::bind_first_free_port(port, port);
      if (!l) break;
      taken.push_back(l->fd);
    }
    auto fifth = taken.size() == 4 ? cli::bind_first_free_port(first + 4, first + 4) : std::nullopt;
    if (fifth) {
      close(fifth->fd);
      base = static_cast<std::uint16_t>(first);
    } else {
      for (int fd : taken) close(fd);
      taken.clear();
    }
  }
  ASSERT_NE(base, 0) << "no block of five free ports from 30000 to 30999";
  auto chosen = cli::bind_first_free_port(base, base + 9);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->port, base + 4);
  taken.push_back(chosen->fd);
  EXPECT_FALSE(cli::bind_first_free_port(base, base + 4));
  for (int fd : taken) close(fd);
}

// Runs the bridge's server on a free port of our own with the data folder pointing at it.
struct OwnBridge {
  testing::IsolatedHome home;
  testing::TestApp app;
  std::uint16_t port = 0;
  std::unique_ptr<cli::BridgeServer> server;
  std::thread thread;

  // The page's side: a thread that runs the app's event loop, where the page answers.
  std::atomic<bool> paging{true};
  std::thread page;
  cli::PageBounds bounds;
  std::chrono::milliseconds stream_period;

  explicit OwnBridge(cli::PageBounds bounds = {}, testing::TestApp::Page answers = ok_page,
                     std::chrono::milliseconds stream_period = std::chrono::milliseconds(100))
      : bounds(bounds), stream_period(stream_period) {
    std::filesystem::create_directories(home.data_folder());
    app.answer_as(std::move(answers));
    start(kToken);
    page = std::thread([this] {
      while (paging) app.pump(5);
    });
  }
  ~OwnBridge() {
    stop();
    paging = false;
    page.join();
  }
  void start(const std::string& token) {
    cli::Listener listener = *cli::bind_first_free_port(42000, 42900);
    port = listener.port;
    std::ofstream(home.data_folder() / "cli_token") << token;
    std::ofstream(home.data_folder() / "cli_port.txt") << port;
    server = std::make_unique<cli::BridgeServer>(listener, app.handle(), token, bounds, stream_period);
    thread = std::thread([this] { server->run(); });
  }
  void stop() {
    if (!server) return;
    server->stop();
    thread.join();
    server.reset();
  }
  // The editor started again: its bridge on another port, with a new token.
  void restart(const std::string& token) {
    stop();
    start(token);
  }
  static Json ok_page(const std::string&, const Json&) { return Json{{"ok", true}}; }
  void add_log(const std::string& message) { app.state()->lock()->log_store.add_log_entry("INFO", "hook", message); }
};

// A connection to the bridge; `wait` false leaves it to the kernel to finish the handshake, so
// a server that accepts nobody cannot hold up the test.
int connect_to(std::uint16_t port, bool wait = true) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && (wait || errno != EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Still open from the server's side: nothing to read and no end of stream.
bool still_open(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

// Reads until `needle` has arrived or the stream ends.
std::string read_until(int fd, const std::string& needle) {
  std::string got;
  char buf[4096];
  while (got.find(needle) == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

std::string tail_logs_request() { return "{\"command\":\"tail_logs\",\"args\":{},\"token\":\"" + kToken + "\"}\n"; }

// A text buffer that one thread may write while another reads it.
class SharedText : public std::streambuf {
 public:
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int overflow(int c) override {
    if (c == EOF) return 0;
    std::lock_guard lock(mutex_);
    text_ += static_cast<char>(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

struct Captured {
  int code;
  std::string out, err;
};

// Runs the client with its standard output going to `out` (a captured text by default).
Captured run_client(std::vector<std::string> args, std::streambuf* out_buffer = nullptr,
                    std::function<bool()> stop = nullptr) {
  args.insert(args.begin(), "velto");
  std::ostringstream out, err;
  auto* old_out = std::cout.rdbuf(out_buffer ? out_buffer : out.rdbuf());
  auto* old_err = std::cerr.rdbuf(err.rdbuf());
  int code = run_cli_client(args, std::move(stop));
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  return {code, out.str(), err.str()};
}

TEST(BridgeClient, CommandLinesAndOutput) {
  OwnBridge bridge;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"--cli"}, 0, "{\n  \"message\": \"pong: test\"\n}\n", ""},
      {{"--cli", "ping", "a", "b"}, 0, "{\n  \"message\": \"pong: b\"\n}\n", ""},
      {{"--cli", "open_file", "--path"}, 1, "", "Error: Missing 'path' argument\n"},
      {{"--cli", "--cli", "status"}, 1, "", "Error: Unknown command: status\n"},
      {{"--cli", "save_all_files"}, 0, "OK\n", ""},
      {{"--cli", "get_logs", "--limit", "5", "-v"}, 0, "[]\n", ""},
  };
  for (const auto& c : cases) {
    Captured r = run_client(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

// A loopback listener of the test's own that answers every request line with `reply`, as
// another user's editor (another token) or some other program would, and counts who came.
struct ForeignListener {
  cli::Listener listener;
  std::string reply;
  std::atomic<int> accepted{0};
  std::atomic<bool> stopping{false};
  std::thread thread;

  explicit ForeignListener(std::string answer) : listener(*cli::bind_first_free_port(42000, 42900)), reply(answer) {
    thread = std::thread([this] {
      while (!stopping) {
        pollfd p{listener.fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int fd = accept(listener.fd, nullptr, nullptr);
        if (fd < 0) continue;
        ++accepted;
        read_until(fd, "\n");
        (void)!write(fd, reply.data(), reply.size());
        close(fd);
      }
    });
  }
  ~ForeignListener() {
    stopping = true;
    thread.join();
    close(listener.fd);
  }
};

// The client talks only to the port its own editor wrote. With ten listeners of others up, a
// missing or unreadable port file is said to be that, and reaches none of them; a port that
// answers with another token, or with something that is no answer of the bridge, is no editor
// of this user: each fails, never printed as a result.
TEST(BridgeClient, TalksOnlyToThePortItsEditorWrote) {
  testing::IsolatedHome home;
  std::filesystem::create_directories(home.data_folder());
  std::ofstream(home.data_folder() / "cli_token") << kToken;
  std::vector<std::unique_ptr<ForeignListener>> others;
  for (int i = 0; i < 9; ++i)
    others.push_back(std::make_unique<ForeignListener>("{\"ok\":false,\"error\":\"Unauthorized\"}\n"));
  others.push_back(std::make_unique<ForeignListener>("HTTP/1.1 400 Bad Request\r\n\r\n"));
  const std::string unauthorised = std::to_string(others[3]->listener.port);
  const std::string stranger = std::to_string(others[9]->listener.port);
  std::uint16_t closed = 0;
  {
    auto spare = cli::bind_first_free_port(43000, 43900);
    ASSERT_TRUE(spare);
    closed = spare->port;
    close(spare->fd);
  }
  const auto file = (home.data_folder() / "cli_port.txt").string();
  const std::string none = "Error: No Velto editor of this user is listening";
  struct Case {
    std::optional<std::string> content;  // none: no port file
    std::string err;
  } cases[] = {
      {std::nullopt, none + " (no port file " + file + ")\n"},
      {"abc", none + " (no port in " + file + ")\n"},
      {"70000", none + " (no port in " + file + ")\n"},
      {"", none + " (no port in " + file + ")\n"},
      {unauthorised, none + " on port " + unauthorised + " (what answers there does not take this user's token)\n"},
      {stranger, none + " on port " + stranger + " (another program answers there)\n"},
      {std::to_string(closed) + "\n",
       "Error: Velto is not running (port " + std::to_string(closed) + " not available)\n"},
      {"  " + std::to_string(closed) + "  ",
       "Error: Velto is not running (port " + std::to_string(closed) + " not available)\n"},
      {"+" + std::to_string(closed),
       "Error: Velto is not running (port " + std::to_string(closed) + " not available)\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    if (c.content) std::ofstream(file) << *c.content;
    for (const char* command : {"ping", "save_all_files"}) {
      Captured r = run_client({"--cli", command});
      EXPECT_EQ(r.code, 1) << c.content.value_or("(no file)");
      EXPECT_EQ(r.out, "") << c.content.value_or("(no file)");
      EXPECT_EQ(r.err, c.err) << c.content.value_or("(no file)");
    }
  }
  // Only the two named in a port file were reached, twice each.
  for (std::size_t i = 0; i < others.size(); ++i)
    EXPECT_EQ(others[i]->accepted, i == 3 || i == 9 ? 2 : 0) << "listener " << i;

  Captured hash = run_client({"--cli", "build_hash"});
  EXPECT_EQ(hash.code, 0);
  EXPECT_EQ(hash.out.size(), 9u);

  // A FIFO in the place of the port file and of the token held the client in open() for ever;
  // they are read as missing.
  std::filesystem::remove(home.data_folder() / "cli_port.txt");
  std::filesystem::remove(home.data_folder() / "cli_token");
  ASSERT_EQ(::mkfifo((home.data_folder() / "cli_port.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((home.data_folder() / "cli_token").c_str(), 0600), 0);
  Captured odd = run_client({"--cli", "nope-command"});
  EXPECT_EQ(odd.code, 1);
  EXPECT_EQ(odd.err.rfind(none, 0), 0u) << odd.err;
}

// With every port of its range held by listeners of the test's own, the editor starts without a
// bridge and says so once in its log; the page hears it from get_bridge_status, and the port
// file of the editor that does listen is left alone.
TEST(BridgeServer, NoFreePortIsSaidOnceAndToThePage) {
  testing::IsolatedHome home;
  std::filesystem::create_directories(home.data_folder());
  std::ofstream(home.data_folder() / "cli_port.txt") << "41999";
  std::vector<int> held;
  std::uint16_t base = 0;
  for (unsigned first = 44000; first < 45000 && !base; first += 10) {
    for (unsigned port = first; port < first + 10; ++port) {
      auto l = cli::bind_first_free_port(static_cast<std::uint16_t>(port), static_cast<std::uint16_t>(port));
      if (!l) break;
      held.push_back(l->fd);
    }
    if (held.size() == 10) {
      base = static_cast<std::uint16_t>(first);
    } else {
      for (int fd : held) close(fd);
      held.clear();
    }
  }
  ASSERT_NE(base, 0) << "no block of ten free ports from 44000 to 44999";
  testing::TestApp app;
  testing::LogCapture log({"velto::cli_module"});
  cli::start_cli_server_on(app.handle(), base, base + 9);
  const std::string range = std::to_string(base) + " to " + std::to_string(base + 9);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"velto::cli_module error CLI: No available port found: ports " +
                                                  range + " are all taken, so `velto --cli` cannot reach this editor"});
  Json status = app.invoke("get_bridge_status", Json::object());
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["data"]["started"], true);
  EXPECT_TRUE(status["data"]["port"].is_null());
  std::ifstream file(home.data_folder() / "cli_port.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "41999");
  for (int fd : held) close(fd);
}

// A request the page carries out is answered by what the page did, and a window that does not
// take it (a stuck page) or does not finish it in time gets an error that says so.
TEST(BridgeServer, RequestsThePageCarriesOutAnswerWhatItDid) {
  struct Case {
    std::string name;
    testing::TestApp::Page page;  // none: the page never answers
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  auto failing = [](const std::string&, const Json&) {
    return Json{{"ok", false}, {"error", "“a.txt” was not saved: No space left on device"}};
  };
  auto taken_only = [](const std::string&, const Json&) -> Json { return Json{{"taken", true}}; };
  auto nothing_listens = [](const std::string&, const Json&) -> Json { return Json{{"taken", false}}; };
  testing::TempDir dir;
  auto file = dir.write("a.txt", "x");
  std::vector<Case> cases = {
      {"done", OwnBridge::ok_page, {"--cli", "save_all_files"}, 0, "OK\n", ""},
      {"done, with the request's data",
       OwnBridge::ok_page,
       {"--cli", "open_file", "--path", file.string()},
       0,
       "{\n  \"name\": \"a.txt\",\n  \"path\": \"" + file.string() + "\"\n}\n",
       ""},
      {"not done",
       failing,
       {"--cli", "save_all_files"},
       1,
       "",
       "Error: “a.txt” was not saved: No space left on device\n"},
      {"a stuck page",
       nullptr,
       {"--cli", "open_file", "--path", file.string()},
       1,
       "",
       "Error: The editor's window is not answering: it did not take open_file within 300 ms\n"},
      {"taken and not finished",
       taken_only,
       {"--cli", "save_file", "--path", file.string()},
       1,
       "",
       "Error: The editor's window took save_file but did not finish it within 600 ms\n"},
      {"a page still loading",
       nothing_listens,
       {"--cli", "close_all_files"},
       1,
       "",
       "Error: The editor's window is not ready (its page is loading): close_all_files was not done\n"},
  };
  for (const auto& c : cases) {
    OwnBridge bridge(cli::PageBounds{300, 600}, c.page);
    Captured r = run_client(c.args);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(BridgeServer, StalledClientIsDroppedAndTheNextServed) {
  OwnBridge bridge;
  int stalled = connect_to(bridge.port);
  ASSERT_GE(stalled, 0);
  (void)!write(stalled, "{\"command\":", 11);  // never finishes its line
  Captured r = run_client({"--cli", "ping"});
  EXPECT_EQ(r.code, 0) << r.err;
  char c;
  EXPECT_EQ(read(stalled, &c, 1), 0) << "the stalled connection is closed without a reply";
  close(stalled);
}

TEST(BridgeServer, SlowIdleAndStreamingClientsHoldUpNobody) {
  OwnBridge bridge;
  // An authenticated stream, running for about a minute.
  int stream = connect_to(bridge.port);
  ASSERT_GE(stream, 0);
  std::string request = tail_logs_request();
  ASSERT_EQ(write(stream, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ASSERT_EQ(read_until(stream, "\n"), "{\"ok\":true,\"data\":null,\"error\":null}\n");
  // More idle connections than may be open at once, and a client that sends a byte now and then.
  std::vector<int> idle;
  for (std::size_t i = 0; i < cli::BridgeServer::kMaxConnections + 20; ++i) {
    int fd = connect_to(bridge.port, false);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  int slow = connect_to(bridge.port, false);
  ASSERT_GE(slow, 0);
  pollfd connected{slow, POLLOUT, 0};
  ASSERT_EQ(poll(&connected, 1, 5000), 1);
  (void)!write(slow, "{", 1);
  (void)!write(slow, "\"", 1);

  auto start = std::chrono::steady_clock::now();
  Captured r = run_client({"--cli", "ping", "x", "good"});
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"message\": \"pong: good\"\n}\n");
  std::cout << "the good client waited " << waited.count() << " ms\n";

  // It was answered while the others were still waiting: none of them had been dropped for time.
  EXPECT_TRUE(still_open(slow)) << "the slow client was dropped before the good one was served";
  int open_idle = 0;
  for (int fd : idle) open_idle += still_open(fd) ? 1 : 0;
  // At the bound the longest-waiting connections made room for the newer ones.
  EXPECT_GE(open_idle, static_cast<int>(cli::BridgeServer::kMaxConnections) - 30);
  EXPECT_TRUE(still_open(idle.back()));
  // The stream goes on beside all of them.
  bridge.add_log("after the good client");
  EXPECT_NE(read_until(stream, "after the good client").find("\"message\":\"after the good client\"}\n"),
            std::string::npos);
  for (int fd : idle) close(fd);
  close(slow);
  close(stream);
}

TEST(BridgeServer, TailLogsStreamsNewEntries) {
  OwnBridge bridge;
  bridge.add_log("old");
  int fd = connect_to(bridge.port);
  ASSERT_GE(fd, 0);
  std::string req = tail_logs_request();
  (void)!write(fd, req.data(), req.size());
  std::string got = read_until(fd, "\n");
  bridge.add_log("fresh");
  got += read_until(fd, "fresh");
  close(fd);  // the stream ends at once
  EXPECT_EQ(got.rfind("{\"ok\":true,\"data\":null,\"error\":null}\n", 0), 0u);
  EXPECT_EQ(got.find("old"), std::string::npos);
  EXPECT_NE(got.find("\"level\":\"INFO\",\"source\":\"hook\",\"message\":\"fresh\"}\n"), std::string::npos);
}

// A client may shut down its sending side once its request is out; the stream is for its
// reading side and goes on.
TEST(BridgeServer, TailLogsOutlivesAHalfClose) {
  OwnBridge bridge;
  int fd = connect_to(bridge.port);
  ASSERT_GE(fd, 0);
  std::string req = tail_logs_request();
  for (bool line_end : {true, false}) {
    SCOPED_TRACE(line_end ? "request with its line end" : "request ended by the half-close");
    if (!line_end) {
      close(fd);
      fd = connect_to(bridge.port);
      ASSERT_GE(fd, 0);
    }
    std::string sent = line_end ? req : req.substr(0, req.size() - 1);
    ASSERT_EQ(write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
    ASSERT_EQ(read_until(fd, "\n"), "{\"ok\":true,\"data\":null,\"error\":null}\n");
    // The server has read the half-close before the entry comes.
    std::size_t want = line_end ? 1 : 2;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bridge.server->inputs_ended() < want && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(bridge.server->inputs_ended(), want);
    std::string entry = line_end ? "after the half-close" : "after the bare request";
    bridge.add_log(entry);
    EXPECT_NE(read_until(fd, entry).find("\"message\":\"" + entry + "\"}\n"), std::string::npos);
  }
  close(fd);
}

// The client follows the log beside another stream, and on after the editor starts again (its
// bridge on another port, with another token) until it is stopped.
TEST(BridgeClient, StreamsBesideAnotherStreamAndFollowsARestart) {
  auto bridge = std::make_unique<OwnBridge>();
  int first = connect_to(bridge->port);
  ASSERT_GE(first, 0);
  std::string req = tail_logs_request();
  (void)!write(first, req.data(), req.size());
  ASSERT_EQ(read_until(first, "\n"), "{\"ok\":true,\"data\":null,\"error\":null}\n");

  SharedText shown;
  Captured second;
  std::atomic<bool> stop{false};
  std::thread client([&] { second = run_client({"--cli", "tail_logs"}, &shown, [&stop] { return stop.load(); }); });
  // New entries until the stream shows one, for longer than the client's own time limit.
  auto log_until_shown = [&](const std::string& word) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0;
         shown.text().find("\"message\":\"" + word) == std::string::npos && std::chrono::steady_clock::now() < until;
         ++i) {
      bridge->add_log(word + " " + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  log_until_shown("tick");
  bridge->restart("another-token");  // the server closes both streams
  close(first);
  log_until_shown("after the restart");
  stop = true;
  client.join();
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(shown.text().rfind("Listening to logs... (Ctrl+C to stop)\n", 0), 0u) << shown.text();
  EXPECT_NE(shown.text().find("\"source\":\"hook\",\"message\":\"tick"), std::string::npos) << shown.text();
  EXPECT_NE(shown.text().find("\"message\":\"after the restart"), std::string::npos) << shown.text();
  EXPECT_EQ(second.err, "Velto stopped sending its log; waiting for it to listen again...\nListening to logs again\n");
}

// A stream runs until its client goes: not for a number of cycles (here a 1 ms period, so well
// past what was once its minute).
TEST(BridgeServer, TailLogsFollowsUntilTheClientGoes) {
  OwnBridge bridge({}, OwnBridge::ok_page, std::chrono::milliseconds(1));
  int fd = connect_to(bridge.port);
  ASSERT_GE(fd, 0);
  std::string req = tail_logs_request();
  (void)!write(fd, req.data(), req.size());
  ASSERT_EQ(read_until(fd, "\n"), "{\"ok\":true,\"data\":null,\"error\":null}\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(still_open(fd));
  bridge.add_log("still following");
  EXPECT_NE(read_until(fd, "still following").find("\"message\":\"still following\"}\n"), std::string::npos);
  close(fd);
}

// A refused stream says why and fails, as any other refused request does.
TEST(BridgeClient, ARefusedStreamFails) {
  OwnBridge bridge;
  std::ofstream(bridge.home.data_folder() / "cli_token") << "not-the-token";
  Captured r = run_client({"--cli", "tail_logs"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // The token the bridge refuses is not this user's editor's: said so, not "Unauthorized".
  EXPECT_NE(r.err.find("No Velto editor of this user is listening on port " + std::to_string(bridge.port)),
            std::string::npos)
      << r.err;
}

TEST(BridgeProtocol, OverDeepAndUnauthenticatedLinesAreRefusedBeforeTheyAreRead) {
  testing::TestApp app;
  const std::string deep(117 * 1024, '[');
  const std::string ping = R"("command":"ping","args":)";
  const std::string token = R"("token":"secret-token")";
  const std::string too_deep = R"({"ok":false,"data":null,"error":"Invalid request: nested deeper than 64 levels"})";
  const std::string unauthorized = R"({"ok":false,"data":null,"error":"Unauthorized"})";
  const std::string pong = R"({"ok":true,"data":{"message":"pong: test"},"error":null})";
  struct Case {
    std::string name, line, reply;
  };
  const std::vector<Case> cases = {
      {"a line of [", deep, unauthorized},
      {"deep arguments, no token", "{" + ping + deep, too_deep},
      {"deep arguments before the token", "{" + ping + deep + "," + token + "}", too_deep},
      {"deep arguments after the token", "{" + token + "," + ping + deep, too_deep},
      {"deep in a string is no nesting", "{" + token + "," + ping + "{\"m\":\"" + deep + "\"}}", pong},
      {"64 levels in all", "{" + token + "," + ping + std::string(63, '[') + std::string(63, ']') + "}", pong},
      {"65 levels", "{" + token + "," + ping + std::string(64, '[') + std::string(64, ']') + "}", too_deep},
      {"the token only inside args", "{" + ping + "{" + token + "}}", unauthorized},
      {"the token twice", "{" + token + "," + token + "," + ping + "{}}", unauthorized},
      {"a token with an escape", R"({"token":"secret\u002dtoken",)" + ping + "{}}", unauthorized},
      {"the token's name escaped, given twice", "{" + token + R"(,"\u0074oken":"x",)" + ping + "{}}",
       R"({"ok":false,"data":null,"error":"Invalid request: duplicate field `token` at line 1 column 68"})"},
      {"spaces everywhere", " { " + token + " , \"command\" : \"ping\" , \"args\" : null } ", pong},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::run_cli_request(c.line, app.handle(), kToken).reply_line, c.reply + "\n") << c.name;
  }
}

}  // namespace
}  // namespace velto
