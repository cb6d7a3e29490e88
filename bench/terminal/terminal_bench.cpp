// Output throughput of a terminal session (reader thread to event emitter to the loop's sink)
// beside a bare pty read in a tight loop, and the keystroke echo round trip of both. With
// --interrupt: the floor of the Ctrl+C benchmark, a bare pty reader's time from Ctrl+C under a
// second of `yes` to the prompt (ms, median of 5).
#include <glib.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "ipc/payload.hpp"
#include "shell/app_handle.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kKeystrokes = 1000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A program on a bare pty, read the plainest way.
struct BarePty {
  int master = -1;
  pid_t pid = -1;

  explicit BarePty(const std::string& program, const char* prompt = nullptr) {
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 120;
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      // As a terminal starts its program: ignored signals and the blocked mask survive exec, and
      // a bench started with SIGINT ignored (nohup, a background job) must not pass that on.
      struct sigaction defaults {};
      defaults.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &defaults, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (prompt) setenv("PS1", prompt, 1);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~BarePty() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(master);
  }
};

double bare_throughput(const std::string& producer, std::size_t& bytes) {
  auto start = Clock::now();
  BarePty pty(producer);
  char buf[4096];
  ssize_t n;
  bytes = 0;
  while ((n = read(pty.master, buf, sizeof buf)) > 0) bytes += static_cast<std::size_t>(n);
  return bytes / kMiB / seconds_since(start);
}

std::vector<double> bare_echo() {
  BarePty pty("/bin/sh");
  char buf[4096];
  usleep(200000);
  read(pty.master, buf, sizeof buf);  // the prompt
  std::vector<double> times;
  for (int i = 0; i < kKeystrokes; ++i) {
    auto start = Clock::now();
    write(pty.master, "a", 1);
    if (read(pty.master, buf, sizeof buf) <= 0) break;
    times.push_back(seconds_since(start) * 1e6);
  }
  write(pty.master,
        "\x15"
        "exit\n",
        6);
  return times;
}

// Reads once, waiting until the deadline at most (-1 then, as at the end of output).
ssize_t read_by(int fd, char* buf, std::size_t size, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  pollfd p{fd, POLLIN, 0};
  if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return -1;
  return read(fd, buf, size);
}

// Reads until the output ends with `tail` (false at the end of output, or after ten seconds).
bool read_until(int fd, const std::string& tail) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string seen;
  char buf[4096];
  ssize_t n;
  while ((n = read_by(fd, buf, sizeof buf, deadline)) > 0) {
    seen.append(buf, static_cast<std::size_t>(n));
    if (seen.size() >= tail.size() && seen.compare(seen.size() - tail.size(), tail.size(), tail) == 0) return true;
    if (seen.size() > 65536) seen.erase(0, seen.size() - tail.size());
  }
  return false;
}

double bare_interrupt() {
  const std::string prompt = "READY$ ";
  BarePty pty("/bin/sh", prompt.c_str());
  if (!read_until(pty.master, prompt)) return -1;
  write(pty.master, "yes\r", 4);
  char buf[4096];
  auto flood = Clock::now();
  while (seconds_since(flood) < 1.0)
    if (read_by(pty.master, buf, sizeof buf, flood + std::chrono::seconds(10)) <= 0) return -1;
  auto start = Clock::now();
  write(pty.master, "\x03", 1);
  if (!read_until(pty.master, prompt)) return -1;
  return seconds_since(start) * 1e3;
}

// Counts what reaches the event loop, as the web UI would get it.
class CountingSink : public velto::EventSink {
 public:
  std::string data_event, exit_event;
  std::size_t data_bytes = 0;
  std::size_t data_events = 0;
  bool exited = false;
  void deliver_event(const std::string& name, const std::string& payload_json) override {
    if (name == data_event) {
      data_bytes += payload_json.size() - 2;  // the quotes; the payload is plain letters
      ++data_events;
    } else if (name == exit_event) {
      exited = true;
    }
  }
};

