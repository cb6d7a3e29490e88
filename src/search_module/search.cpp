#include "search_module/search.hpp"

#include <malloc.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <tbb/parallel_pipeline.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "search_module/collect.hpp"
#include "search_module/line_scan.hpp"
#include "search_module/progress_text.hpp"
#include "search_module/searched_file.hpp"
#include "search_module/text_encoding.hpp"

namespace velto {
namespace {

// Searches that listed at least this many files give free heap memory back to the system.
constexpr std::size_t kTrimAfterFiles = 10000;

const char* yes_no(bool b) { return b ? "true" : "false"; }

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Holds the text of one file's matches in blocks that never move, so each line is copied once
// however many lines follow.
class TextStore {
 public:
  SharedText add(std::string_view text) {
    if (!block_ || block_->capacity() - block_->size() < text.size()) {
      block_ = std::make_shared<std::string>();
      block_->reserve(std::max(text.size(), next_block_));
      next_block_ = std::min<std::size_t>(next_block_ * 2, 1 << 20);
    }
    std::size_t at = block_->size();
    block_->append(text);
    return SharedText(block_, at, text.size());
  }

 private:
  std::shared_ptr<std::string> block_;
  std::size_t next_block_ = 256;
};

// Where the limit cuts the answer, worked out while the files are still being searched: a file
// is beyond the cut as soon as the files before it that are done hold `max` matches, and then
// nothing of it can be in the answer. Only such files are skipped, so the answer is the first
// `max` matches in file-list order however the work was spread over the threads.
class ListOrderCut {
 public:
  explicit ListOrderCut(std::uint64_t max) : max_(max), bound_(max == 0 ? 0 : SIZE_MAX) {}

  bool beyond(std::size_t index) const { return index >= bound_.load(std::memory_order_relaxed); }

  void found(std::size_t index, std::uint64_t count) {
    if (count == 0) return;
    std::lock_guard lock(mutex_);
    std::size_t bound = bound_.load(std::memory_order_relaxed);
    if (index >= bound) return;
    counts_.emplace(index, count);
    below_ += count;
    // The bound goes down to just after the file where the known matches reach `max`.
    while (below_ >= max_ && !counts_.empty()) {
      auto last = std::prev(counts_.end());
      bound = last->first + 1;
      if (below_ - last->second < max_) break;
      below_ -= last->second;
      counts_.erase(last);
    }
    bound_.store(bound, std::memory_order_relaxed);
  }

