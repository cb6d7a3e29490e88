#pragma once
// Where the view may go: the main frame stays on the app origin; frames may also show local PDF
// files of the asset scheme and in-memory documents. New windows are never opened.
#include <string_view>

namespace velto::gtk {

// velto://localhost, with or without a path.
bool is_app_uri(std::string_view uri);

// A navigation of any frame: the app origin, a PDF of asset://localhost, data:, blob: and about:blank.
bool admits_navigation(std::string_view uri);

}  // namespace velto::gtk
