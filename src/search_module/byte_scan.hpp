#pragma once
// Whole-buffer scans that run at memory speed: literal search and line counting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velto {

// Finds a fixed byte string, optionally ignoring ASCII letter case, with a vector prefilter on the
// needle's two rarest bytes.
class LiteralFinder {
 public:
  LiteralFinder() = default;
  LiteralFinder(std::string needle, bool ascii_caseless);

  // Offset of the first occurrence starting at or after `from`, or npos.
  std::size_t find(std::string_view haystack, std::size_t from = 0) const;
  std::size_t size() const { return needle_.size(); }
  bool empty() const { return needle_.empty(); }

  static constexpr std::size_t npos = std::string_view::npos;

 private:
  bool matches_at(const unsigned char* at) const;

  std::string needle_;  // lower case when caseless
  bool caseless_ = false;
  std::size_t rare1_ = 0, rare2_ = 0;  // offsets in the needle of the probe bytes
};

// Number of line feeds in [data, data + size).
std::size_t count_newlines(const char* data, std::size_t size);
// Number of line ends in [data, data + size) as the editor counts them: a line feed, a carriage
// return and a line feed, or a carriage return alone (one at the very end counts as alone).
std::size_t count_line_ends(const char* data, std::size_t size);

// How common a byte is in ordinary text and code (0 rarest, 255 most common).
std::uint8_t byte_commonness(unsigned char byte);

}  // namespace velto
