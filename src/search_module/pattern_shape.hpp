#pragma once
// What a search pattern's text reveals before it is run: a literal every match must contain,
// and whether an engine scan over a whole buffer can stand in for a scan line by line.
#include <string>
#include <string_view>

namespace velto {

struct PatternShape {
  std::string literal;          // every match contains it; empty when nothing is known
  bool caseless = false;        // `literal` is to be found ignoring ASCII letter case
  bool exact = false;           // the pattern is `literal` and nothing else: finding it is matching it
  bool buffer_safe = false;     // no anchor, look-around or verb: a match within a line is also a match
                                // at the same place in the whole buffer
  bool names_line_end = false;  // a line feed or carriage return is written in it, as itself or an escape
};

// Never fails: text it does not understand only makes the answer more cautious.
PatternShape analyse_pattern(std::string_view pattern);

}  // namespace velto