 private:
  const std::uint64_t max_;
  std::atomic<std::size_t> bound_;
  std::mutex mutex_;
  std::map<std::size_t, std::uint64_t> counts_;  // files below the bound that hold matches
  std::uint64_t below_ = 0;                      // their sum
};

struct FileMatches {
  std::vector<SearchMatch> matches;
  bool more = false;                   // the file holds more matches than the limit let it keep
  std::optional<std::string> stopped;  // why the search of the file stopped at a limit
};

// A long line's window: this much before the match, this much in all.
constexpr std::size_t kWindowBefore = 48;
constexpr std::size_t kWindowSize = 256;

bool continues_character(std::string_view bytes, std::size_t at) {
  return at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
}

struct Window {
  std::size_t start = 0, end = 0;
  bool clipped = false;
};

// The part of a long line a match at `match_start` shows: a window of whole characters around
// the start of the match.
Window shown_window(std::string_view line, std::size_t match_start) {
  const std::size_t content = without_line_end(line).size();
  Window w;
  w.start = std::min(match_start > kWindowBefore ? match_start - kWindowBefore : 0, content);
  for (int k = 0; k < 3 && continues_character(line, w.start); ++k) ++w.start;
  w.end = std::min(w.start + kWindowSize, content);
  for (int k = 0; k < 3 && w.end > w.start && continues_character(line, w.end); ++k) --w.end;
  w.clipped = w.end < content;
  return w;
}

// Text for the panel: invalid sequences replaced, white space at the end removed when asked.
SharedText shown_text(TextStore& store, std::string_view bytes, bool trim_end) {
  if (is_valid_utf8(bytes)) return store.add(trim_end ? trim_end_white_space(bytes) : bytes);
  std::string text = lossy_utf8(bytes);
  return store.add(trim_end ? trim_end_white_space(text) : std::string_view(text));
}

// The match as an answer shows it; `line_text` is the whole line's text, kept once for all its
// matches, when the line is short.
SearchMatch make_match(const SharedText& path, std::uint64_t number, std::string_view line, const SharedText& line_text,
                       std::size_t s, std::size_t e, TextStore& store, bool trim_end) {
  SearchMatch m{path, number, s + 1, line_text, s, e};
  if (line.size() <= kWholeLineLimit) return m;
  Window w = shown_window(line, s);
  m.text = shown_text(store, line.substr(w.start, w.end - w.start), trim_end);
  m.text_start = w.start;
  m.text_clipped = w.clipped;
  return m;
}

SearchedFile& thread_reader() {
  thread_local SearchedFile reader;
  return reader;
}

// The file keeps the matches found before the engine gave up; the answer and the diagnostic log say why.
std::string engine_failure(const std::string& path, int error) {
  std::string why = engine_error_text(error);
  spdlog::warn("search stopped in {}: {}", lossy_utf8(path), why);
  return why;
}

// The matches of one listed file, at most `max` (one file never needs more).
FileMatches search_one_file(const std::string& path, bool follow_link, std::size_t index, const SearchMatcher& matcher,
                            std::uint64_t max, const ListOrderCut& cut) {
  FileMatches out;
  if (cut.beyond(index)) return out;
  SearchedFile& reader = thread_reader();
  struct Closer {
    SearchedFile& r;
    ~Closer() { r.close(); }
  } closer{reader};
  if (auto opened = reader.open(path, follow_link); !opened) {
    // Not read at all because of its size; other failures (gone, not a regular file) say nothing.
    if (opened.error().kind == SearchedFileFailure::Kind::TooLarge) out.stopped = opened.error().text();
    return out;
  }
  TextStore store;
  SharedText path_text, line_text;
  std::string_view line_bytes;
  bool beyond = false;
  // A file that cannot be read further keeps what it gave; one that grew past the size bound
  // while it was read (a file of /proc, say, whose size says nothing) is named as stopped.
  auto read = reader.read_pieces([&](std::string_view text, std::uint64_t first_line) {
    MatchWalkEnd end = for_each_match(
        matcher, text, first_line,
        [&](const Line&, std::string_view l) {
          if ((beyond = cut.beyond(index))) return false;
          if (out.matches.empty()) path_text = store.add(lossy_utf8(path));
          line_bytes = l;
          if (l.size() <= kWholeLineLimit) line_text = shown_text(store, l, true);
          return true;
        },
        [&](const Line& line, std::size_t s, std::size_t e) {
          if (out.matches.size() == max) {
            out.more = true;
            return false;
          }
          out.matches.push_back(make_match(path_text, line.number, line_bytes, line_text, s, e, store, true));
          return true;
        });
    if (end.kind == MatchWalkEnd::Kind::EngineFailed) out.stopped = engine_failure(path, end.error);
    return end.kind == MatchWalkEnd::Kind::Done;
  });
  if (beyond) return {};
  if (!read && read.error().kind == SearchedFileFailure::Kind::TooLarge && !out.stopped)
    out.stopped = read.error().text();
  return out;
}

}  // namespace

AppResult<SearchResult> search_files(const SearchFilesArgs& args, const FileHooks& hooks) {
  if (!path_exists(args.path)) return AppError::not_found(args.path);
  std::string pattern = build_search_pattern(args.query, args.regex, args.case_sensitive, args.whole_word);
  print_progress("[Search] start: pattern='" + pattern + "', regex=" + yes_no(args.regex) +
                 ", case=" + yes_no(args.case_sensitive) + ", whole=" + yes_no(args.whole_word) +
                 ", max=" + std::to_string(args.max_results) + "\n");
  auto matcher = compile_search_matcher(pattern);
  if (!matcher)
    return AppError::keyed(AppError::Kind::InvalidArgument, Fault(errors::InvalidRegex, {{"reason", matcher.error()}}));
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] { return format_elapsed(std::chrono::steady_clock::now() - started); };
  print_progress("[Search] excluded_paths: " + quoted_list(args.excluded_paths) + "\n");
  print_progress("[Search] file_extension raw: '" + args.file_extension + "'\n");

