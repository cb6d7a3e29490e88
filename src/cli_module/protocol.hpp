#pragma once
#include <string>

#include "ipc/json.hpp"
#include "shell/app_handle.hpp"

namespace velto::cli {

// What one request asks for once its line has been read and checked.
struct CliOutcome {
  std::string reply_line;  // compact CliResponse and a line feed
  bool stream_logs = false;
};

// Parses one request line and runs its command (the token check included).
CliOutcome run_cli_request(const std::string& line, const AppHandle& app, const std::string& token);

// The compact reply line {"ok":…,"data":…,"error":…}\n.
std::string cli_response(bool ok, const nlohmann::json& data, const std::string* error);

}  // namespace velto::cli
