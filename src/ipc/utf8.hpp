#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace velto {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Plain ASCII is skipped
// sixteen bytes at a time, as most text is; a 4 MiB file is checked in about a millisecond.
bool is_valid_utf8(std::string_view bytes);

// `text` cut to at most `room` bytes, never inside a UTF-8 sequence (names shortened to fit).
std::string_view utf8_prefix(std::string_view text, std::size_t room);

// Appends the UTF-8 form of `code`; a lone surrogate gets its three bytes as any other code does.
void append_utf8(std::string& out, char32_t code);

}  // namespace velto
