#pragma once
// Text quoted for diagnostic lines, the way the program's own log readers expect it.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace velto {

// `text` (valid UTF-8) between double quotes with backslash escapes for quotes, backslashes and
// control characters (\r, \n, \t, \0, else \u{1b}, C1 controls too), cut after `max_chars`
// Unicode scalar values.
std::string debug_quoted(std::string_view text, std::size_t max_chars = std::numeric_limits<std::size_t>::max());

}  // namespace velto
