#include "search_module/search.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <tbb/task_group.h>

#include <chrono>
#include <deque>
#include <unordered_set>

#include "search_module/collect.hpp"
#include "search_module/file_buffer.hpp"
#include "search_module/line_scan.hpp"
#include "search_module/progress_text.hpp"
#include "search_module/text_encoding.hpp"

namespace velto {
namespace {

// Files handed to the pool at a time while the walk goes on.
constexpr std::size_t kBatchSize = 32;

const char* yes_no(bool b) { return b ? "true" : "false"; }

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The file's text as searched: UTF-16 with a mark decoded, a UTF-8 mark dropped, anything else
// unchanged. `scratch` holds decoded text.
std::string_view searchable_text(std::string_view bytes, std::string& scratch) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    decode_utf16(bytes.substr(2), false, scratch);
    return scratch;
  }
  if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
    decode_utf16(bytes.substr(2), true, scratch);
    return scratch;
  }
  if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return bytes.substr(3);
  return bytes;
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

struct ReadScratch {
  FileBuffer file;
  std::string decoded;
};

ReadScratch& thread_scratch() {
  thread_local ReadScratch scratch;
  return scratch;
}

// Runs `on_match(line, start, end)` for every match of every reported line, in order, and stops
// when it returns false, when the engine fails or at a reported line that is not UTF-8.
// `on_line(line)` runs first for each reported line and can stop the file too. Gives the
// engine's error code when it gave up on a line (match or stack limit), else 0.
template <class OnLine, class OnMatch>
int for_each_match(const SearchMatcher& matcher, std::string_view text, OnLine on_line, OnMatch on_match) {
  CandidateLines lines(matcher, text, true);
  Line line;
  while (lines.next(line)) {
    std::string_view l = text.substr(line.start, line.end - line.start);
    MatchOutcome m = matcher.find(l);
    if (m.kind == MatchOutcome::Kind::Failed) return m.error;
    if (m.kind == MatchOutcome::Kind::None) continue;
    if (!is_valid_utf8(l)) return 0;
    if (!on_line(line, l)) return 0;
    std::size_t o = 0;
    for (;;) {
      std::size_t s = o + m.start, e = o + m.end;
      if (!on_match(line, s, e)) return 0;
      o = e > s ? e : s + 1;
      if (o >= l.size()) break;
      m = matcher.find(l.substr(o));
      if (m.kind == MatchOutcome::Kind::Failed) return m.error;
      if (m.kind == MatchOutcome::Kind::None) break;
    }
  }
  return 0;
}

// The file keeps the matches found before the engine gave up; the diagnostic log says why.
void log_engine_failure(const std::string& path, int error) {
  if (error) spdlog::warn("search stopped in {}: {}", lossy_utf8(path), engine_error_text(error));
}

}  // namespace

std::vector<SearchMatch> search_one_file(const std::string& path, const SearchMatcher& matcher, SearchBudget& budget) {
  std::vector<SearchMatch> found;
  auto spent = [&] {
    if (budget.count.load(std::memory_order_relaxed) < budget.max_results) return false;
    budget.truncated.store(true, std::memory_order_relaxed);
    return true;
  };
  if (spent()) return found;
  ReadScratch& scratch = thread_scratch();
  if (scratch.file.read(path) != 0) return found;
  std::string_view text = searchable_text(scratch.file.bytes(), scratch.decoded);
  TextStore store;
  SharedText path_text, line_text;
  int error = for_each_match(
      matcher, text,
      [&](const Line&, std::string_view l) {
        if (spent()) return false;
        if (found.empty()) path_text = store.add(lossy_utf8(path));
        line_text = store.add(trim_end_white_space(l));
        return true;
      },
      [&](const Line& line, std::size_t s, std::size_t e) {
        if (spent()) return false;
        found.push_back({path_text, line.number, s + 1, line_text, s, e});
        budget.count.fetch_add(1, std::memory_order_relaxed);
        return true;
      });
  log_engine_failure(path, error);
  return found;
}

