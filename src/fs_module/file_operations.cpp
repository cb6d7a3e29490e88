#include "fs_module/file_operations.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs_module/copy_tree.hpp"
#include "fs_module/directories.hpp"

namespace velto::fs_ops {

namespace {

int write_new_file(const std::string& path, const std::string& content) {
  // O_EXCL: a file that appeared since the existence check is not overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  std::size_t done = 0;
  int err = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && !err) err = errno;
  return err;
}

// renameat2's RENAME_NOREPLACE where the file system has it; elsewhere a check just before a
// plain rename (the only window left is another program creating the same name meanwhile).
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

FsResult<FileNode> create_file(const std::string& given, bool is_dir, const std::optional<std::string>& content) {
  const std::string path = lexical_path(given);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return Failure{"ALREADY_EXISTS", errors::NameTaken};
  if (is_dir) {
    if (int err = make_directories(path))
      return Failure{"IO_ERROR", Fault(errors::CreateFolderFailed, {{"reason", os_error_text(err)}})};
  } else {
    if (!parent_exists(path)) {
      if (int err = make_directories(parent_of(path)))
        return Failure{"IO_ERROR", Fault(errors::CreateParentFailed, {{"reason", os_error_text(err)}})};
    }
    if (int err = write_new_file(path, content.value_or(std::string())))
      return Failure{"IO_ERROR", Fault(errors::WriteFileFailed, {{"reason", os_error_text(err)}})};
  }
  auto node = build_file_node(path);
  if (!node) return Failure::from(node.error());
  return std::move(node.value());
}

AppResult<FileNode> create_dir(const std::string& given) {
  const std::string path = lexical_path(given);
  if (int err = make_directories(path)) return AppError::io(err);
  return build_file_node(path);
}

AppResult<FileNode> rename_path(const std::string& given_old_path, const std::string& given_new_path) {
  // rename("link/", …) or ("link/.", …) would name the folder behind the link.
  const std::string old_path = lexical_path(given_old_path), new_path = lexical_path(given_new_path);
  if (names_no_entry(old_path) || names_no_entry(new_path)) return AppError::io(EINVAL);
  if (int err = rename_no_replace(old_path, new_path)) return AppError::io(err);
  return build_file_node(new_path);
}

AppResult<Unit> delete_path(const std::string& given, bool recursive) {
  // lstat("link/") and lstat("link/.") follow the link: the folder it points to would be emptied.
  const std::string path = lexical_path(given);
  // Refused before anything goes: removing the contents of "." or "/" and then failing to
  // remove the folder itself would be the worst of both.
  if (names_no_entry(path)) return AppError::io(EINVAL);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return AppError::io(errno);
  if (S_ISDIR(st.st_mode)) {
    int err = recursive ? remove_tree(path) : (::rmdir(path.c_str()) == 0 ? 0 : errno);
    if (err) return AppError::io(err);
    return Unit{};
  }
  // Files and links alike: a link to a folder goes, the folder it names stays untouched.
  if (::unlink(path.c_str()) != 0) return AppError::io(errno);
  return Unit{};
}

std::string join_failures(const std::vector<std::string>& lines) {
  constexpr std::size_t kShown = 8;
  std::string joined;
  for (std::size_t i = 0; i < lines.size() && i < kShown; ++i) {
    if (i) joined += "; ";
    joined += lines[i];
  }
  if (lines.size() > kShown) joined += "; ... " + std::to_string(lines.size()) + " in all";
  return joined;
}

FsResult<Unit> copy_path(const std::string& given_src, const std::string& given_dest) {
  const std::string src = lexical_path(given_src), dest = lexical_path(given_dest);
  struct stat st;
  if (::stat(src.c_str(), &st) != 0)
    return Failure{"NOT_FOUND", Fault(errors::CopySourceMissing, {{"path", given_src}})};
  if (names_no_entry(src)) return Failure{"IO_ERROR", Fault(errors::CopyFailed, {{"reason", os_error_text(EINVAL)}})};
  if (::stat(src.c_str(), &st) != 0)
    return Failure{"IO_ERROR", Fault(errors::CopySourceUnreadable, {{"reason", os_error_text(errno)}})};
  struct stat dest_st;
  bool dest_is_folder = ::stat(dest.c_str(), &dest_st) == 0 && S_ISDIR(dest_st.st_mode);
  std::string target = S_ISDIR(st.st_mode) || dest_is_folder ? join_entry_path(dest, final_name(src)) : dest;

  // Checked before anything is created, so a refused copy changes nothing.
  if (std::string refusal = copy_refusal(src, target); !refusal.empty())
    return Failure{"IO_ERROR", Fault(errors::CopyFailed, {{"reason", refusal}})};
  if (!parent_exists(target)) {
    if (int err = make_directories(parent_of(target)))
      return Failure{"IO_ERROR", Fault(errors::CopyParentFailed, {{"reason", os_error_text(err)}})};
  }
  std::vector<std::string> failures;
  auto copied = copy_recursive(src, target, failures);
  if (!copied) return Failure{"IO_ERROR", Fault(errors::CopyFailed, {{"reason", copied.error()}})};
  if (!failures.empty())
    return Failure{"IO_PARTIAL", Fault(errors::CopyPartly, {{"failures", join_failures(failures)}})};
  return Unit{};
}

}  // namespace velto::fs_ops
