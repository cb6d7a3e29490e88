#include "core/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <system_error>

namespace velto {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// Reads XDG_DOCUMENTS_DIR="$HOME/…" from user-dirs.dirs (only "$HOME/" and absolute forms are valid).
std::optional<fs::path> xdg_documents(const fs::path& home) {
  fs::path config = absolute_env("XDG_CONFIG_HOME").value_or(home / ".config");
  std::istringstream in(read_small_regular_file(config / "user-dirs.dirs", 1u << 20).value_or(std::string()));
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
    if (value == "$HOME") return std::nullopt;  // documents pointing at home means "disabled"
    if (!value.empty() && value.front() == '/') return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_small_regular_file(const fs::path& path, std::size_t limit) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[4096];
  while (whole) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() + static_cast<std::size_t>(n) > limit) {
      whole = n == 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!whole) return std::nullopt;
  return text;
}

std::optional<fs::path> local_data_root() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> data_folder() {
  auto root = local_data_root();
  if (!root) return std::nullopt;
  return *root / "Velto";
}

std::optional<fs::path> spare_copies_folder() {
  auto folder = data_folder();
  if (!folder) return std::nullopt;
  return *folder / "save-spares";
}

std::optional<fs::path> temporaries_folder() {
  auto folder = data_folder();
  if (!folder) return std::nullopt;
  return *folder / "temporaries";
}

std::optional<fs::path> documents_folder() {
  auto home = absolute_env("HOME");
  if (!home) return std::nullopt;
  if (auto docs = xdg_documents(*home)) return docs;
  return *home / "Documents";
}

bool create_private_folder(const fs::path& folder) { return make_private_folder(folder).ok(); }

AppResult<Unit> make_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return Unit{};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return AppError::io(ec);
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    int err = errno;
    if (!fs::is_directory(folder, ec)) return AppError::io(err);
  }
  return Unit{};
}

}  // namespace velto
