// A process that runs one Git command and ends when it does, so that a test can end it while
// Git is still running: run_git_helper [--watcher <program>] <folder> query|action <git arguments...>
// (--watcher: the child-group watcher becomes that program, as the editor's does).
#include <cstdio>
#include <string>
#include <vector>

#include "git_module/runner.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--watcher") {
    velto::platform::watch_child_groups(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: run_git_helper [--watcher <program>] <folder> query|action <git arguments...>\n");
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
