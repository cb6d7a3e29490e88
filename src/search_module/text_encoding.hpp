#pragma once
// UTF-8 checks and conversions used on searched text and on paths shown to the user.
#include <cstddef>
#include <string>
#include <string_view>

#include "ipc/utf8.hpp"

namespace velto {

// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view bytes);

// The text without Unicode white space at its end (or at both ends); `text` must be valid UTF-8.
std::string_view trim_end_white_space(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing of valid UTF-8.
std::string unicode_lower(std::string_view text);

// Decodes UTF-16 (without its mark) into UTF-8, unpaired surrogates and an odd last byte as U+FFFD.
void decode_utf16(std::string_view bytes, bool big_endian, std::string& out);
// Whether `bytes` (after a mark) read as text in UTF-16: whole units, surrogates in pairs, no
// control other than white space, no unassigned code point, and line ends among the units when
// the bytes hold line-end bytes (text in another encoding read as UTF-16 turns its line ends into
// halves of other characters).
bool is_utf16_text(std::string_view bytes, bool big_endian);
// Appends valid UTF-8 as UTF-16 (without a mark); false, and `out` partly written, when `utf8`
// is not valid UTF-8.
bool encode_utf16(std::string_view utf8, bool big_endian, std::string& out);

}  // namespace velto