  // The walk feeds the pool through a pipeline that holds at most kSearchLiveBatches batches at
  // once: memory follows the answer, not the tree, and the batches are folded into the answer in
  // list order as they come. The first `max` matches in list order; `truncated` when anything (a
  // match, or a listed file) comes after the last of them. A file that stopped at a limit is
  // named when the answer takes all it found, so the place where it stopped lies within what the
  // answer covers.
  struct Batch {
    std::size_t first = 0;  // list index of files[0]
    std::vector<std::string> files;
    std::vector<FileMatches> found;
  };
  const std::uint64_t max = args.max_results;
  const std::string root = search_root(args.path, args.search_path);
  ListOrderCut cut(max);
  const SearchMatcher& m = **matcher;
  CollectedFiles walk(args.path, args.search_path, args.excluded_paths, args.file_extension);
  std::size_t listed = 0;
  bool walk_done = false;
  std::string stopped;  // where the answer ends, when it is cut
  SearchResult result;
  result.matches.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(max, 1024)));
  std::unordered_set<std::string_view> distinct;
  std::uint64_t taken = 0;
  auto fold = [&](Batch& b) {
    for (std::size_t i = 0; i < b.found.size() && !result.truncated; ++i) {
      FileMatches& f = b.found[i];
      if (taken == max) {
        result.truncated = true;
        stopped = "before '" + lossy_utf8(b.files[i]) + "'";
        break;
      }
      std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(f.matches.size(), max - taken));
      if (keep) distinct.insert(f.matches.front().file_path.view());
      std::move(f.matches.begin(), f.matches.begin() + static_cast<std::ptrdiff_t>(keep),
                std::back_inserter(result.matches));
      taken += keep;
      if (keep < f.matches.size() || f.more) {
        result.truncated = true;
        stopped = "in '" + lossy_utf8(b.files[i]) + "'";
        break;
      }
      if (f.stopped) result.incomplete.push_back({lossy_utf8(b.files[i]), std::move(*f.stopped)});
    }
    if (hooks.answered)
      for (const auto& file : b.files) hooks.answered(file);
  };
  tbb::parallel_pipeline(
      kSearchLiveBatches,
      tbb::make_filter<void, std::shared_ptr<Batch>>(tbb::filter_mode::serial_in_order,
                                                     [&](tbb::flow_control& control) -> std::shared_ptr<Batch> {
                                                       auto b = std::make_shared<Batch>();
                                                       b->first = listed;
                                                       std::string file;
                                                       // Once the files listed so far hold the whole answer, the walk
                                                       // stops at the next file: it comes after the answer, so the
                                                       // answer is cut.
                                                       while (!walk_done && b->files.size() < kSearchBatchSize) {
                                                         const bool beyond = cut.beyond(listed);
                                                         if (!walk.next(file)) {
                                                           walk_done = true;
                                                           break;
                                                         }
                                                         if (hooks.listed) hooks.listed(file);
                                                         b->files.push_back(std::move(file));
                                                         ++listed;
                                                         if (beyond) walk_done = true;
                                                       }
                                                       if (b->files.empty()) {
                                                         control.stop();
                                                         return nullptr;
                                                       }
                                                       return b;
                                                     }) &
          tbb::make_filter<std::shared_ptr<Batch>, std::shared_ptr<Batch>>(
              tbb::filter_mode::parallel,
              [&](std::shared_ptr<Batch> b) {
                b->found.resize(b->files.size());
                for (std::size_t i = 0; i < b->files.size(); ++i) {
                  b->found[i] = search_one_file(b->files[i], b->files[i] == root, b->first + i, m, max, cut);
                  cut.found(b->first + i, b->found[i].matches.size());
                }
                return b;
              }) &
          tbb::make_filter<std::shared_ptr<Batch>, void>(tbb::filter_mode::serial_in_order,
                                                         [&](std::shared_ptr<Batch> b) { fold(*b); }));
  print_progress("[Search] file collection: " + std::to_string(listed) + " files in " + elapsed() + "\n");
  if (!stopped.empty()) print_progress("[Search] answer cut at the result limit " + stopped + "\n");
  result.total_count = result.matches.size();
  result.file_count = distinct.size();
  // A walk over a large tree leaves the heap of every worker grown; give that back at once
  // rather than keep it for the life of the editor.
  if (listed >= kTrimAfterFiles) malloc_trim(0);
  print_progress("[Search] done: " + std::to_string(result.total_count) + " matches in " +
                 std::to_string(result.file_count) + " files, truncated=" + yes_no(result.truncated) +
                 ", elapsed=" + elapsed() + "\n");
  return result;
}

