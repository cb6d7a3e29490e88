#pragma once
// What the host remembers of the page beside its unsaved text, for the moments the page cannot
// speak for itself: the UI session and the rest of its view (every tab kind, the sidebar, the
// expanded folders) for a page it reloads; the interface language and whether the front tab
// previews a file's script, for the offer to stop a page that does not answer; and which
// previews to start stopped after a page that stuck or crashed, in this run or the next.
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "held_edits.hpp"
#include "ipc/json.hpp"
#include "shell/invoke.hpp"

namespace velto::gtk {

class PageMemory {
 public:
  // `record_folder` keeps the previews to start stopped across a restart; none keeps nothing.
  explicit PageMemory(std::optional<std::filesystem::path> record_folder = std::nullopt);

  // {session, view, language, front, previews} as the page reports them, each member optional:
  // the session and the view as JSON text, the language code, the path of the front tab ("" for
  // none or a tab without a file) and the paths whose preview runs the file's own script.
  std::string hold(const Json& report);
  // The page was reloaded because it stopped answering, or its process crashed: the next
  // hand-back says so, and previews it had running start stopped.
  void page_stopped();
  // The page has not answered for a while: should the editor end now, the next start opens the
  // front tab and the previews that ran scripts stopped. The page answering again forgets it.
  void page_stuck();
  void page_answers();
  // What a (re)loaded page gets: {recovered, stoppedPreviews, session and view (only when
  // recovered)}.
  Json hand_back();

  std::string language() const;
  // The front tab's path when its preview runs the file's own script.
  std::optional<std::string> script_preview_in_front() const;

 private:
  void record_stopped_previews();
  void write_stopped_record();

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> record_folder_;
  std::string session_, view_;
  std::string language_ = "zh-CN";
  std::string front_;
  std::set<std::string> previews_;
  std::set<std::string> stopped_previews_;
  // What the page's last stall added to them, forgotten should it only have been busy.
  std::set<std::string> stuck_added_;
  bool recovered_ = false;
  bool stuck_ = false;
};

// The page's two commands answered from what the host keeps: `hold_unsaved_edits` {edits,
// and what PageMemory::hold reads} and `take_unsaved_edits` (the hand-backs of both, and the
// copies kept at the last end); every other call goes on to `inner`.
inline constexpr const char* kHoldCommand = "hold_unsaved_edits";
inline constexpr const char* kTakeCommand = "take_unsaved_edits";
shell::CommandRouter route_page_keeping(shell::CommandRouter inner, HeldEdits& edits, PageMemory& memory);

}  // namespace velto::gtk
