#pragma once
// The scripts the host adds to pages besides the bridge: a count of the key presses the app page
// received, and, in the engine's PDF viewer, a word to the app page once the document is shown.
#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace velto::gtk {

// Sets window.__VELTO_KEYS_TAKEN__: the trusted key presses the page has received since it loaded.
extern const std::string_view kKeyCountScript;
// What the host evaluates in the page to read that count (0 before the script ran).
extern const std::string_view kKeysTakenExpression;
// In a frame of the PDF viewer: posts {veltoPdfViewer: "shown"} to the top frame once a page is
// laid out, or "failed" when the document cannot load; once, and nothing in the top frame.
extern const std::string_view kPdfViewerScript;

// Adds both scripts, each only to the pages it belongs to; before the page loads.
void add_injected_scripts(WebKitUserContentManager* content);

}  // namespace velto::gtk
