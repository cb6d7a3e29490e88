#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "ipc/app_error.hpp"

namespace velto {

// The user's local application-data folder: $XDG_DATA_HOME when absolute, else $HOME/.local/share.
std::optional<std::filesystem::path> local_data_root();
// The product's data folder ("Velto" below the local data root); none when it cannot be found.
std::optional<std::filesystem::path> data_folder();
// Where a save that has to rewrite a file in place keeps the file's old content meanwhile.
std::optional<std::filesystem::path> spare_copies_folder();
// Where the temporary files being written on a file system that keeps no marks are recorded.
std::optional<std::filesystem::path> temporaries_folder();
// The Documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, else $HOME/Documents.
std::optional<std::filesystem::path> documents_folder();
// The text of the regular file at `path` (through links) when it holds at most `limit` bytes; none
// otherwise. For the small files read on the editor's own behalf (the desktop's folder names, the
// bridge's port and token): a FIFO or a device in the place of one is never opened.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t limit);
// Creates a folder of the program's own (and missing parents) with mode 0700.
bool create_private_folder(const std::filesystem::path& folder);
// The same, reporting why it failed.
AppResult<Unit> make_private_folder(const std::filesystem::path& folder);

}  // namespace velto
