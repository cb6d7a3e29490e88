#include "frame_dialogs.hpp"

#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

namespace velto::gtk {
namespace {

// The engine's print dialog is modal and holds the web process until it closes.
gboolean refuse_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
  spdlog::warn("refused a print request from the page");
  return TRUE;
}

// Answered at once as a dismissed box would be; a leave-page question keeps the engine's way.
gboolean answer_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      webkit_script_dialog_prompt_set_text(dialog, nullptr);
      break;
    default:
      return FALSE;
  }
  spdlog::warn("dismissed a {} box the page opened itself",
               webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_ALERT ? "alert" : "question");
  return TRUE;
}

gboolean refuse_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  spdlog::warn("refused a file picker the page opened itself");
  webkit_file_chooser_request_cancel(request);
  return TRUE;
}

}  // namespace

void connect_frame_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "print", G_CALLBACK(refuse_print), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(answer_script_dialog), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(refuse_file_chooser), nullptr);
}

}  // namespace velto::gtk
