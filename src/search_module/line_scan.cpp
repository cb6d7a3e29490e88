#include "search_module/line_scan.hpp"

#include <cstring>

#include "search_module/byte_scan.hpp"

namespace velto {

std::size_t line_start(std::string_view buffer, std::size_t from, std::size_t at) {
  const char* base = buffer.data();
  std::size_t start = from;
  if (at <= from) return start;
  if (const void* nl = memrchr(base + from, '\n', at - from))
    start = static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
  // A carriage return after the last line feed ends a line unless a line feed follows it.
  std::size_t upto = at;
  while (upto > start) {
    const void* cr = memrchr(base + start, '\r', upto - start);
    if (!cr) break;
    std::size_t r = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
    if (r + 1 >= buffer.size() || buffer[r + 1] != '\n') return r + 1;
    upto = r;
  }
  return start;
}

std::size_t line_end(std::string_view buffer, std::size_t at) {
  const char* base = buffer.data();
  if (at >= buffer.size()) return buffer.size();
  std::size_t end = buffer.size();
  if (const void* nl = std::memchr(base + at, '\n', buffer.size() - at))
    end = static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
  if (const void* cr = std::memchr(base + at, '\r', end - at)) {
    std::size_t r = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
    return r + 1 < buffer.size() && buffer[r + 1] == '\n' ? r + 2 : r + 1;
  }
  return end;
}

std::size_t last_whole_line_end(std::string_view buffer) {
  if (buffer.empty()) return 0;
  // The last byte is left out: a carriage return there is undecided, a line feed is found below.
  std::size_t end = line_start(buffer.substr(0, buffer.size() - 1), 0, buffer.size() - 1);
  if (buffer.back() == '\n') return buffer.size();
  return end;
}

CandidateLines::CandidateLines(const SearchMatcher& matcher, std::string_view buffer, bool number_lines,
                               std::uint64_t first_line)
    : matcher_(matcher),
      buffer_(buffer),
      number_lines_(number_lines),
      line_by_line_(matcher.required_literal().empty() && !matcher.buffer_safe()),
      number_(first_line) {}

std::size_t CandidateLines::next_candidate() {
  const LiteralFinder& literal = matcher_.required_literal();
  if (!literal.empty()) return literal.find(buffer_, pos_);
  if (line_by_line_) return pos_;
  MatchOutcome m = matcher_.find(buffer_, pos_);
  if (m.kind == MatchOutcome::Kind::Found) return m.start;
  if (m.kind == MatchOutcome::Kind::None) return std::string_view::npos;
  // The buffer-wide scan ran into a limit that a single line may well stay under.
  line_by_line_ = true;
  return pos_;
}

bool CandidateLines::next(Line& line) {
  if (pos_ >= buffer_.size()) return false;
  std::size_t at = next_candidate();
  if (at == std::string_view::npos || at >= buffer_.size()) {
    // A match at the very end belongs to a last line without a line feed.
    if (at != buffer_.size() || is_line_end_byte(buffer_.back())) {
      pos_ = buffer_.size();
      return false;
    }
  }
  const char* base = buffer_.data();
  std::size_t start = line_start(buffer_, pos_, at);
  std::size_t end = line_end(buffer_, at);
  if (number_lines_) {
    number_ += count_line_ends(base + counted_, start - counted_);
    counted_ = start;
  }
  line = {start, end, number_};
  pos_ = end;
  return true;
}

}  // namespace velto
