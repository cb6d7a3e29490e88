// Times `velto --cli` calls against a running editor (the test host) beside a floor: this program
// started again with --round-trip, which does the same socket round trip (port file, token, one
// request line, one reply line) with nothing else loaded. Calls alternate, so load hits both alike.
//   cli_bench <velto> <data folder> <calls>   prints "<velto median ms> <floor median ms> <reply>"
//   cli_bench --round-trip <data folder>      one bare ping
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

int round_trip(const std::string& folder) {
  int port = std::atoi(slurp(folder + "/cli_port.txt").c_str());
  std::string line = R"({"args":{},"command":"ping","token":")" + slurp(folder + "/cli_token") + "\"}\n";
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return 1;
  std::string reply;
  char buffer[4096];
  while (reply.find('\n') == std::string::npos) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  return reply.find("\"ok\":true") == std::string::npos;
}

// Wall time of one run of the command, its standard output kept in `out`.
double timed_run(std::vector<std::string> command, std::string& out) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  for (auto& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::exit(2);
  close(pipe_fds[1]);
  out.clear();
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  close(pipe_fds[0]);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "cli_bench: %s failed: %s\n", argv[0], out.c_str());
    std::exit(1);
  }
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--round-trip") return round_trip(argv[2]);
  if (argc != 4) {
    std::fprintf(stderr, "usage: cli_bench <velto> <data folder> <calls>\n");
    return 2;
  }
  std::string self = "/proc/self/exe";
  std::vector<char> exe(4096);
  ssize_t n = readlink(self.c_str(), exe.data(), exe.size() - 1);
  if (n <= 0) return 2;
  std::string me(exe.data(), static_cast<std::size_t>(n));
  int calls = std::max(1, std::atoi(argv[3]));
  std::vector<double> ours, floor;
  std::string reply, bare;
  for (int i = 0; i < calls + 3; ++i) {
    double a = timed_run({argv[1], "--cli"}, reply);
    double b = timed_run({me, "--round-trip", argv[2]}, bare);
    if (i < 3) continue;  // warm-up
    ours.push_back(a);
    floor.push_back(b);
  }
  std::replace(reply.begin(), reply.end(), '\n', ' ');  // the client prints the answer indented
  std::printf("%.2f %.2f %s\n", median(ours), median(floor), reply.c_str());
  return 0;
}
