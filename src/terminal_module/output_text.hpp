#pragma once
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "ipc/utf8.hpp"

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

}  // namespace velto::terminal
