#pragma once
// A FIFO the editor holds open for as long as it lives, in the user's runtime folder: the web
// processes' watch (web_extension/process_watch.cpp) ends its process when the FIFO hangs up,
// which the system does the moment the editor's last descriptor of it goes, however it ends.
#include <filesystem>
#include <optional>

namespace velto::gtk {

// Makes and opens this process's FIFO (once; later calls give the same path), after removing
// those of editors that are gone. None when it cannot be made: the web processes then end as
// the engine ends them.
std::optional<std::filesystem::path> open_life_line();
// Removes the FIFO's name at a clean end (the descriptor stays open until the process ends).
void remove_life_line();

// The folder of the web process extensions beside the editor library; none when it has none.
std::optional<std::filesystem::path> web_extensions_folder();

}  // namespace velto::gtk
