#include "git_module/gitignore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "core/log_targets.hpp"
#include "core/paths.hpp"
#include "git_module/runner.hpp"
#include "git_module/text.hpp"
#include "ipc/app_error.hpp"
#include "ipc/utf8.hpp"
#include "platform/atomic_write.hpp"

namespace velto::git {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kReadFailed = "读取 .gitignore 失败: ";
constexpr std::string_view kWriteFailed = "写入 .gitignore 失败: ";

struct IgnoreFile {
  std::string top;
  std::string relative;
  fs::path path;
};

Result<IgnoreFile, std::string> locate(std::string_view repo_path, std::string_view file_path) {
  auto top = repo_root(repo_path);
  if (!top) return std::move(top).error();
  IgnoreFile f{*top, relative_to_top(*top, file_path), fs::path(*top) / ".gitignore"};
  return f;
}

// The whole file as UTF-8 text, or the read failure message.
Result<std::string, std::string> read_text(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{std::string(kReadFailed) + os_error_text(errno)};
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return Err{std::string(kReadFailed) + os_error_text(e)};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (!is_valid_utf8(text)) return Err{std::string(kReadFailed) + "stream did not contain valid UTF-8"};
  return text;
}

// Through a temporary file renamed over the old one, keeping its mode. Never through a link:
// Git does not read a linked .gitignore, and a repository could aim one at any file of the user.
Result<Unit, std::string> write_ignore_file(const fs::path& target, std::string_view text) {
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return std::string(kWriteFailed) + ".gitignore 是符号链接, 不写入";
  platform::AtomicWriteOptions options;
  options.spare_folder = spare_copies_folder().value_or(fs::path());
  auto written = platform::atomic_write(target, text, options);
  if (!written) return std::string(kWriteFailed) + written.error().detail;
  return Unit{};
}

// Lines split at line feeds, a carriage return before a line feed dropped; a final line
// feed ends the last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool names_path(std::string_view line, const std::string& relative) {
  std::string_view trimmed = trim_unicode_space(line);
  return trimmed == relative || trimmed == relative + "/";
}

// Stops tracking the path (the files stay on disk); a failure is only worth a warning.
void stop_tracking(const IgnoreFile& f) {
  // An empty path would be the whole work tree.
  if (f.relative.empty()) return;
  if (!run_git(f.top, {"ls-files", "--error-unmatch", f.relative})) return;
  auto removed = run_git(f.top, {"rm", "-r", "--cached", f.relative}, GitRun::action);
  if (!removed) log::module("velto::git_module::commands")->warn("git rm --cached 失败: {}", removed.error());
}

bool names_folder(const IgnoreFile& f, std::string_view file_path) {
  fs::path given{std::string(file_path)};
  // A relative path is relative to the top of the work tree, like every path the web UI sends.
  if (given.is_relative()) given = fs::path(f.top) / given;
  std::error_code ec;
  return fs::is_directory(given, ec);
}

}  // namespace

Result<Unit, std::string> git_add_to_gitignore(std::string_view repo_path, std::string_view file_path) {
  // A line break would add rules of its own.
  if (file_path.find_first_of("\r\n") != std::string_view::npos) return std::string(kWriteFailed) + "路径含有换行符";
  auto located = locate(repo_path, file_path);
  if (!located) return std::move(located).error();
  const IgnoreFile& f = *located;

  std::string entry = f.relative;
  if (names_folder(f, file_path) && (entry.empty() || entry.back() != '/')) entry += "/";

  std::string text;
  std::error_code ec;
  if (fs::exists(f.path, ec)) {
    auto read = read_text(f.path);
    if (!read) return std::move(read).error();
    text = std::move(*read);
  }

  bool present = false;
  for (std::string_view line : split_lines(text)) {
    std::string_view trimmed = trim_unicode_space(line);
    if (trimmed == entry || names_path(line, f.relative)) present = true;
  }
  if (!present) {
    std::string updated = text;
    if (!updated.empty() && updated.back() != '\n') updated += '\n';
    updated += entry;
    updated += '\n';
    auto written = write_ignore_file(f.path, updated);
    if (!written) return written;
  }
  stop_tracking(f);
  return Unit{};
}

Result<Unit, std::string> git_remove_from_gitignore(std::string_view repo_path, std::string_view file_path) {
  auto located = locate(repo_path, file_path);
  if (!located) return std::move(located).error();
  const IgnoreFile& f = *located;

  std::error_code ec;
  if (!fs::exists(f.path, ec)) return Unit{};
  auto read = read_text(f.path);
  if (!read) return std::move(read).error();

  std::string kept;
  bool first = true;
  for (std::string_view line : split_lines(*read)) {
    if (names_path(line, f.relative)) continue;
    if (!first) kept += '\n';
    kept.append(line);
    first = false;
  }
  if (!kept.empty()) kept += '\n';
  return write_ignore_file(f.path, kept);
}

}  // namespace velto::git
