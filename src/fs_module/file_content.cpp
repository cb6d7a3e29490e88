#include "fs_module/file_content.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/paths.hpp"
#include "fs_module/directories.hpp"
#include "fs_module/file_node.hpp"
#include "fs_module/user_file.hpp"
#include "platform/regular_file.hpp"

namespace velto::fs_ops {

namespace {

constexpr std::string_view kNotRegular = "not a regular file";

ReadFailure failure(ReadFailure::Stage stage, int errnum) { return {stage, os_error_text(errnum), 0}; }
ReadFailure not_regular(ReadFailure::Stage stage, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return failure(stage, EISDIR);
  return {stage, std::string(kNotRegular), 0};
}

ssize_t read_some(int fd, char* into, std::size_t count) {
  while (true) {
    ssize_t n = ::read(fd, into, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

Result<BoundedRead, ReadFailure> read_bounded(const std::string& path, std::uint64_t limit) {
  using Stage = ReadFailure::Stage;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return failure(Stage::Metadata, errno);
  // Checked before opening: opening a device or a FIFO can block or have effects of its own.
  if (!S_ISREG(st.st_mode)) return not_regular(Stage::Read, st);
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    return ReadFailure{Stage::TooLarge, {}, static_cast<std::uint64_t>(st.st_size)};

  // The path may have been swapped since; what counts is what we opened.
  auto opened = platform::open_regular_file(path, true);
  if (!opened) return ReadFailure{Stage::Read, platform::open_failure_text(opened.error()), 0};
  const platform::UniqueFd& fd = opened->fd;
  std::uint64_t size = static_cast<std::uint64_t>(opened->st.st_size);
  if (size > limit) return ReadFailure{Stage::TooLarge, {}, size};

  BoundedRead out;
  out.size = size;
  out.bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (true) {
    if (done == out.bytes.size()) {
      // Usually the file ends where fstat said: one byte more tells, without growing (and so
      // copying) the buffer first.
      char probe;
      ssize_t n = read_some(fd.get(), &probe, 1);
      if (n < 0) return failure(Stage::Read, errno);
      if (n == 0) break;
      if (done == limit) {
        // At the limit: a file that grew meanwhile is too large, not silently cut.
        struct stat now;
        std::uint64_t grown = ::fstat(fd.get(), &now) == 0 ? static_cast<std::uint64_t>(now.st_size) : limit + 1;
        return ReadFailure{Stage::TooLarge, {}, std::max(grown, limit + 1)};
      }
      std::size_t grow = std::max<std::size_t>(out.bytes.size() / 2, 64 * 1024);
      out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.bytes.size() + grow, limit)));
      out.bytes[done++] = probe;
      continue;
    }
    ssize_t n = read_some(fd.get(), out.bytes.data() + done, out.bytes.size() - done);
    if (n < 0) return failure(Stage::Read, errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.bytes.resize(done);
  return out;
}

std::uint64_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::uint64_t lines = 0;
  for (const char *p = text.data(), *end = p + text.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p)
    ++lines;
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

AppResult<TextFile> read_text_file(const std::string& path, std::optional<std::uint64_t> max_size_mb) {
  // Sizes from 2^44 MiB on do not fit in bytes: they mean "no limit", never a small one.
  std::uint64_t limit = !max_size_mb                        ? kDefaultTextLimit
                        : *max_size_mb > (UINT64_MAX >> 20) ? UINT64_MAX
                                                            : *max_size_mb << 20;
  auto read = read_bounded(path, limit);
  if (!read) {
    const ReadFailure& f = read.error();
    if (f.stage == ReadFailure::Stage::TooLarge)
      return AppError::file_too_large("File size " + std::to_string(f.size) + " bytes exceeds limit " +
                                      std::to_string(limit) + " bytes");
    return AppError::io_text(f.text);
  }
  if (!is_valid_utf8(read->bytes)) return AppError::io_text("stream did not contain valid UTF-8");
  TextFile out;
  out.line_count = count_lines(read->bytes);
  out.size = read->size;
  out.content = std::move(read->bytes);
  return out;
}

AppResult<WrittenFile> write_text_file(const std::string& given, std::string_view content, bool create_parents) {
  UserFileWrite how;
  how.create_parents = create_parents;
  auto written = write_user_file(given, content, how);
  if (!written) return written.error();
  // "." and ".." by their text, as every file command takes them.
  const std::string path = lexical_path(given);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return AppError::io(errno);
  auto seconds = unix_seconds(st.st_mtim);
  return WrittenFile{static_cast<std::uint64_t>(st.st_size), seconds.value_or(0),
                     seconds ? static_cast<std::uint32_t>(st.st_mtim.tv_nsec) : 0u};
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (std::size_t rest = bytes.size() - i) {
    std::uint32_t v = p[i] << 16;
    if (rest == 2) v |= p[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string_view mime_type_for_path(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
      {"bmp", "image/bmp"},       {"webp", "image/webp"},     {"svg", "image/svg+xml"},    {"ico", "image/x-icon"},
      {"tif", "image/tiff"},      {"tiff", "image/tiff"},     {"mp3", "audio/mp3"},        {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},       {"flac", "audio/flac"},     {"aac", "audio/aac"},        {"m4a", "audio/mp4"},
      {"mp4", "video/mp4"},       {"webm", "video/webm"},     {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"},
      {"avi", "video/x-msvideo"}, {"pdf", "application/pdf"}, {"ttf", "font/ttf"},         {"otf", "font/otf"},
      {"woff", "font/woff"},      {"woff2", "font/woff2"},
  };
  constexpr std::string_view kDefault = "application/octet-stream";
  std::string name = final_name(path);
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return kDefault;
  std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!is_valid_utf8(extension)) return kDefault;
  // Full Unicode lower-casing: the Kelvin sign lowers to "k", for one.
  gchar* lowered = g_utf8_strdown(extension.data(), static_cast<gssize>(extension.size()));
  std::string_view key(lowered);
  std::string_view found = kDefault;
  for (const auto& [ext, type] : kTypes)
    if (ext == key) found = type;
  g_free(lowered);
  return found;
}

FsResult<DataUrl> read_data_url(const std::string& path) {
  auto read = read_bounded(path, kDataUrlLimit);
  if (!read) {
    const ReadFailure& f = read.error();
    switch (f.stage) {
      case ReadFailure::Stage::Metadata:
        return Failure{"READ_ERROR", Fault(errors::MetadataReadFailed, {{"reason", f.text}})};
      case ReadFailure::Stage::TooLarge:
        return Failure{"FILE_TOO_LARGE", Fault(errors::DataUrlTooLarge, {{"size", std::to_string(f.size)},
                                                                         {"limit", std::to_string(kDataUrlLimit)}})};
      case ReadFailure::Stage::Read:
        return Failure{"READ_ERROR", Fault(errors::FileReadFailed, {{"reason", f.text}})};
    }
  }
  DataUrl out;
  out.size = read->size;
  std::string encoded = base64_encode(read->bytes);
  std::string_view mime = mime_type_for_path(path);
  out.data_url.reserve(16 + mime.size() + encoded.size());
  out.data_url.append("data:").append(mime).append(";base64,").append(encoded);
  return out;
}

}  // namespace velto::fs_ops
