#include "life_line.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velto::gtk {
namespace {

constexpr std::string_view kPrefix = "velto-", kSuffix = "-alive";

std::optional<std::filesystem::path> made;

// Editors that ended without removing theirs (a kill) leave a name behind.
void remove_names_of_ended_editors(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
    std::string digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(digits));
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

std::optional<std::filesystem::path> open_life_line() {
  if (made) return made;
  std::filesystem::path folder = g_get_user_runtime_dir();
  remove_names_of_ended_editors(folder);
  auto path = folder / (std::string(kPrefix) + std::to_string(::getpid()) + std::string(kSuffix));
  ::unlink(path.c_str());
  if (::mkfifo(path.c_str(), 0600) != 0) {
    spdlog::warn("no life line for the web processes ({}): {}", path.string(), std::strerror(errno));
    return std::nullopt;
  }
  // Read and write: opening never waits for a reader, and the FIFO has a writer from now on.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    spdlog::warn("no life line for the web processes ({}): {}", path.string(), std::strerror(errno));
    ::unlink(path.c_str());
    return std::nullopt;
  }
  made = path;
  return made;
}

void remove_life_line() {
  if (made) ::unlink(made->c_str());
}

std::optional<std::filesystem::path> web_extensions_folder() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&web_extensions_folder), &info) || !info.dli_fname) return std::nullopt;
  std::error_code ec;
  auto folder = std::filesystem::path(info.dli_fname).parent_path() / "web-extensions";
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return std::filesystem::canonical(folder, ec);
}

}  // namespace velto::gtk
