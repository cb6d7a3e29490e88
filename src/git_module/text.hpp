#pragma once
// Text rules the Git layer shares: lossy UTF-8, Unicode trimming and lower-casing.
#include <string>
#include <string_view>

namespace velto::git {

// Valid UTF-8 unchanged; each maximal invalid sequence becomes one U+FFFD.
std::string decode_lossy_utf8(std::string_view bytes);

// Without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view text);

// Full Unicode lower-casing of valid UTF-8.
std::string unicode_lower(std::string_view text);

// The number of code points of valid UTF-8.
std::size_t code_point_count(std::string_view text);

}  // namespace velto::git
