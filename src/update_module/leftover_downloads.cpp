#include "update_module/leftover_downloads.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "ipc/app_error.hpp"
#include "update_module/installer.hpp"

namespace velto::update {
namespace {

using platform::UniqueFd;

UniqueFd open_folder(const std::filesystem::path& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool temporary_name(std::string_view name) {
  const std::string_view pattern(kTemporaryPattern);
  const std::size_t prefix = pattern.find('X');
  if (name.size() != pattern.size() || name.substr(0, prefix) != pattern.substr(0, prefix)) return false;
  for (char c : name.substr(prefix))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

Result<DownloadInProgress, std::string> DownloadInProgress::enter(const std::filesystem::path& folder) {
  UniqueFd fd = open_folder(folder);
  if (!fd.valid()) return Err{os_error_text(errno)};
  // Shared: downloads do not hold each other up; the clean-up waits for none of them.
  while (::flock(fd.get(), LOCK_SH) != 0)
    if (errno != EINTR) return Err{os_error_text(errno)};
  return DownloadInProgress(std::move(fd));
}

LeftoversRemoved remove_leftover_downloads(const std::filesystem::path& folder) {
  LeftoversRemoved removed;
  UniqueFd fd = open_folder(folder);
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) return removed;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return removed;  // a download runs: next start
  DIR* listing = ::fdopendir(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!listing) return removed;
  while (const dirent* entry = ::readdir(listing)) {
    if (!temporary_name(entry->d_name)) continue;
    struct stat file {};
    if (::fstatat(fd.get(), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode) ||
        file.st_uid != ::geteuid())
      continue;
    if (::unlinkat(fd.get(), entry->d_name, 0) == 0) {
      ++removed.files;
      removed.bytes += static_cast<std::uint64_t>(file.st_size);
    }
  }
  ::closedir(listing);
  return removed;
}

void remove_leftover_downloads_at_start() {
  LeftoversRemoved removed = remove_leftover_downloads(updates_folder());
  if (removed.files > 0)
    spdlog::info("Removed {} unfinished update download(s) of an earlier run ({} bytes)", removed.files, removed.bytes);
}

}  // namespace velto::update
