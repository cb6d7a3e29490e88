#include "git_module/gitignore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/log_targets.hpp"
#include "fs_module/user_file.hpp"
#include "git_module/runner.hpp"
#include "git_module/text.hpp"
#include "ipc/app_error.hpp"
#include "ipc/utf8.hpp"
#include "platform/regular_file.hpp"

namespace velto::git {
namespace fs = std::filesystem;
namespace {

struct IgnoreFile {
  std::string top;
  std::string relative;  // inside the work tree, never empty, no "/" at its end
  bool folder = false;   // a folder, not a link to one: Git matches a link as a file
  fs::path path;
};

// `full` relative to `top` when it lies inside it: "" for the top itself.
std::optional<std::string> inside(const fs::path& full, const fs::path& top) {
  fs::path relative = full.lexically_relative(top);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative == "." ? std::string() : relative.generic_string();
}

// A relative path is relative to the top, like every path the web UI sends. Back slashes are
// part of a name here; only the text's own "." and ".." are resolved, and a folder above the
// top reached through a link (the workspace opened through one) is followed.
Result<IgnoreFile, Fault> locate(std::string_view repo_path, std::string_view file_path) {
  auto top = repo_root(repo_path);
  if (!top) return std::move(top).error();
  fs::path top_path = fs::path(*top).lexically_normal();
  fs::path full = fs::path(std::string(file_path));
  if (full.is_relative()) full = top_path / full;
  full = full.lexically_normal();
  bool trailing_slash = !full.has_filename();
  if (trailing_slash) full = full.parent_path();
  std::optional<std::string> relative = inside(full, top_path);
  if (!relative && full.has_filename()) {
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(full.parent_path(), ec);
    fs::path real_top = fs::weakly_canonical(top_path, ec);
    if (!ec) {
      full = folder / full.filename();
      relative = inside(full, real_top);
    }
  }
  // Git's own folder is no part of the work tree.
  bool in_git_folder = relative && relative->rfind(".git", 0) == 0 && (relative->size() == 4 || (*relative)[4] == '/');
  if (!relative || in_git_folder) return Fault(errors::GitPathOutside, {{"path", std::string(file_path)}});
  if (relative->empty()) return Fault(errors::GitIgnoreRoot, {{"path", std::string(file_path)}});
  std::error_code ec;
  bool folder = trailing_slash || fs::is_directory(fs::symlink_status(full, ec));
  return IgnoreFile{*top, std::move(*relative), folder, top_path / ".gitignore"};
}

// The pattern that matches the name and nothing else: wildcards and back slashes escaped, a
// leading "#" (a comment) or "!" (a negation) too, and blanks at either end, which a line loses.
std::string escaped_pattern(std::string_view name) {
  std::string_view trimmed = trim_unicode_space(name);
  std::size_t body_begin = static_cast<std::size_t>(trimmed.data() - name.data());
  std::size_t body_end = body_begin + trimmed.size();
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool starts_code_point = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    bool blank = (i < body_begin || i >= body_end) && starts_code_point;
    bool special = c == '\\' || c == '*' || c == '?' || c == '[' || (i == 0 && (c == '#' || c == '!'));
    if (blank || special) out += '\\';
    out += c;
  }
  return out;
}

// The line, without blanks before it or unescaped ones after it, is `pattern`.
bool line_is(std::string_view line, std::string_view pattern) {
  std::string_view text = line;
  text.remove_prefix(static_cast<std::size_t>(trim_unicode_space(text).data() - text.data()));
  if (text.substr(0, pattern.size()) != pattern) return false;
  return trim_unicode_space(text.substr(pattern.size())).empty();
}

// Far beyond any list written by hand or by a tool; what a repository may hold under the name
// (a link to /dev/zero, a FIFO, a huge file) is refused before it costs memory or a worker.
constexpr std::uint64_t kIgnoreFileLimit = 16u << 20;

// The whole file as UTF-8 text, or the read failure message. A link is refused as the write
// refuses it, before anything is read through it.
Result<std::string, Fault> read_text(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Fault(errors::GitignoreLinked);
  auto read = platform::read_regular_file(path.string(), kIgnoreFileLimit, false);
  if (!read) return Fault(errors::GitignoreReadFailed, {{"reason", platform::open_failure_text(read.error())}});
  if (!is_valid_utf8(*read))
    return Fault(errors::GitignoreReadFailed, {{"reason", "stream did not contain valid UTF-8"}});
  return std::move(*read);
}

// Through the one writer of users' files, keeping its mode. Never through a link:
// Git does not read a linked .gitignore, and a repository could aim one at any file of the user.
Result<Unit, Fault> write_ignore_file(const fs::path& target, std::string_view text) {
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Fault(errors::GitignoreLinked);
  fs_ops::UserFileWrite how;
  how.dots_by_text = false;  // the very path it was read by
  how.sweep_leftovers = false;
  auto written = fs_ops::write_user_file(target.string(), text, how);
  if (!written) return Fault(errors::GitignoreWriteFailed, {{"reason", written.error().detail}});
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

// The line names the path, as a file or as a folder.
bool names_path(std::string_view line, const IgnoreFile& f) {
  std::string pattern = escaped_pattern(f.relative);
  return line_is(line, pattern) || line_is(line, pattern + "/");
}

// Stops tracking the path (the files stay on disk); a failure is only worth a warning.
void stop_tracking(const IgnoreFile& f) {
  if (!run_git(f.top, {"ls-files", "--error-unmatch", f.relative})) return;
  auto removed = run_git(f.top, {"rm", "-r", "--cached", f.relative}, GitRun::action);
  if (!removed) log::module("velto::git_module::commands")->warn("git rm --cached failed: {}", removed.error().message);
}

}  // namespace

Result<Unit, Fault> git_add_to_gitignore(std::string_view repo_path, std::string_view file_path) {
  // A line break would add rules of its own.
  if (file_path.find_first_of("\r\n") != std::string_view::npos) return Fault(errors::GitignoreLineBreak);
  auto located = locate(repo_path, file_path);
  if (!located) return std::move(located).error();
  const IgnoreFile& f = *located;

  std::string entry = escaped_pattern(f.relative) + (f.folder ? "/" : "");

  std::string text;
  std::error_code ec;
  if (fs::exists(f.path, ec)) {
    auto read = read_text(f.path);
    if (!read) return std::move(read).error();
    text = std::move(*read);
  }

  bool present = false;
  for (std::string_view line : split_lines(text)) present = present || names_path(line, f);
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

Result<Unit, Fault> git_remove_from_gitignore(std::string_view repo_path, std::string_view file_path) {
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
    if (names_path(line, f)) continue;
    if (!first) kept += '\n';
    kept.append(line);
    first = false;
  }
  if (!kept.empty()) kept += '\n';
  return write_ignore_file(f.path, kept);
}

}  // namespace velto::git
