#pragma once
// Key presses taken inside the page's frames (the Markdown and HTML previews, the engine's PDF
// viewer). The page's own count sees only its top frame, so without these a click after keys
// typed into a frame waited for keys the page would never report; and the window's shortcuts,
// which the page's top frame handles, never heard a press made in a frame it cannot look into.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string_view>

#include "ipc/json.hpp"

namespace velto::gtk {

// The script added to every frame below the top one, in a world of the host's own that the
// frames' pages cannot reach: it reports each trusted key press, with the key itself when the
// press may be one of the window's shortcuts (a modifier held, a function key, Escape). The
// Markdown preview hands its shortcuts to the page itself and reports none.
extern const std::string_view kFrameKeyScript;

// The press as the page gets it, {key, code, ctrlKey, shiftKey, altKey, metaKey}, from what the
// frame's script reported; nothing for a plain key or a report in any other shape.
std::optional<Json> frame_shortcut(const Json& reported);

// Calls `took` for each press, with the shortcut to hand the page when there is one.
void count_frame_keys(WebKitUserContentManager* content, std::function<void(std::optional<Json>)> took);
// Before the one that `took` calls into goes.
void stop_counting_frame_keys(WebKitUserContentManager* content);

}  // namespace velto::gtk
