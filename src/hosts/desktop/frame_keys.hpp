#pragma once
// Key presses taken inside the page's frames (the Markdown and HTML previews, the engine's PDF
// viewer): the page's own count sees only its top frame, so without these a click after keys typed
// into a frame waited for keys the page would never report.
#include <webkit2/webkit2.h>

#include <functional>

namespace velto::gtk {

// Counts every key press that a frame below the top one receives, from a script world of the
// host's own that the frames' pages cannot reach, and calls `took` for each.
void count_frame_keys(WebKitUserContentManager* content, std::function<void()> took);
// Before the one that `took` calls into goes.
void stop_counting_frame_keys(WebKitUserContentManager* content);

}  // namespace velto::gtk
