/*
 * Decides what the web view may load, open and be granted, through handlers for three of its
 * signals. Navigations and responses are judged by their address, responses by their type as well;
 * requests for new windows are refused, and permissions are denied except for the clipboard. The
 * handlers keep no state, and each decision is settled before its handler returns.
 */
#include "view_policy.hpp"

#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include "navigation_policy.hpp"

namespace velto::gtk {
namespace {

gboolean decide_navigation(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request without an address is refused like one that is not admitted.
  if (uri && admits_navigation(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    spdlog::warn("refused a navigation to {}", uri ? uri : "(nothing)");
    webkit_policy_decision_ignore(decision);
  }
  // TRUE tells WebKit the decision has been handled, so its default handling does not follow.
  return TRUE;
}

gboolean decide_response(WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  // Only the document of the main frame must have an app address. Frames and subresources pass on
  // to the type check alone.
  if (webkit_response_policy_decision_is_main_frame_main_resource(response) && !(uri && is_app_uri(uri))) {
    spdlog::warn("refused to show {} in the window", uri ? uri : "(nothing)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Never a download: what the view cannot show is not loaded.
  if (!webkit_response_policy_decision_is_mime_type_supported(response))
    webkit_policy_decision_ignore(decision);
  else
    webkit_policy_decision_use(decision);
  return TRUE;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    spdlog::warn("refused a request for a new window");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return decide_navigation(decision);
  // WebKit has three decision types, and with the other two handled above this is a response, as
  // the cast in decide_response requires.
  return decide_response(decision);
}

// Returning null from "create" means no view is made, whichever way the request got this far.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  spdlog::warn("refused a request for a new window");
  return nullptr;
}

// The editor's own copy and paste; nothing else is granted to the page.
gboolean decide_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // The address of the page in the view, not of the frame that asks; while there is none, the
  // request is denied.
  const char* page = webkit_web_view_get_uri(view);
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && page && is_app_uri(page))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

// Must come before the first load, or that load is not judged by these handlers.
void connect_view_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(decide_permission), nullptr);
}

}  // namespace velto::gtk
