#pragma once
// The product's top-level window as the configuration describes it, and what it does for the
// page beside showing it: opening addresses and files in the desktop's default programs.
#include <string>

#include "shell/config.hpp"

typedef struct _GtkWindow GtkWindow;

namespace velto::gtk {

// A window with the configured title, first size (fitted to the screen's work area), lower
// limit, decorations, resizability and icon; not yet shown.
GtkWindow* make_main_window(const shell::AppContext& context);

// Opens the target (an address, or a file's path) in its default program, started on the window's
// display; false with the reason when the opener refuses the target or nothing opens it.
bool open_with_default_program(GtkWindow* window, const std::string& target, std::string& error);

}  // namespace velto::gtk
