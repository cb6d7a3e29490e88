#pragma once
// What the query tests watch for: programs that leave a mark each time they run, a loopback
// server that counts who connects, and Git run as a terminal runs it.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "git_fixture.hpp"

namespace velto::testing {

// Scripts that leave one marker file per program they stand for ("ran-<name>"): a program that
// fails, and a filter that passes its input through.
struct Markers {
  TempDir dir;
  std::string script, pass;

  Markers();
  std::string program(const std::string& name) const { return script + " " + name; }
  std::string filter(const std::string& name) const { return pass + " " + name; }
  // "name: arguments" of every program that ran.
  std::string ran() const;
  void clear() const;
  void make_stat_dirty(const std::filesystem::path& file) const;
};

// An HTTP server on 127.0.0.1 that counts connections and asks each for a password.
class Listener {
 public:
  Listener();
  ~Listener();
  int port() const { return port_; }
  int connections() const { return connections_; }
  void reset() { connections_ = 0; }

 private:
  void serve();
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

void write_text(const std::filesystem::path& file, const std::string& text);

// Git as a terminal runs it, without a prompt to wait on: its standard output and error.
std::string plain_git(const Repo& repo, const std::vector<std::string>& args);

}  // namespace velto::testing
