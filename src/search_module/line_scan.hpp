#pragma once
// Finds the lines of a buffer that may hold a match: the buffer is scanned whole for a
// candidate first and the line around it is located afterwards, so lines without one cost
// nothing beyond the scan.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search_module/pattern.hpp"

namespace velto {

// Lines end as the editor ends them: at a line feed, a carriage return and a line feed, or a
// carriage return alone.
inline bool is_line_end_byte(char c) { return c == '\n' || c == '\r'; }
// The start of the line that holds `at`, no earlier than `from`.
std::size_t line_start(std::string_view buffer, std::size_t from, std::size_t at);
// Just after the first line end at or after `at`, or the buffer's size.
std::size_t line_end(std::string_view buffer, std::size_t at);
// Just after the last line end of `buffer` that is known whole (a carriage return as the last byte
// may be the first half of one), or 0 when there is none.
std::size_t last_whole_line_end(std::string_view buffer);

struct Line {
  std::size_t start = 0;
  std::size_t end = 0;       // just after the line end, or the end of the buffer
  std::uint64_t number = 0;  // from 1; only when numbering was asked for
};

class CandidateLines {
 public:
  // `first_line`: the number of the buffer's first line (a buffer can be a later piece of a file).
  CandidateLines(const SearchMatcher& matcher, std::string_view buffer, bool number_lines,
                 std::uint64_t first_line = 1);

  // The next line, after the previous one, that may hold a match; lines skipped hold none.
  bool next(Line& line);

 private:
  std::size_t next_candidate();

  const SearchMatcher& matcher_;
  std::string_view buffer_;
  bool number_lines_;
  bool line_by_line_;  // no cheaper test than matching each line
  std::size_t pos_ = 0;
  std::size_t counted_ = 0;
  std::uint64_t number_ = 1;
};

// Why a walk over the matches of a text ended.
struct MatchWalkEnd {
  enum class Kind { Done, Stopped, EngineFailed } kind = Kind::Done;
  int error = 0;  // the engine's error code when EngineFailed (match or depth limit)
};

// The line without its terminator (a line feed, a carriage return, or both).
inline std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Runs `on_match(line, start, end)` for every match of every reported line of `text`, in order
// (offsets within the line), and stops when it returns false. `on_line(line, bytes)` runs first
// for each reported line and can stop the walk too. Each match is searched for from where the
// last one ended within the whole line, so ^, \b and look-behind see the line as it is; the
// line's terminator is matched only by a pattern that names it. An empty match is not taken
// where the match before it ended. Search and replace both walk through here, so they see
// exactly the same matches.
template <class OnLine, class OnMatch>
MatchWalkEnd for_each_match(const SearchMatcher& matcher, std::string_view text, std::uint64_t first_line,
                            OnLine on_line, OnMatch on_match) {
  using Kind = MatchWalkEnd::Kind;
  CandidateLines lines(matcher, text, true, first_line);
  const bool whole_line = matcher.names_line_end();
  Line line;
  while (lines.next(line)) {
    std::string_view l = text.substr(line.start, line.end - line.start);
    std::string_view subject = whole_line ? l : without_line_end(l);
    MatchOutcome m = matcher.find(subject);
    if (m.kind == MatchOutcome::Kind::Failed) return {Kind::EngineFailed, m.error};
    if (m.kind == MatchOutcome::Kind::None) continue;
    if (!on_line(line, l)) return {Kind::Stopped};
    for (;;) {
      if (!on_match(line, m.start, m.end)) return {Kind::Stopped};
      if (m.end > m.start) {
        m = matcher.find(subject, m.end, true);
      } else {
        if (m.start >= subject.size()) break;
        m = matcher.find(subject, m.start + 1);
      }
      if (m.kind == MatchOutcome::Kind::Failed) return {Kind::EngineFailed, m.error};
      if (m.kind == MatchOutcome::Kind::None) break;
    }
  }
  return {};
}

}  // namespace velto
