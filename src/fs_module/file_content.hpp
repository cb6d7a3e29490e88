#pragma once
#include "ipc/utf8.hpp"
// Whole-file reads and writes: text with a size limit, any file as a Base64 data URL, and the
// write of a text (through the one writer of users' files, user_file.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs_module/failure.hpp"
#include "ipc/app_error.hpp"

namespace velto::fs_ops {

inline constexpr std::uint64_t kDefaultTextLimit = 5ull << 20;  // 5 MiB
inline constexpr std::uint64_t kDataUrlLimit = 50ull << 20;     // 50 MiB

// A regular file's bytes, never more than the limit in memory. Other kinds of file (folders,
// FIFOs, devices) are refused: they would hang or never end.
struct BoundedRead {
  std::string bytes;
  std::uint64_t size = 0;  // from the metadata, before reading
};
struct ReadFailure {
  enum class Stage { Metadata, TooLarge, Read } stage;
  std::string text;  // the system's error text
  std::uint64_t size = 0;
};
Result<BoundedRead, ReadFailure> read_bounded(const std::string& path, std::uint64_t limit);

struct TextFile {
  std::string content;
  std::uint64_t size = 0;
  std::uint64_t line_count = 0;
};
// `max_size_mb` mebibytes (absent: 5 MiB). Not UTF-8 is an Io error.
AppResult<TextFile> read_text_file(const std::string& path, std::optional<std::uint64_t> max_size_mb);

struct WrittenFile {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  std::uint32_t modified_nsec = 0;  // below the second, as `get_file_info` reports it
};
// write_user_file with the file commands' choices, answering the file's size and time after.
AppResult<WrittenFile> write_text_file(const std::string& path, std::string_view content, bool create_parents);

struct DataUrl {
  std::string data_url;
  std::uint64_t size = 0;
};
FsResult<DataUrl> read_data_url(const std::string& path);

// Line feeds, plus one for a last line without one. CR alone is no line break.
std::uint64_t count_lines(std::string_view text);
std::string base64_encode(std::string_view bytes);
// By the lower-cased extension of the final component; application/octet-stream otherwise.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace velto::fs_ops
