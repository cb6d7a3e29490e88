#pragma once
// The small JSON lists the host keeps in the data folder from one run to the next (side copies
// of unsaved text to name, previews to start stopped).
#include <filesystem>

#include "ipc/json.hpp"

namespace velto::gtk {

// The list in `file`; empty when there is none or it is not a list.
Json read_record_list(const std::filesystem::path& file);
// Replaces `file` with `list` (its folder made private when missing); false when it could not.
bool write_record_list(const std::filesystem::path& file, const Json& list);

}  // namespace velto::gtk
