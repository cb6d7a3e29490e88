#include "cli_module/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cli_module/protocol.hpp"
#include "core/app_state.hpp"
#include "core/log_targets.hpp"
#include "core/paths.hpp"
#include "platform/private_file.hpp"
#include "shell/secret.hpp"

namespace velto::cli {

// Answers of the page, handed from the event loop to the server's thread.
struct PageAnswers {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, Json>> list;
  int wake_fd = -1;  // -1 once the server is gone
};

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMaxRequestBytes = 1 << 20;
constexpr milliseconds kRequestTime{5000};  // from the connection to the end of its request line
constexpr milliseconds kSendStall{5000};    // a client that takes none of its answer for this long goes
constexpr milliseconds kStreamPeriod{100};
// A stream runs until its client goes. A client that went without a word is found by the next
// entry it cannot take, or, while nothing is logged, by the kernel's probes of an idle connection.
constexpr int kIdleProbeAfterSeconds = 30;
constexpr int kIdleProbeEverySeconds = 10;
constexpr int kIdleProbes = 3;
// Log lines a stream may hold for a client that does not read them; beyond it the stream ends
// as a failed send would end it.
constexpr std::size_t kMaxStreamBacklog = 4 << 20;
constexpr milliseconds kPageGrace{500};

std::int64_t epoch_ms_from_now(milliseconds ahead) {
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch() + ahead).count();
}

struct Connection {
  int fd = -1;
  Clock::time_point deadline;  // reading: the request's bound; sending: the stall bound
  bool reading = true;
  std::string in;
  std::string out;
  std::size_t sent = 0;
  bool close_when_sent = false;
  // tail_logs, once the reply is queued
  bool streaming = false;
  std::optional<std::uint64_t> cursor;
  Clock::time_point next_cycle;
  bool closed = false;
  // The client has shut down its sending side (or closed): nothing more to read. That alone does
  // not end a stream; a send that fails does.
  bool input_ended = false;
  // A request the page carries out, until its answer (deadline: for the page to take it, then
  // to do it).
  std::optional<PageRequest> page;
  bool page_taken = false;
  std::uint64_t answer_id = 0;
  std::uint64_t serial = 0;

  bool sending() const { return sent < out.size(); }
};

void close_connection(Connection& c) {
  if (c.closed) return;
  close(c.fd);
  c.closed = true;
}

// Sends what the client takes now; closes when all is out and nothing follows, or on an error.
void flush(Connection& c, Clock::time_point now) {
  while (c.sending()) {
    ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return close_connection(c);
    c.sent += static_cast<std::size_t>(n);
    c.deadline = now + kSendStall;
  }
  c.out.clear();
  c.sent = 0;
  if (c.close_when_sent) close_connection(c);
}

void probe_when_idle(int fd) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kIdleProbeAfterSeconds, sizeof kIdleProbeAfterSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kIdleProbeEverySeconds, sizeof kIdleProbeEverySeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kIdleProbes, sizeof kIdleProbes);
}

void start_reply(Connection& c, const CliOutcome& outcome, SharedAppState& state, const PageBounds& bounds,
                 Clock::time_point now, milliseconds period) {
  c.reading = false;
  std::string().swap(c.in);
  if (outcome.page) {
    // A grace beyond the page's own bound, which it reads from the request: a page that takes it
    // at the last moment is still heard.
    c.page = outcome.page;
    c.deadline = now + milliseconds(bounds.takes_ms) + kPageGrace;
    return;
  }
  c.page.reset();
  c.out = outcome.reply_line;
  c.sent = 0;
  c.deadline = now + kSendStall;
  if (outcome.stream_logs) {
    c.streaming = true;
    c.cursor = state.lock()->log_store.newest_id();
    c.next_cycle = now + period;
    probe_when_idle(c.fd);
  } else {
    c.close_when_sent = true;
  }
}

