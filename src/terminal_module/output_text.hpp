#pragma once
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace velto::terminal {

// Turns pty output into text chunk by chunk: valid UTF-8 is kept, every invalid sequence becomes
// U+FFFD, and a character cut by the end of a chunk is held back and sent whole with the next one.
class Utf8ChunkDecoder {
 public:
  std::string decode(std::string_view chunk);
  // At the end of output: what is still held back, as U+FFFD; empty when nothing is.
  std::string finish();

 private:
  std::string pending_;
};

bool is_valid_utf8(std::string_view text);

// `text` (valid UTF-8) between double quotes with backslash escapes for quotes, backslashes and
// control characters (\r, \n, \t, \0, else \u{1b}), cut after `max_chars` Unicode scalar values.
std::string quote_for_log(std::string_view text, std::size_t max_chars = std::numeric_limits<std::size_t>::max());

}  // namespace velto::terminal