AppResult<SearchInFileResult> search_in_file(const SearchInFileArgs& args) {
  if (!path_exists(args.path)) return AppError::not_found(args.path);
  auto matcher =
      compile_search_matcher(build_search_pattern(args.query, args.regex, args.case_sensitive, args.whole_word));
  if (!matcher)
    return AppError::keyed(AppError::Kind::InvalidArgument, Fault(errors::InvalidRegex, {{"reason", matcher.error()}}));
  auto as_error = [](const SearchedFileFailure& f) {
    return f.kind == SearchedFileFailure::Kind::TooLarge ? AppError::file_too_large(f.text())
                                                         : AppError::io_text(f.text());
  };
  // Runs on the event loop, which never waits for the workers' large buffers.
  thread_local SearchedFile reader(false);
  struct Closer {
    SearchedFile& r;
    ~Closer() { r.close(); }
  } closer{reader};
  if (auto opened = reader.open(args.path, true); !opened) return as_error(opened.error());
  SearchInFileResult found;
  TextStore store;
  const SharedText path_text = store.add(lossy_utf8(args.path));
  SharedText whole_line;
  std::string_view line_bytes;
  auto read = reader.read_pieces([&](std::string_view text, std::uint64_t first_line) {
    MatchWalkEnd end = for_each_match(
        **matcher, text, first_line,
        [&](const Line&, std::string_view l) {
          line_bytes = l;
          if (l.size() <= kWholeLineLimit) whole_line = shown_text(store, l, false);
          return true;
        },
        [&](const Line& line, std::size_t s, std::size_t e) {
          found.matches.push_back(make_match(path_text, line.number, line_bytes, whole_line, s, e, store, false));
          return true;
        });
    if (end.kind == MatchWalkEnd::Kind::EngineFailed)
      found.incomplete.push_back({std::string(path_text.view()), engine_failure(args.path, end.error)});
    return end.kind == MatchWalkEnd::Kind::Done;
  });
  if (!read) return as_error(read.error());
  return found;
}

Json to_json(const SearchMatch& m) {
  Json out{{"file_path", m.file_path.view()}, {"line", m.line},          {"column", m.column}, {"text", m.text.view()},
           {"match_start", m.match_start},    {"match_end", m.match_end}};
  if (m.windowed()) {
    out["text_start"] = m.text_start;
    out["text_clipped"] = m.text_clipped;
  }
  return out;
}

Json to_json(const std::vector<IncompleteFile>& incomplete) {
  Json out = Json::array();
  for (const auto& f : incomplete) out.push_back(Json{{"path", f.path}, {"error", f.error}});
  return out;
}

Json to_json(const SearchResult& r) {
  Json matches = Json::array();
  for (const auto& m : r.matches) matches.push_back(to_json(m));
  return Json{{"matches", std::move(matches)},
              {"total_count", r.total_count},
              {"file_count", r.file_count},
              {"truncated", r.truncated},
              {"incomplete", to_json(r.incomplete)}};
}

}  // namespace velto
