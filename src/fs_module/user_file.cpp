#include "fs_module/user_file.hpp"

#include "core/paths.hpp"
#include "fs_module/directories.hpp"
#include "ipc/lexical_path.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_writes.hpp"

namespace velto::fs_ops {

AppResult<WrittenAs> write_user_file(const std::string& given, std::string_view bytes, const UserFileWrite& how) {
  if (int refused = platform::file_writes().refusal(given)) return AppError::io(refused);
  const std::string path = how.dots_by_text ? lexical_path(given) : given;
  if (how.create_parents && !parent_exists(path)) {
    if (int err = make_directories(parent_of(path))) return AppError::io(err);
  }
  platform::AtomicWriteOptions options;
  if (how.in_place_allowed) options.spare_folder = spare_copies_folder().value_or(std::filesystem::path());
  options.flush_folder = how.flush_folder;
  options.still_current = how.still_current;
  bool in_place = false;
  options.rewritten_in_place = &in_place;
  auto written = platform::atomic_write(path, bytes, options);
  if (!written) return written.error();
  if (how.sweep_leftovers) platform::remove_own_leftovers_in(std::filesystem::path(path).parent_path());
  return in_place ? WrittenAs::InPlace : WrittenAs::Replaced;
}

AppResult<platform::PreparedWrite> prepare_user_file(const std::string& given, std::string_view bytes,
                                                     const UserFileWrite& how) {
  if (int refused = platform::file_writes().refusal(given)) return AppError::io(refused);
  const std::string path = how.dots_by_text ? lexical_path(given) : given;
  if (how.create_parents && !parent_exists(path)) {
    if (int err = make_directories(parent_of(path))) return AppError::io(err);
  }
  return platform::prepare_atomic_write(path, bytes);
}

AppResult<WrittenAs> commit_user_file(platform::PreparedWrite& prepared, const std::string& given,
                                      const UserFileWrite& how) {
  if (int refused = platform::file_writes().refusal(given)) {
    prepared.drop();
    return AppError::io(refused);
  }
  platform::AtomicWriteOptions options;
  if (how.in_place_allowed) options.spare_folder = spare_copies_folder().value_or(std::filesystem::path());
  options.flush_folder = how.flush_folder;
  options.still_current = how.still_current;
  auto written = prepared.commit(options);
  if (!written) return written.error();
  const std::string path = how.dots_by_text ? lexical_path(given) : given;
  if (how.sweep_leftovers) platform::remove_own_leftovers_in(std::filesystem::path(path).parent_path());
  return WrittenAs::Replaced;
}

}  // namespace velto::fs_ops
