#include "search_module/searched_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/regular_file.hpp"
#include "search_module/byte_scan.hpp"
#include "search_module/line_scan.hpp"
#include "search_module/text_encoding.hpp"

namespace velto {
namespace {

// Pieces of about this size keep a large file's search in memory that stays in the caches; a
// buffer that had to grow beyond the kept size (a very long line, a whole file for replace) is
// given back when the file is done.
constexpr std::size_t kPieceSize = 1 << 20;
constexpr std::size_t kKeptSize = 4 << 20;

std::mutex& large_buffer_lock() {
  static std::mutex lock;
  return lock;
}

bool starts_with(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

}  // namespace

std::string SearchedFileFailure::text() const {
  if (kind == Kind::TooLarge)
    return "File size " + std::to_string(size) + " bytes exceeds limit " + std::to_string(kSearchedFileLimit) +
           " bytes";
  return platform::open_failure_text(error);
}

TextForm text_form(std::string_view start) {
  if (starts_with(start, "\xFF\xFE")) return TextForm::Utf16Le;
  if (starts_with(start, "\xFE\xFF")) return TextForm::Utf16Be;
  if (starts_with(start, "\xEF\xBB\xBF")) return TextForm::Utf8WithMark;
  return TextForm::Bytes;
}

TextForm whole_text_form(std::string_view bytes) {
  const TextForm form = text_form(bytes);
  if ((form == TextForm::Utf16Le || form == TextForm::Utf16Be) &&
      !is_utf16_text(bytes.substr(2), form == TextForm::Utf16Be))
    return TextForm::Bytes;
  return form;
}

std::string_view searchable_text(std::string_view bytes, TextForm form, std::string& scratch) {
  switch (form) {
    case TextForm::Utf16Le:
    case TextForm::Utf16Be:
      decode_utf16(bytes.substr(2), form == TextForm::Utf16Be, scratch);
      return scratch;
    case TextForm::Utf8WithMark:
      return bytes.substr(3);
    case TextForm::Bytes:
      break;
  }
  return bytes;
}

bool encode_text(std::string_view text, TextForm form, std::string& out) {
  switch (form) {
    case TextForm::Utf16Le:
    case TextForm::Utf16Be:
      out = form == TextForm::Utf16Be ? "\xFE\xFF" : "\xFF\xFE";
      return encode_utf16(text, form == TextForm::Utf16Be, out);
    case TextForm::Utf8WithMark:
      out = "\xEF\xBB\xBF";
      out.append(text);
      return true;
    case TextForm::Bytes:
      break;
  }
  out.assign(text);
  return true;
}

SearchedFile::SearchedFile(bool shares_bound) : shares_bound_(shares_bound) {}
SearchedFile::~SearchedFile() = default;

Result<Unit, SearchedFileFailure> SearchedFile::open(const std::string& path, bool follow_link) {
  using Kind = SearchedFileFailure::Kind;
  close();
  auto opened = platform::open_regular_file(path, follow_link);
  if (!opened) return SearchedFileFailure{Kind::Open, opened.error()};
  if (static_cast<std::uint64_t>(opened->st.st_size) > kSearchedFileLimit)
    return SearchedFileFailure{Kind::TooLarge, 0, static_cast<std::uint64_t>(opened->st.st_size)};
  fd_ = std::move(opened->fd);
  st_ = opened->st;
  read_total_ = 0;
  return Unit{};
}

void SearchedFile::reserve(std::size_t capacity) {
  // Never more than the size bound needs: one byte past it shows that a file went beyond it.
  capacity = std::min<std::size_t>(capacity, kSearchedFileLimit + 1);
  if (capacity <= capacity_) return;
  if (capacity > kKeptSize && shares_bound_ && !large_.owns_lock()) large_ = std::unique_lock(large_buffer_lock());
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  // Whatever the buffer holds is kept; callers only grow a buffer that is full or empty.
  if (capacity_) std::memcpy(grown.get(), buffer_.get(), capacity_);
  buffer_ = std::move(grown);
  capacity_ = capacity;
}

// Reads until the buffer is full or the file ends; 0, an errno, or EFBIG once the file has grown
// past the bound while being read.
int SearchedFile::fill(std::size_t& filled, bool& at_end) {
  while (filled < capacity_) {
    ssize_t n = ::read(fd_.get(), buffer_.get() + filled, capacity_ - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) {
      at_end = true;
      return 0;
    }
    filled += static_cast<std::size_t>(n);
    read_total_ += static_cast<std::uint64_t>(n);
    if (read_total_ > kSearchedFileLimit) return EFBIG;
  }
  return 0;
}

Result<std::string_view, SearchedFileFailure> SearchedFile::read_all() {
  using Kind = SearchedFileFailure::Kind;
  // One byte more than the size, so the end is seen without growing the buffer.
  reserve(std::max<std::size_t>(static_cast<std::size_t>(st_.st_size) + 1, 16 * 1024));
  std::size_t filled = 0;
  bool at_end = false;
  while (!at_end) {
    if (filled == capacity_) reserve(capacity_ * 2);
    int err = fill(filled, at_end);
    if (err == EFBIG) return SearchedFileFailure{Kind::TooLarge, 0, read_total_};
    if (err) return SearchedFileFailure{Kind::Read, err};
  }
  return std::string_view(buffer_.get(), filled);
}

Result<Unit, SearchedFileFailure> SearchedFile::read_pieces(const Piece& piece) {
  using Kind = SearchedFileFailure::Kind;
  auto failure = [&](int err) {
    return err == EFBIG ? SearchedFileFailure{Kind::TooLarge, 0, read_total_} : SearchedFileFailure{Kind::Read, err};
  };
  reserve(kPieceSize);
  std::size_t filled = 0;
  bool at_end = false;
  if (int err = fill(filled, at_end)) return failure(err);
  TextForm form = text_form(std::string_view(buffer_.get(), filled));
  if (form == TextForm::Utf16Le || form == TextForm::Utf16Be) {
    // Decoded whole: UTF-16 files are rare and never large in practice.
    while (!at_end) {
      if (filled == capacity_) reserve(capacity_ * 2);
      if (int err = fill(filled, at_end)) return failure(err);
    }
    form = whole_text_form(std::string_view(buffer_.get(), filled));
    if (form != TextForm::Bytes) {
      piece(searchable_text(std::string_view(buffer_.get(), filled), form, decoded_), 1);
      return Unit{};
    }
  }

  std::size_t start = form == TextForm::Utf8WithMark ? 3 : 0;
  std::uint64_t line = 1;
  for (;;) {
    const char* base = buffer_.get();
    if (at_end) {
      if (filled > start) piece(std::string_view(base + start, filled - start), line);
      return Unit{};
    }
    // Pieces end at a whole line end, never between a carriage return and its line feed.
    if (std::size_t whole = last_whole_line_end(std::string_view(base + start, filled - start))) {
      std::size_t end = start + whole;
      if (!piece(std::string_view(base + start, end - start), line)) return Unit{};
      line += count_line_ends(base + start, end - start);
      std::memmove(buffer_.get(), base + end, filled - end);
      filled -= end;
    } else {
      // One line longer than the buffer: it grows until the line fits.
      std::memmove(buffer_.get(), base + start, filled - start);
      filled -= start;
      if (filled == capacity_) reserve(capacity_ * 2);
    }
    start = 0;
    if (int err = fill(filled, at_end)) return failure(err);
  }
}

void SearchedFile::close() {
  fd_.reset();
  if (capacity_ > kKeptSize) {
    buffer_.reset();
    capacity_ = 0;
  }
  if (decoded_.capacity() > kKeptSize) std::string().swap(decoded_);
  if (large_.owns_lock()) large_.unlock();
}

}  // namespace velto
