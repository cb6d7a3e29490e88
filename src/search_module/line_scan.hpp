#pragma once
// Finds the lines of a buffer that may hold a match: the buffer is scanned whole for a
// candidate first and the line around it is located afterwards, so lines without one cost
// nothing beyond the scan.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search_module/pattern.hpp"

namespace velto {

struct Line {
  std::size_t start = 0;
  std::size_t end = 0;       // just after the line feed, or the end of the buffer
  std::uint64_t number = 0;  // from 1; only when numbering was asked for
};

class CandidateLines {
 public:
  CandidateLines(const SearchMatcher& matcher, std::string_view buffer, bool number_lines);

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

}  // namespace velto