// One request line: up to the first line feed, or everything up to the end of the stream.
void on_readable(Connection& c, const AppHandle& app, const std::string& token, const PageBounds& bounds,
                 Clock::time_point now, milliseconds period, std::atomic<std::size_t>& inputs_ended) {
  char buffer[16384];
  while (!c.closed && c.reading) {
    ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) return close_connection(c);
    if (n == 0) {
      c.input_ended = true;
      ++inputs_ended;
    }
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    auto feed = chunk.find('\n');
    c.in.append(chunk.substr(0, feed));
    if (c.in.size() > kMaxRequestBytes) return close_connection(c);
    if (n > 0 && feed == std::string_view::npos) continue;
    CliOutcome outcome;
    try {
      outcome = run_cli_request(c.in, app, token);
    } catch (const std::exception& e) {
      // One request must not end the editor (an answer too large to build, say).
      log::cli()->warn("CLI: request failed: {}", e.what());
      return close_connection(c);
    }
    start_reply(c, outcome, *app.state<SharedAppState>(), bounds, now, period);
    flush(c, now);
  }
}

// A streaming client sends nothing more; what it does send is dropped. The end of its input may
// be a half-close after the request, so it only stops the reading: a client that has really gone
// shows as a hang-up or error on the socket, or as the next send failing.
void on_stream_input(Connection& c, std::atomic<std::size_t>& inputs_ended) {
  char buffer[4096];
  while (true) {
    ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) return close_connection(c);
    if (n == 0) {
      c.input_ended = true;
      ++inputs_ended;
      return;
    }
  }
}

// Adds the entries that are new since the last cycle; the state lock is held only to copy them.
void feed_stream(Connection& c, SharedAppState& state, Clock::time_point now, milliseconds period) {
  std::vector<LogEntry> fresh = state.lock()->log_store.entries_after(c.cursor);
  bool was_idle = !c.sending();
  for (const auto& entry : fresh) {
    c.cursor = entry.id;
    c.out += to_compact_json(serialize_log_entry(entry));
    c.out += '\n';
  }
  if (c.out.size() - c.sent > kMaxStreamBacklog) return close_connection(c);
  if (was_idle && c.sending()) c.deadline = now + kSendStall;
  c.next_cycle += period;
  flush(c, now);
}

// The reply to a request the page was asked to carry out; its answer is forgotten.
void answer_page_request(Connection& c, std::string reply, const AppHandle& app, Clock::time_point now) {
  if (c.answer_id) app.forget_answer(c.answer_id);
  c.answer_id = 0;
  c.page.reset();
  c.out = std::move(reply);
  c.sent = 0;
  c.deadline = now + kSendStall;
  c.close_when_sent = true;
  flush(c, now);
}

int poll_timeout(const std::vector<Connection>& conns, Clock::time_point now,
                 std::optional<Clock::time_point> listener_resumes) {
  std::optional<Clock::time_point> first = listener_resumes;
  auto consider = [&](Clock::time_point t) {
    if (!first || t < *first) first = t;
  };
  for (const auto& c : conns) {
    if (c.reading || c.sending() || c.page) consider(c.deadline);
    if (c.streaming && !c.close_when_sent) consider(c.next_cycle);
  }
  if (!first) return -1;
  auto left = std::chrono::duration_cast<milliseconds>(*first - now).count() + 1;
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool set_non_blocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The page's answers arrive on the event loop; the loop's callback hands them over here.
void ask_page(Connection& c, const AppHandle& app, const std::shared_ptr<PageAnswers>& inbox,
              const PageBounds& bounds) {
  std::weak_ptr<PageAnswers> answers = inbox;
  std::uint64_t serial = c.serial;
  c.answer_id = app.emit_for_answer(c.page->event, c.page->payload, epoch_ms_from_now(milliseconds(bounds.takes_ms)),
                                    [answers, serial](const Json& answer) {
                                      auto inbox = answers.lock();
                                      if (!inbox) return;
                                      std::lock_guard lock(inbox->mutex);
                                      if (inbox->wake_fd < 0) return;
                                      inbox->list.emplace_back(serial, answer);
                                      (void)!write(inbox->wake_fd, "a", 1);
                                    });
}

void take_page_answers(std::vector<Connection>& conns, PageAnswers& inbox, const AppHandle& app,
                       const PageBounds& bounds, Clock::time_point now) {
  std::vector<std::pair<std::uint64_t, Json>> list;
  {
    std::lock_guard lock(inbox.mutex);
    list.swap(inbox.list);
  }
  for (auto& [serial, answer] : list) {
    auto c = std::find_if(conns.begin(), conns.end(), [&](const Connection& k) { return k.serial == serial; });
    if (c == conns.end() || c->closed || !c->page) continue;
    auto taken = answer.find("taken");
    if (taken != answer.end() && *taken == true) {
      c->page_taken = true;
      c->deadline = now + milliseconds(bounds.does_ms);
      continue;
    }
    c->answer_id = 0;  // the last answer: the core has let it go
    answer_page_request(*c, page_reply(*c->page, answer), app, now);
  }
}

}  // namespace