struct App {
  GMainContext* context = g_main_context_new();
  velto::AppHandle handle;
  CountingSink sink;

  App() {
    auto core = velto::make_app_core(context, fs::current_path());
    handle = velto::AppHandle(core);
    velto::register_states(handle);
    velto::set_event_sink(*core, &sink);
  }
  ~App() {
    velto::set_event_sink(*handle.core(), nullptr);
    g_main_context_unref(context);
  }
  velto::Json run(const std::string& command, const velto::Json& args) {
    velto::Reply reply = velto::run_command_now(handle, command, velto::Payload::from_json({{"args", args}}));
    return velto::Json::parse(reply.body, nullptr, false);
  }
  std::string create(const std::string& cwd, const std::string& shell) {
    velto::Json info = run("create_terminal", {{"cwd", cwd}, {"shell", shell}});
    std::string id = info["data"]["id"];
    sink.data_event = "terminal:" + id + ":data";
    sink.exit_event = "terminal:" + id + ":exit";
    return id;
  }
};

double session_throughput(const std::string& dir, const std::string& producer, std::size_t& bytes) {
  App app;
  auto start = Clock::now();
  std::string id = app.create(dir, producer);
  while (!app.sink.exited) g_main_context_iteration(app.context, TRUE);
  double rate = app.sink.data_bytes / kMiB / seconds_since(start);
  bytes = app.sink.data_bytes;
  app.run("close_terminal", {{"id", id}});
  return rate;
}

std::vector<double> session_echo(const std::string& dir) {
  App app;
  std::string id = app.create(dir, "/bin/sh");
  while (app.sink.data_events == 0) g_main_context_iteration(app.context, TRUE);  // the prompt
  std::vector<double> times;
  for (int i = 0; i < kKeystrokes; ++i) {
    std::size_t seen = app.sink.data_events;
    auto start = Clock::now();
    app.run("write_terminal", {{"id", id}, {"data", "a"}});
    while (app.sink.data_events == seen) g_main_context_iteration(app.context, TRUE);
    times.push_back(seconds_since(start) * 1e6);
  }
  app.run("close_terminal", {{"id", id}});
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--interrupt") {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
      times.push_back(bare_interrupt());
      if (times.back() < 0) {
        std::fprintf(stderr, "bare pty reader: no prompt within 10 s of Ctrl+C under `yes`\n");
        return 1;
      }
    }
    std::printf("%.1f\n", median(times));
    return 0;
  }
  spdlog::set_level(spdlog::level::warn);
  char pattern[] = "/tmp/velto-term-bench-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string producer = dir + "/produce.sh";
  std::ofstream(producer) << "#!/bin/sh\nhead -c 200M /dev/zero | tr '\\0' x\n";
  fs::permissions(producer, fs::perms::owner_all);

  // Interleaved and best of two each, so a burst of load elsewhere does not decide the ratio.
  double bare = 0, session = 0;
  for (int round = 0; round < 2; ++round) {
    std::size_t bare_bytes = 0, session_bytes = 0;
    bare = std::max(bare, bare_throughput(producer, bare_bytes));
    session = std::max(session, session_throughput(dir, producer, session_bytes));
    if (bare_bytes != session_bytes)
      std::fprintf(stderr, "byte counts differ: bare %zu, session %zu\n", bare_bytes, session_bytes);
  }
  double echo_session = median(session_echo(dir));
  double echo_bare = median(bare_echo());
  fs::remove_all(dir);

  // A rate's ratio is the floor's rate over ours: the time ours takes over the floor's, as elsewhere.
  std::printf(
      "| terminal output, 200 MiB through reader and events | %.0f | MiB/s | bare pty read %.0f MiB/s (%.2f×) |\n",
      session, bare, bare / session);
  std::printf("| terminal keystroke echo, median of %d writes | %.0f | µs | bare pty %.0f µs (%.2f×) |\n", kKeystrokes,
              echo_session, echo_bare, echo_session / echo_bare);
  return 0;
}
