#include "query_markers.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "platform/process.hpp"

namespace velto::testing {

namespace fs = std::filesystem;

Markers::Markers() {
  std::string log = "#!/bin/sh\necho \"$*\" >> '" + dir.path().string() + "/ran-'\"$1\"\n";
  auto file = dir.write("run.sh", log + "exit 1\n");
  auto through = dir.write("pass.sh", log + "exec cat\n");
  chmod(file.c_str(), 0755);
  chmod(through.c_str(), 0755);
  script = file.string();
  pass = through.string();
}

std::string Markers::ran() const {
  std::string out;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("ran-", 0) == 0)
      out += e.path().filename().string() + ": " + read_text(e.path());
  return out;
}

void Markers::clear() const {
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("ran-", 0) == 0) fs::remove(e.path());
}

void Markers::make_stat_dirty(const fs::path& file) const {
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(1));
}

Listener::Listener() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(fd_, 16) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    ADD_FAILURE() << "no loopback listener";
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

Listener::~Listener() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

void Listener::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int client = accept(fd_, nullptr, nullptr);
    if (client < 0) continue;
    ++connections_;
    char buffer[4096];
    (void)!read(client, buffer, sizeof buffer);
    const char reply[] =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n";
    (void)!write(client, reply, sizeof reply - 1);
    close(client);
  }
}

void write_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string plain_git(const Repo& repo, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions options;
  options.working_dir = repo.path();
  options.environment = {{"GIT_TERMINAL_PROMPT", "0"}};
  auto run = platform::run_process(argv, options);
  return run ? run->standard_output + run->standard_error : std::string();
}

}  // namespace velto::testing
