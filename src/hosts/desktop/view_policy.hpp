#pragma once
// What the view is allowed: navigations and responses (see navigation_policy), no new windows,
// no downloads, and of the permissions only the app page's own clipboard.
typedef struct _WebKitWebView WebKitWebView;

namespace velto::gtk {

// Connects the view's decide-policy, create and permission-request signals.
void connect_view_policy(WebKitWebView* view);

}  // namespace velto::gtk
