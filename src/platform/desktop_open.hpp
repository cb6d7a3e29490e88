#pragma once
// Handing paths to the desktop: folders and files opened with their default programs, a file
// shown selected in the file manager. Paths go over as file:// URIs, never through a shell.
#include <string>

#include "ipc/result.hpp"

namespace velto::platform {

// The error is the desktop's own text.
Result<Unit, std::string> open_folder(const std::string& path);
// org.freedesktop.FileManager1.ShowItems on the session bus, asked without waiting; when no file
// manager answers, the file's folder is opened instead once that is known (a failure then is only
// logged). Without a session bus the folder is opened at once.
Result<Unit, std::string> show_in_file_manager(const std::string& path);
Result<Unit, std::string> open_with_default_app(const std::string& path);

// The file:// URI of a path (made absolute against the working folder, nothing expanded).
std::string file_uri_of(const std::string& path);

}  // namespace velto::platform
