#include "fs_module/user_file.hpp"

#include "core/paths.hpp"
#include "fs_module/directories.hpp"
#include "ipc/lexical_path.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_writes.hpp"

namespace velto::fs_ops {

namespace {

// The file the write goes to: refused as the writes in use say, its folder made where asked.
AppResult<std::string> target_of(const std::string& given, const UserFileWrite& how) {
  if (int refused = platform::file_writes().refusal(given)) return AppError::io(refused);
  std::string path = how.dots_by_text ? lexical_path(given) : given;
  if (how.create_parents && !parent_exists(path)) {
    if (int err = make_directories(parent_of(path))) return AppError::io(err);
  }
  return path;
}

platform::AtomicWriteOptions options_of(const UserFileWrite& how) {
  platform::AtomicWriteOptions options;
  if (how.in_place_allowed) options.spare_folder = spare_copies_folder().value_or(std::filesystem::path());
  options.flush_folder = how.flush_folder;
  options.still_current = how.still_current;
  return options;
}

void after_write(const std::string& path, const UserFileWrite& how) {
  if (how.sweep_leftovers) platform::remove_own_leftovers_in(std::filesystem::path(path).parent_path());
}

}  // namespace

AppResult<WrittenAs> write_user_file(const std::string& given, std::string_view bytes, const UserFileWrite& how) {
  auto path = target_of(given, how);
  if (!path) return path.error();
  platform::AtomicWriteOptions options = options_of(how);
  bool in_place = false;
  options.rewritten_in_place = &in_place;
  auto written = platform::atomic_write(*path, bytes, options);
  if (!written) return written.error();
  after_write(*path, how);
  return in_place ? WrittenAs::InPlace : WrittenAs::Replaced;
}

AppResult<platform::PreparedWrite> prepare_user_file(const std::string& given, std::string_view bytes,
                                                     const UserFileWrite& how) {
  auto path = target_of(given, how);
  if (!path) return path.error();
  return platform::prepare_atomic_write(*path, bytes);
}

AppResult<WrittenAs> commit_user_file(platform::PreparedWrite& prepared, const std::string& given,
                                      const UserFileWrite& how) {
  if (int refused = platform::file_writes().refusal(given)) {
    prepared.drop();
    return AppError::io(refused);
  }
  auto written = prepared.commit(options_of(how));
  if (!written) return written.error();
  after_write(how.dots_by_text ? lexical_path(given) : given, how);
  return WrittenAs::Replaced;
}

}  // namespace velto::fs_ops
