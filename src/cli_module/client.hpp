#pragma once
#include <string>
#include <vector>

namespace velto {
// Client mode: one request to the running editor; returns the process exit code.
int run_cli_client(const std::vector<std::string>& args);
}  // namespace velto
