#pragma once
#include <optional>
#include <string>

#include "ipc/json.hpp"
#include "shell/app_handle.hpp"

namespace velto::cli {

// A request the page carries out: the bridge sends it as `event` and answers once the page has
// done it (page_reply), or says that the window did not (silent_page_reply).
struct PageRequest {
  std::string command;
  std::string event;
  Json payload;
  nlohmann::json data;  // the reply's data when the page did it
};

// What one request asks for once its line has been read and checked.
struct CliOutcome {
  std::string reply_line;  // compact CliResponse and a line feed; empty while the page is asked
  bool stream_logs = false;
  std::optional<PageRequest> page = std::nullopt;
};

// How long the page has to take a request (the keys typed before it go first), and then to do it
// (a save may wait on a question to the user).
struct PageBounds {
  int takes_ms = 5000;
  int does_ms = 30000;
};

// The reply once the page answered {ok, error}; or {taken: false} when nothing on it listens.
std::string page_reply(const PageRequest& request, const Json& answer);
// The reply when the page did not answer in time: it never took the request, or took it and did
// not finish it.
std::string silent_page_reply(const PageRequest& request, bool taken, const PageBounds& bounds);

// Parses one request line and runs its command (the token check included).
CliOutcome run_cli_request(const std::string& line, const AppHandle& app, const std::string& token);

// The compact reply line {"ok":…,"data":…,"error":…}\n.
std::string cli_response(bool ok, const nlohmann::json& data, const std::string* error);

}  // namespace velto::cli
