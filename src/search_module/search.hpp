#pragma once
// Search in the files below a folder (parallel, with a result limit) and in one file.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/app_error.hpp"
#include "ipc/json.hpp"
#include "search_module/pattern.hpp"
#include "search_module/searched_file.hpp"

namespace velto {

struct SearchFilesArgs {
  std::string path;
  std::string query;
  bool regex = false;
  bool case_sensitive = false;
  bool whole_word = false;
  std::uint64_t max_results = 200;
  std::vector<std::string> excluded_paths;
  std::string file_extension;
  std::string search_path;
};

struct SearchInFileArgs {
  std::string path;
  std::string query;
  bool regex = false;
  bool case_sensitive = false;
  bool whole_word = false;
};

// Text held once for all the matches that show it: one buffer per searched file keeps its path
// and its reported lines, and each match points into it (a long line with many matches, or a
// file with many lines, costs one allocation). What a match shows is bounded (a path, a short
// line or a window of a long one), so 32-bit offsets keep a match small.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::shared_ptr<const std::string> buffer, std::size_t offset, std::size_t size)
      : buffer_(std::move(buffer)),
        offset_(static_cast<std::uint32_t>(offset)),
        size_(static_cast<std::uint32_t>(size)) {}
  std::string_view view() const {
    return buffer_ ? std::string_view(*buffer_).substr(offset_, size_) : std::string_view();
  }

 private:
  std::shared_ptr<const std::string> buffer_;
  std::uint32_t offset_ = 0;
  std::uint32_t size_ = 0;
};

// A search hands the files of its walk to the pool in batches of kSearchBatchSize, and at most
// kSearchLiveBatches batches are listed and not yet answered at any moment, however large the tree.
inline constexpr std::size_t kSearchBatchSize = 32;
inline constexpr std::size_t kSearchLiveBatches = 64;

// Lines up to this size are shown whole with each of their matches; a longer one (a minified
// file) shows a window of it around the match, so an answer grows with its matches, not with
// matches times line length.
inline constexpr std::size_t kWholeLineLimit = 1024;

struct SearchMatch {
  SharedText file_path;
  std::uint64_t line = 0;
  std::uint64_t column = 0;       // match_start + 1
  SharedText text;                // as text, invalid sequences replaced by U+FFFD
  std::uint64_t match_start = 0;  // byte offsets in the line
  std::uint64_t match_end = 0;
  // A window of a long line: where `text` begins in the line, and that the line goes on after it.
  // Written in an answer only for a window.
  std::uint64_t text_start = 0;
  bool text_clipped = false;
  bool windowed() const { return text_start > 0 || text_clipped; }
};

// A file whose search stopped at a limit before its end: the engine's match or depth limit on one
// of its lines, or its size above kSearchedFileLimit. The matches found before are kept; the rest
// of the file was not searched, and a replacement would refuse the file for the same reason.
struct IncompleteFile {
  std::string path;   // as text, invalid sequences replaced by U+FFFD
  std::string error;  // why it stopped
};

struct SearchResult {
  std::vector<SearchMatch> matches;
  std::uint64_t total_count = 0;
  std::uint64_t file_count = 0;
  bool truncated = false;
  // In file-list order; only files that the answer reaches (none past the result limit).
  std::vector<IncompleteFile> incomplete;
};

struct SearchInFileResult {
  std::vector<SearchMatch> matches;
  std::vector<IncompleteFile> incomplete;  // the file itself, when its search stopped at a limit
};

// The first `maxResults` matches in file-list order, whatever the timing of the workers; files
// that cannot be read contribute what was found before, files above kSearchedFileLimit nothing,
// and both kinds of limit are named in `incomplete`.
AppResult<SearchResult> search_files(const SearchFilesArgs& args, const FileHooks& hooks = {});
// Every match of one file; a file that cannot be read whole answers why (a folder, a FIFO, a
// file above kSearchedFileLimit, a read error), one whose search stops at the engine's limit gives
// the matches before it and says so.
AppResult<SearchInFileResult> search_in_file(const SearchInFileArgs& args);

Json to_json(const SearchMatch& match);
Json to_json(const SearchResult& result);
Json to_json(const std::vector<IncompleteFile>& incomplete);

}  // namespace velto