AppResult<SearchResult> search_files(const SearchFilesArgs& args) {
  if (!path_exists(args.path)) return AppError::not_found(args.path);
  std::string pattern = build_search_pattern(args.query, args.regex, args.case_sensitive, args.whole_word);
  print_progress("[Search] start: pattern='" + pattern + "', regex=" + yes_no(args.regex) +
                 ", case=" + yes_no(args.case_sensitive) + ", whole=" + yes_no(args.whole_word) +
                 ", max=" + std::to_string(args.max_results) + "\n");
  auto matcher = compile_search_matcher(pattern);
  if (!matcher) return AppError::invalid_argument("Invalid regex: " + matcher.error());
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] { return format_elapsed(std::chrono::steady_clock::now() - started); };
  print_progress("[Search] excluded_paths: " + quoted_list(args.excluded_paths) + "\n");
  print_progress("[Search] file_extension raw: '" + args.file_extension + "'\n");

  // The listed files are searched while the walk goes on: each batch of the list goes to the
  // pool as soon as it is full, and the results are joined in list order afterwards.
  struct Batch {
    std::vector<std::string> files;
    std::vector<std::vector<SearchMatch>> found;
  };
  SearchBudget budget(args.max_results);
  const SearchMatcher& m = **matcher;
  std::deque<Batch> batches;
  Batch pending;
  std::size_t listed = 0;
  tbb::task_group group;
  auto dispatch = [&] {
    Batch& b = batches.emplace_back(std::move(pending));
    pending = Batch{};
    group.run([&b, &m, &budget] {
      b.found.resize(b.files.size());
      for (std::size_t i = 0; i < b.files.size(); ++i) b.found[i] = search_one_file(b.files[i], m, budget);
    });
  };
  for_each_collected_file(args.path, args.search_path, args.excluded_paths, args.file_extension,
                          [&](std::string&& file) {
                            pending.files.push_back(std::move(file));
                            ++listed;
                            if (pending.files.size() == kBatchSize) dispatch();
                          });
  if (!pending.files.empty()) dispatch();
  print_progress("[Search] file collection: " + std::to_string(listed) + " files in " + elapsed() + "\n");
  group.wait();

  SearchResult result;
  std::size_t total = 0;
  for (const auto& b : batches)
    for (const auto& list : b.found) total += list.size();
  result.matches.reserve(total);
  std::unordered_set<std::string_view> distinct;
  for (auto& b : batches) {
    for (auto& list : b.found) {
      if (list.empty()) continue;
      distinct.insert(list.front().file_path.view());
      std::move(list.begin(), list.end(), std::back_inserter(result.matches));
    }
  }
  result.total_count = budget.count.load();
  result.file_count = distinct.size();
  result.truncated = budget.truncated.load();
  print_progress("[Search] done: " + std::to_string(result.total_count) + " matches in " +
                 std::to_string(result.file_count) + " files, truncated=" + yes_no(result.truncated) +
                 ", elapsed=" + elapsed() + "\n");
  return result;
}

AppResult<std::vector<SearchMatch>> search_in_file(const SearchInFileArgs& args) {
  if (!path_exists(args.path)) return AppError::not_found(args.path);
  auto matcher =
      compile_search_matcher(build_search_pattern(args.query, args.regex, args.case_sensitive, args.whole_word));
  if (!matcher) return AppError::invalid_argument("Invalid regex: " + matcher.error());
  std::vector<SearchMatch> found;
  ReadScratch& scratch = thread_scratch();
  if (scratch.file.read(args.path) != 0) return found;
  std::string_view text = searchable_text(scratch.file.bytes(), scratch.decoded);
  TextStore store;
  const SharedText path_text = store.add(lossy_utf8(args.path));
  SharedText whole_line;
  int error = for_each_match(
      **matcher, text,
      [&](const Line&, std::string_view l) {
        whole_line = store.add(l);
        return true;
      },
      [&](const Line& line, std::size_t s, std::size_t e) {
        found.push_back({path_text, line.number, s + 1, whole_line, s, e});
        return true;
      });
  log_engine_failure(args.path, error);
  return found;
}

Json to_json(const SearchMatch& m) {
  return Json{
      {"file_path", m.file_path.view()}, {"line", m.line},          {"column", m.column}, {"text", m.text.view()},
      {"match_start", m.match_start},    {"match_end", m.match_end}};
}

Json to_json(const SearchResult& r) {
  Json matches = Json::array();
  for (const auto& m : r.matches) matches.push_back(to_json(m));
  return Json{{"matches", std::move(matches)},
              {"total_count", r.total_count},
              {"file_count", r.file_count},
              {"truncated", r.truncated}};
}

}  // namespace velto
