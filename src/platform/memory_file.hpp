#pragma once
// Text handed to a child process as a file that lives in memory only: nothing is left on disk
// however the program ends.
#include <string_view>
#include <system_error>

#include "ipc/result.hpp"
#include "platform/unique_fd.hpp"

namespace velto::platform {

// A file holding `bytes`, sealed so that neither we nor a child can change it, its offset at the
// start. A child reads it as its own descriptor, or opens it afresh as /dev/fd/<n>.
Result<UniqueFd, std::error_code> sealed_memory_file(const char* name, std::string_view bytes);

}  // namespace velto::platform
