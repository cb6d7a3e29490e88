#include "platform/memory_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/private_file.hpp"

namespace velto::platform {

Result<UniqueFd, std::error_code> sealed_memory_file(const char* name, std::string_view bytes) {
  UniqueFd file(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file.valid()) return std::error_code(errno, std::generic_category());
  if (int error = write_all(file.get(), bytes)) return std::error_code(error, std::generic_category());
  if (fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
      lseek(file.get(), 0, SEEK_SET) != 0)
    return std::error_code(errno, std::generic_category());
  return file;
}

}  // namespace velto::platform
