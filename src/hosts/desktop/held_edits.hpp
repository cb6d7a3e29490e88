#pragma once
// The unsaved text of each modified file as the page last reported it (it reports once typing
// pauses, and at once when asked to close). A page that stops answering cannot save: a forced
// quit then writes what the page's own quit would have saved, and a page reloaded because it
// stuck gets the text back, still unsaved.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "ipc/json.hpp"
#include "shell/invoke.hpp"

namespace velto::gtk {

// When the page last read or wrote the file: whole seconds, nanoseconds below them, size.
struct FileStamp {
  std::uint64_t modified = 0;
  std::uint32_t nsec = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

struct HeldEdit {
  std::string content;
  std::optional<FileStamp> stamp;  // none: there was no file when the page last looked
};

class HeldEdits {
 public:
  static constexpr const char* kHoldCommand = "hold_unsaved_edits";
  static constexpr const char* kTakeCommand = "take_unsaved_edits";

  // The page's two commands answered here; every other call goes on to `inner`.
  shell::CommandRouter route(shell::CommandRouter inner);

  // `edits`: a list of {path, content (null: saved or closed), stamp}. An empty string when taken,
  // else the reason nothing was taken.
  std::string hold(const Json& edits);
  // The UI session as the page last stored it.
  void hold_session(std::string text);
  // What a reloaded page gets: {recovered, edits, session (only when recovered)}. The edits stay
  // held until the page says otherwise.
  Json hand_back();
  // The page was reloaded because it stopped answering: the next hand-back says so.
  void page_stopped();
  std::size_t size() const;
  // The page closes the window itself: it saved each edit or was told by the user to let it go.
  void settle();

  // Writes each held text whose file is still as the page last saw it, as a save would, and
  // says what it did in the log; later calls write nothing. Any thread.
  void write_all();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, HeldEdit> edits_;
  std::string session_;
  bool stopped_ = false;
  bool written_ = false;
};

}  // namespace velto::gtk
