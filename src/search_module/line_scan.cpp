#include "search_module/line_scan.hpp"

#include <cstring>

#include "search_module/byte_scan.hpp"

namespace velto {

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
    if (at != buffer_.size() || buffer_.back() == '\n') {
      pos_ = buffer_.size();
      return false;
    }
  }
  const char* base = buffer_.data();
  std::size_t start = pos_;
  if (at > pos_) {
    const void* nl = memrchr(base + pos_, '\n', at - pos_);
    if (nl) start = static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
  }
  std::size_t end = buffer_.size();
  if (at < buffer_.size()) {
    const void* nl = std::memchr(base + at, '\n', buffer_.size() - at);
    if (nl) end = static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
  }
  if (number_lines_) {
    number_ += count_newlines(base + counted_, start - counted_);
    counted_ = start;
  }
  line = {start, end, number_};
  pos_ = end;
  return true;
}

}  // namespace velto
