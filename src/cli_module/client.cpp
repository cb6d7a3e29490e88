#include "cli_module/client.hpp"

#include <cstdio>

namespace velto {

int run_cli_client(const std::vector<std::string>&) {
  std::fputs("Error: the command-line client is not available in this build\n", stderr);
  return 1;
}

}  // namespace velto