std::optional<Listener> bind_first_free_port(std::uint16_t first, std::uint16_t last) {
  for (unsigned port = first; port <= last; ++port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The trial bind is kept as the listener: no window between probe and bind.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 128) == 0)
      return Listener{fd, static_cast<std::uint16_t>(port)};
    close(fd);
  }
  return std::nullopt;
}

BridgeServer::BridgeServer(Listener listener, AppHandle app, std::string token, PageBounds bounds,
                           std::chrono::milliseconds stream_period)
    : listener_(listener),
      app_(std::move(app)),
      token_(std::move(token)),
      stream_period_(stream_period),
      bounds_(bounds),
      answers_(std::make_shared<PageAnswers>()) {
  // accept() after a wake-up must not wait for a client that has gone again meanwhile.
  set_non_blocking(listener_.fd);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = wake[0];
    wake_write_ = wake[1];
  }
  answers_->wake_fd = wake_write_;
}

BridgeServer::~BridgeServer() {
  {
    std::lock_guard lock(answers_->mutex);
    answers_->wake_fd = -1;
  }
  close(listener_.fd);
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
}

void BridgeServer::stop() {
  stopping_ = true;
  if (wake_write_ >= 0) (void)!write(wake_write_, "x", 1);
}

void BridgeServer::run() {
  auto state = app_.state<SharedAppState>();
  std::vector<Connection> conns;
  std::uint64_t next_serial = 1;
  std::optional<Clock::time_point> listener_resumes;  // after running out of descriptors
  std::vector<pollfd> fds;
  while (!stopping_) {
    auto now = Clock::now();
    take_page_answers(conns, *answers_, app_, bounds_, now);
    for (auto& c : conns) {
      if (!c.closed && c.page && now >= c.deadline)
        answer_page_request(c, silent_page_reply(*c.page, c.page_taken, bounds_), app_, now);
      if (!c.closed && c.streaming && !c.close_when_sent && now >= c.next_cycle)
        feed_stream(c, *state, now, stream_period_);
      // A request not finished in time is dropped without a reply, as is an answer nobody takes.
      if (!c.closed && (c.reading || c.sending()) && now >= c.deadline) close_connection(c);
    }
    std::erase_if(conns, [](const Connection& c) { return c.closed; });
    if (listener_resumes && now >= *listener_resumes) listener_resumes.reset();

    fds.clear();
    fds.push_back({wake_read_, POLLIN, 0});
    fds.push_back({listener_resumes ? -1 : listener_.fd, POLLIN, 0});
    for (const auto& c : conns) {
      short events = c.sending() ? POLLOUT : 0;
      if (c.reading || (c.streaming && !c.input_ended)) events |= POLLIN;
      // While the page works on it, only a hang-up or an error matters (reported unasked).
      fds.push_back({c.fd, events, 0});
    }
    int ready = poll(fds.data(), fds.size(), poll_timeout(conns, now, listener_resumes));
    if (ready < 0 && errno != EINTR) {
      log::cli()->warn("CLI: poll failed: {}", std::strerror(errno));
      std::this_thread::sleep_for(kStreamPeriod);
      continue;
    }
    if (ready <= 0) continue;
    now = Clock::now();
    if (fds[0].revents & POLLIN) {
      char drained[64];
      while (read(wake_read_, drained, sizeof drained) > 0) {
      }
    }

    for (std::size_t i = 0; i < conns.size(); ++i) {
      Connection& c = conns[i];
      short revents = fds[i + 2].revents;
      if (!revents) continue;
      if (revents & POLLNVAL) {
        close_connection(c);
        continue;
      }
      if (c.reading) {
        on_readable(c, app_, token_, bounds_, now, stream_period_, inputs_ended_);
        if (!c.closed && c.page && !c.answer_id) ask_page(c, app_, answers_, bounds_);
      } else if (c.page) {
        if (revents & (POLLHUP | POLLERR)) {
          if (c.answer_id) app_.forget_answer(c.answer_id);
          close_connection(c);
        }
      } else {
        if (revents & POLLOUT) flush(c, now);
        if (!c.closed && c.streaming && !c.input_ended && (revents & POLLIN)) on_stream_input(c, inputs_ended_);
        // Both directions shut, or a reset: the client is gone.
        if (!c.closed && (revents & (POLLHUP | POLLERR))) close_connection(c);
      }
    }
    std::erase_if(conns, [](const Connection& c) { return c.closed; });

    if (fds[1].revents & POLLIN) {
      while (true) {
        if (conns.size() >= kMaxConnections) {
          // Full: the connection that has waited longest for its request line makes room.
          auto oldest = std::find_if(conns.begin(), conns.end(), [](const Connection& c) { return c.reading; });
          if (oldest == conns.end()) break;  // all busy answering: the rest wait in the backlog
          close(oldest->fd);
          conns.erase(oldest);
        }
        int fd = accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          log::cli()->warn("CLI: Connection error: {}", std::strerror(errno));
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            listener_resumes = now + kStreamPeriod;  // not a busy loop while descriptors are short
          break;
        }
        Connection c;
        c.fd = fd;
        c.serial = next_serial++;
        c.deadline = now + kRequestTime;
        conns.push_back(std::move(c));
      }
    }
  }
  for (auto& c : conns) {
    if (c.answer_id) app_.forget_answer(c.answer_id);
    close_connection(c);
  }
}

