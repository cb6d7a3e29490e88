#include "terminal_fixture.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>

namespace velto::testing {
namespace fs = std::filesystem;

void TerminalTest::TearDown() {
  Json list = app_.invoke("list_terminals", Json::object());
  for (const auto& info : list["data"]) app_.invoke("close_terminal", Json{{"id", info["id"]}});
}

Json TerminalTest::create(Json args) {
  Json answer = app_.invoke("create_terminal", args);
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  return answer.value("data", Json::object());
}

Json TerminalTest::write(const std::string& id, const std::string& data) {
  return app_.invoke("write_terminal", Json{{"id", id}, {"data", data}});
}

std::string TerminalTest::output(const std::string& id) {
  std::string text;
  const std::string name = "terminal:" + id + ":data";
  for (const auto& [event, payload] : app_.events())
    if (event == name) text += payload.get<std::string>();
  return text;
}

bool TerminalTest::wait_for_output(const std::string& id, const std::string& needle, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (output(id).find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until) return false;
    app_.pump(20);
  }
  return true;
}

bool TerminalTest::wait_for_exit(const std::string& id, int timeout_ms) {
  const std::string name = "terminal:" + id + ":exit";
  app_.wait_for_event(name, timeout_ms);
  return !payloads(name).empty();
}

std::vector<std::string> TerminalTest::log_lines() {
  std::vector<std::string> lines;
  for (const auto& payload : payloads("terminal:log")) lines.push_back(payload.get<std::string>());
  return lines;
}

std::vector<Json> TerminalTest::payloads(const std::string& event) {
  std::vector<Json> found;
  for (const auto& [name, payload] : app_.events())
    if (name == event) found.push_back(payload);
  return found;
}

ChildCount count_children() {
  ChildCount count;
  const std::string me = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) continue;
    // pid (comm) state ppid …; comm may hold blanks, so read after the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != me) continue;
    ++count.all;
    if (state == "Z") ++count.zombies;
  }
  return count;
}

fs::path write_script(const TempDir& dir, const std::string& rel, const std::string& body) {
  fs::path p = dir.write(rel, body);
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return p;
}

}  // namespace velto::testing
