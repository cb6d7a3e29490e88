#pragma once
// The unsaved text of each modified file as the page last reported it: the whole text when a tab
// first changes (or the host's copy may be off), and from then on each change as it is made, so
// the host has every key the editor took before the page can stop answering. A page that stops
// answering cannot save: a close the page did not approve then writes what its own quit would
// have saved, and a page reloaded because it stuck gets the text back, still unsaved.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "held_text.hpp"
#include "ipc/json.hpp"
#include "platform/atomic_write.hpp"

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

// A key press the window handed the page, as the host can apply it to a held text.
struct TypedKey {
  // None: a press that changes no text (a modifier). Other: one the host cannot apply for certain
  // (a shortcut, a key that moves the caret, an input method's).
  enum class Kind { Text, Enter, Tab, Backspace, Delete, None, Other } kind = Kind::Other;
  std::u16string text;  // what a Text key types
  std::string name;     // how the log names it
};

// Where the page last reported the caret of the focused code editor, in units of its tab's text.
struct HeldCaret {
  std::string path;  // empty: no code editor had the focus
  std::size_t from = 0, to = 0;
  std::uint64_t keys = 0;              // the page's count of key presses taken when it reported this
  std::u16string indent;               // the editor's indent unit
  std::size_t unit = 2, tab_size = 4;  // the unit's and a tab's width in columns
  bool plain = true;                   // false: a completion or the like takes the keys first
  std::vector<std::string> reindent;   // the patterns after which typing re-indents the line
  // A tab with nothing unsaved: its file as the page read it, whose text the keys then go into.
  bool has_stamp = false;
  std::optional<FileStamp> stamp;
};

// The name of the copy of `stem` + `ext` kept at `when` (the n-th of that second), cut on a
// character boundary to fit a file name's 255 bytes.
std::string kept_copy_name(const std::string& stem, const std::string& ext, const std::string& when, int n);
// A held text's bytes as UTF-8, a lone surrogate (a change that split a pair) as its own three.
std::string bytes_of(std::u16string_view text);

// An unsaved text that could not go over its file, written beside it instead.
struct KeptCopy {
  std::string path, copy;
};

// The user's own runtime folder, private to them and commonly on a disk of its own: the last place
// a held text can go. None where the session names no such folder.
std::optional<std::filesystem::path> spare_unsaved_folder();

class HeldEdits {
 public:
  // `record_folder` keeps the list of side copies made at an end, for the next start to name;
  // none keeps no list. `spare_folder`, on another disk, takes a copy and the list when the
  // file's folder and the record folder cannot (a full disk).
  explicit HeldEdits(std::optional<std::filesystem::path> record_folder = std::nullopt,
                     std::optional<std::filesystem::path> spare_folder = std::nullopt);

  // `edits`: a list of reports, each for one path and numbered by the page (`seq`, rising):
  //   {path, seq, content, stamp}            the whole text (content null: saved or closed);
  //   {path, seq, base, changes, length, stamp?}  changes to the text of report `base`, each
  //                                          [from, removed, insert], leaving `length` units.
  // A report older than what the host has is dropped; changes whose base is still on its way
  // (a large text is read off the loop) wait for it. An empty string when taken, else the reason
  // nothing was taken: the page then sends the whole text again.
  std::string hold(const Json& edits);
  // {keys, path, from, to, indent, unit, tabSize, plain, reindent}: the caret of the focused code
  // editor as the page reports it with the count of the key presses it had taken (no path: no
  // code editor had the focus). After the reports it came with.
  std::string hold_caret(const Json& caret);
  // {edits: [{path, content, stamp}], seq: the newest report number seen}. The edits stay held
  // until the page says otherwise.
  Json hand_back();
  // Side copies made at the last end, named once (then forgotten).
  Json kept_at_last_end();
  std::size_t size() const;
  // The text held for `path`, as UTF-8; none when nothing is held.
  std::optional<std::string> text_of(const std::string& path) const;
  // The page closes the window itself: it saved each edit it reported or was told by the user to
  // let it go. Edits it was handed back and never reported are still written at the end.
  void settle();
  // How many times the carets' re-indent patterns were built.
  std::size_t reindent_builds() const {
    std::lock_guard lock(mutex_);
    return reindent_builds_;
  }

  // A key press the window handed the page; `ordinal` counts the window's presses from 1.
  void key_typed(std::uint64_t ordinal, TypedKey key);
  // Keys the page counted but the host did not (a frame's, an input method's): a page's count of
  // `n` stands for the host's `n + shift`.
  void set_key_shift(std::int64_t shift);
  // The keys the page has not taken go into the held text of the editor that had the focus, at
  // the caret it last reported; those the host cannot apply for certain are named in the log.
  // The page is gone or about to be: its count starts again.
  void take_typed_keys();

  // Writes each held text whose file is still as the page last saw it, as a save would; a text
  // whose file changed meanwhile goes beside it as a copy (in the record folder when that cannot
  // be written), listed for the next start. Says what it did in the log; later calls write
  // nothing. Any thread.
  void write_all();
  // Puts each held text that write_all would write over its file on disk beside it now, and again
  // whenever the texts change, so that write_all has only to move it into place: on a busy disk
  // the flush alone can take longer than the end may. Returns once write_all (or a settle that
  // leaves nothing) has run; meant for a thread of its own.
  void prepare_writes();

 private:
  // What write_all would write over a file, and the stamp that file must still have.
  struct Planned {
    std::string bytes;
    std::optional<FileStamp> stamp;
  };
  struct Prepared {
    std::string bytes;
    std::optional<FileStamp> stamp;
    platform::PreparedWrite write;
  };

  void apply(const HeldReport& report);
  void take_waiting(const std::string& path);
  void apply_typed_keys(bool say = true);
  std::map<std::string, Planned> planned_writes();
  // The held texts or keys changed.
  void touched();

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> record_folder_;
  std::optional<std::filesystem::path> spare_folder_;
  std::map<std::string, HeldEdit> edits_;
  // The newest report taken for each path, kept after it is let go: an older one is stale.
  std::map<std::string, std::uint64_t> seen_;
  std::map<std::string, std::vector<HeldReport>> waiting_;
  std::uint64_t newest_ = 0;
  // Handed back to the page and not reported by it since.
  std::set<std::string> unreported_;
  std::vector<KeptCopy> kept_before_;
  bool written_ = false;
  struct Pending {
    std::uint64_t ordinal;
    TypedKey key;
  };
  std::deque<Pending> typed_;
  std::optional<HeldCaret> caret_;
  std::uint64_t caret_ordinal_ = 0;  // the host's count of presses the caret's report had taken
  std::int64_t key_shift_ = 0;
  std::vector<std::regex> reindent_;
  std::vector<std::string> reindent_sources_;  // what reindent_ was built from
  bool reindent_built_ = false;
  std::size_t reindent_builds_ = 0;
  // What became of the keys the page had not taken, for the line that says what was written.
  std::map<std::string, std::string> key_notes_;
  // Told of each change, and of the end of a preparation.
  std::condition_variable changed_;
  std::uint64_t version_ = 0;
  bool preparing_ = false;
  std::map<std::string, Prepared> prepared_;
};

}  // namespace velto::gtk
