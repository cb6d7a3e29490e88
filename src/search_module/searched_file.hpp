#pragma once
// How search and replace read a file: a regular file only, opened without blocking and never
// through a link the walk did not follow, up to a size bound, as the text search sees.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ipc/result.hpp"
#include "platform/unique_fd.hpp"

namespace velto {

// Larger files are neither searched nor replaced: both would hold the whole file in memory, and
// a sparse file can be far larger than the disk it takes.
inline constexpr std::uint64_t kSearchedFileLimit = 256ull << 20;

// Tests only: moments at which a test changes a file, as another program could.
struct FileHooks {
  std::function<void(const std::string& path)> listed;        // the walk has just listed the file
  std::function<void(const std::string& path)> answered;      // search: the file's part of the answer is taken
  std::function<void(const std::string& path)> before_write;  // replace: new content made, not yet written
  std::function<void(const std::string& path)> after_write;   // replace: new content in the file's place
};

struct SearchedFileFailure {
  enum class Kind { Open, TooLarge, Read };
  Kind kind = Kind::Open;
  int error = 0;           // errno, or platform::kNotRegularFile
  std::uint64_t size = 0;  // when TooLarge
  // "File size {} bytes exceeds limit {} bytes", or the system's text.
  std::string text() const;
};

// The form the file's bytes are searched in: UTF-16 with a byte-order mark is decoded into
// UTF-8, a UTF-8 mark is dropped, anything else is searched as it is.
enum class TextForm { Bytes, Utf8WithMark, Utf16Le, Utf16Be };
// The form the mark at the start names.
TextForm text_form(std::string_view start);
// The form of a whole file: a UTF-16 mark is believed only when the rest reads as UTF-16 text, so
// a file in a single-byte encoding that happens to begin with those two bytes is read as bytes.
TextForm whole_text_form(std::string_view bytes);
// The searched text of a whole file of that form; decoded text goes to `scratch`.
std::string_view searchable_text(std::string_view bytes, TextForm form, std::string& scratch);
// The file's bytes for `text` in that form (mark included); false when it cannot be encoded.
bool encode_text(std::string_view text, TextForm form, std::string& out);

// One thread's reader: one file at a time, its buffers reused from file to file. A buffer grows
// past its usual size only for a whole file (replace, UTF-16) or a very long line; of the readers
// that share the bound, one at a time holds such a buffer and the others wait for it, so the pool's
// memory stays near one large file whatever the files (a search of / meets many endless ones).
class SearchedFile {
 public:
  // `shares_bound` false for a reader on a thread that must never wait (the event loop).
  explicit SearchedFile(bool shares_bound = true);
  ~SearchedFile();

  // Opens by the rules above; `follow_link` for a path the user named rather than one a walk found.
  Result<Unit, SearchedFileFailure> open(const std::string& path, bool follow_link);
  // The open file's metadata as it was when opened, and its descriptor.
  const struct stat& opened() const { return st_; }
  int descriptor() const { return fd_.get(); }

  // The whole file's bytes, valid until the next call.
  Result<std::string_view, SearchedFileFailure> read_all();

  // Hands the searched text over in pieces of whole lines, in order, with the number of each
  // piece's first line, until `piece` returns false or the file ends. A UTF-16 file comes whole.
  using Piece = std::function<bool(std::string_view text, std::uint64_t first_line)>;
  Result<Unit, SearchedFileFailure> read_pieces(const Piece& piece);

  // Closes the file and gives back buffer memory beyond the usual size, so one huge file does
  // not pin its size in every worker for the rest of the process.
  void close();

 private:
  int fill(std::size_t& filled, bool& at_end);
  void reserve(std::size_t capacity);

  platform::UniqueFd fd_;
  struct stat st_ {};
  std::uint64_t read_total_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  bool shares_bound_ = true;
  std::unique_lock<std::mutex> large_;  // held while the buffers are larger than usual
  std::string decoded_;
};

}  // namespace velto
