#pragma once
#include <functional>
#include <string>
#include <vector>

namespace velto {
// Client mode: one request to the running editor; returns the process exit code. `tail_logs`
// follows the log until the process is interrupted, or until `stop` answers true (tests).
int run_cli_client(const std::vector<std::string>& args, std::function<bool()> stop = nullptr);
}  // namespace velto