namespace {
// -1 before the start, 0 when no port was free, else the port.
std::atomic<int> started_on{-1};
}  // namespace

BridgeState bridge_state() {
  int port = started_on.load();
  if (port < 0) return {};
  return {true, port > 0 ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(port)) : std::nullopt};
}

void start_cli_server(const AppHandle& app) { start_cli_server_on(app, kFirstPort, kLastPort); }

void start_cli_server_on(const AppHandle& app, std::uint16_t first, std::uint16_t last) {
  auto listener = bind_first_free_port(first, last);
  if (!listener) {
    // Said once here; the status bar says it too (get_bridge_status).
    log::cli()->error(
        "CLI: No available port found: ports {} to {} are all taken, so `velto --cli` cannot reach this editor", first,
        last);
    started_on = 0;
    return;
  }
  started_on = listener->port;
  std::string token = shell::random_token();
  if (auto folder = data_folder(); folder && create_private_folder(*folder)) {
    // The token first: a client that finds the new port must also find the new token.
    auto written = write_private_file_atomically(*folder / "cli_token", token);
    if (written) written = write_private_file_atomically(*folder / "cli_port.txt", std::to_string(listener->port));
    if (!written) log::cli()->warn("CLI: cannot write the port and token files: {}", written.error().display());
  }
  log::cli()->info("CLI server starting on port {}", listener->port);
  // Serves until the process ends.
  auto server = std::make_shared<BridgeServer>(*listener, app, std::move(token));
  std::thread([server] { server->run(); }).detach();
}

}  // namespace velto::cli
