#pragma once
// The unsaved text of each modified file as the page last reported it: the whole text when a tab
// first changes (or the host's copy may be off), and from then on each change as it is made, so
// the host has every key the editor took before the page can stop answering. A page that stops
// answering cannot save: a close the page did not approve then writes what its own quit would
// have saved, and a page reloaded because it stuck gets the text back, still unsaved.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "held_text.hpp"
#include "ipc/json.hpp"

namespace velto::gtk {

// When the page last read or wrote the file: whole seconds, nanoseconds below them, size.
struct FileStamp {
  std::uint64_t modified = 0;
  std::uint32_t nsec = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

struct HeldEdit {
  std::u16string text;
  std::optional<FileStamp> stamp;  // none: there was no file when the page last looked
  std::uint64_t seq = 0;           // the page's number of the report that made it so
};

// One entry of the page's report, read.
struct HeldReport {
  enum class Kind { Text, Clean, Changes } kind = Kind::Text;
  std::string path;
  std::optional<std::uint64_t> seq;  // none: taken whatever came before (an older page's form)
  std::u16string text;
  bool has_stamp = false;
  std::optional<FileStamp> stamp;
  std::uint64_t base = 0;
  std::vector<TextChange> changes;
  std::size_t length = 0;
};

// An unsaved text that could not go over its file, written beside it instead.
struct KeptCopy {
  std::string path, copy;
};

class HeldEdits {
 public:
  // `record_folder` keeps the list of side copies made at an end, for the next start to name;
  // none keeps no list.
  explicit HeldEdits(std::optional<std::filesystem::path> record_folder = std::nullopt);

  // `edits`: a list of reports, each for one path and numbered by the page (`seq`, rising):
  //   {path, seq, content, stamp}            the whole text (content null: saved or closed);
  //   {path, seq, base, changes, length, stamp?}  changes to the text of report `base`, each
  //                                          [from, removed, insert], leaving `length` units.
  // A report older than what the host has is dropped; changes whose base is still on its way
  // (a large text is read off the loop) wait for it. An empty string when taken, else the reason
  // nothing was taken: the page then sends the whole text again.
  std::string hold(const Json& edits);
  // {edits: [{path, content, stamp}], seq: the newest report number seen}. The edits stay held
  // until the page says otherwise.
  Json hand_back();
  // Side copies made at the last end, named once (then forgotten).
  Json kept_at_last_end();
  std::size_t size() const;
  // The text held for `path`, as UTF-8; none when nothing is held.
  std::optional<std::string> text_of(const std::string& path) const;
  // The page closes the window itself: it saved each edit or was told by the user to let it go.
  void settle();

  // Writes each held text whose file is still as the page last saw it, as a save would; a text
  // whose file changed meanwhile goes beside it as a copy (in the record folder when that cannot
  // be written), listed for the next start. Says what it did in the log; later calls write
  // nothing. Any thread.
  void write_all();

 private:
  void apply(const HeldReport& report);
  void take_waiting(const std::string& path);

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> record_folder_;
  std::map<std::string, HeldEdit> edits_;
  // The newest report taken for each path, kept after it is let go: an older one is stale.
  std::map<std::string, std::uint64_t> seen_;
  std::map<std::string, std::vector<HeldReport>> waiting_;
  std::uint64_t newest_ = 0;
  std::vector<KeptCopy> kept_before_;
  bool written_ = false;
};

}  // namespace velto::gtk
