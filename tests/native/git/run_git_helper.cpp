// A process that runs one Git command and ends when it does, so that a test can end it while
// Git is still running: run_git_helper <folder> query|action <git arguments...>
#include <cstdio>
#include <string>
#include <vector>

#include "git_module/runner.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: run_git_helper <folder> query|action <git arguments...>\n");
    return 2;
  }
  // Longer than any test waits: only the test ends this process.
  velto::git::git_limits = {std::chrono::hours(1), std::chrono::hours(1)};
  velto::git::prepare_queries();
  std::vector<std::string> args(argv + 3, argv + argc);
  auto kind = std::string(argv[2]) == "action" ? velto::git::GitRun::action : velto::git::GitRun::query;
  auto out = velto::git::run_git(argv[1], args, kind);
  std::printf("%s\n", out ? out->c_str() : out.error().message.c_str());
  return out ? 0 : 1;
}
