#include "git_module/query_sandbox.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "git_module/text.hpp"
#include "platform/process.hpp"

namespace velto::git {
namespace {

namespace fs = std::filesystem;

std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

struct Made {
  std::string key;  // the git it was made for: its path, file and exec folder
  std::shared_ptr<const platform::ExecSandbox> sandbox;
  std::string why_not;
};

Made make_for(const std::string& git, std::string key) {
  Made made{std::move(key), nullptr, {}};
  if (platform::landlock_abi() < 1) {
    made.why_not = "the kernel offers no Landlock";
    return made;
  }
  auto loader = platform::program_loader(git);
  if (!loader) {
    made.why_not = git + " is no program the kernel loads itself (a script?)";
    return made;
  }
  // Git's own programs, as Git itself names their folder.
  platform::ProcessOptions options;
  options.working_dir = "/";
  auto exec_path = platform::run_process({git, "--exec-path"}, options);
  std::string exec_dir =
      exec_path && exec_path->succeeded() ? canonical(std::string(trim_unicode_space(exec_path->standard_output))) : "";
  if (exec_dir.empty()) {
    made.why_not = "git --exec-path gave no folder";
    return made;
  }
  std::vector<fs::path> allowed = {canonical(git), exec_dir};
  if (!loader->empty()) allowed.push_back(canonical(loader->string()));
  for (const auto& path : allowed)
    if (path.empty()) {
      made.why_not = "a path to allow does not resolve";
      return made;
    }
  auto sandbox = platform::ExecSandbox::create(allowed);
  if (!sandbox)
    made.why_not = "the rules could not be made: " + sandbox.error().message();
  else
    made.sandbox = std::move(*sandbox);
  return made;
}

}  // namespace

std::shared_ptr<const platform::ExecSandbox> query_sandbox(QueryPrograms programs, std::string* why_not) {
  if (programs == QueryPrograms::with_users_filters) {
    static const auto network_only = platform::ExecSandbox::create(std::nullopt);
    if (!network_only && why_not) *why_not = "this kernel's Landlock has no network rules";
    return network_only ? *network_only : nullptr;
  }
  static std::mutex mutex;
  static Made made;
  std::string git = platform::find_program("git");
  if (git.empty()) {
    if (why_not) *why_not = "git is not on PATH";
    return nullptr;
  }
  struct stat st {};
  stat(git.c_str(), &st);
  const char* exec_path = getenv("GIT_EXEC_PATH");
  std::string key = git + '\0' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
                    std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + '\0' +
                    (exec_path ? exec_path : "\x01");
  std::lock_guard lock(mutex);
  if (made.key != key) made = make_for(git, std::move(key));
  if (why_not) *why_not = made.why_not;
  return made.sandbox;
}

}  // namespace velto::git
