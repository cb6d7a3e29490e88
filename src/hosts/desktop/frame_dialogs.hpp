#pragma once
// What a previewed file or the engine's viewers may open that would hold the page: a print
// dialog (Ctrl+P in the PDF viewer, print() in an HTML preview), the engine's own alert, confirm
// and prompt, and file pickers. The editor's page asks through the native dialogs of the shell
// instead; each of these is refused at once, so the page never waits behind a modal of its own.
typedef struct _WebKitWebView WebKitWebView;

namespace velto::gtk {

// Connects the view's print, script-dialog and run-file-chooser signals.
void connect_frame_dialogs(WebKitWebView* view);

}  // namespace velto::gtk
