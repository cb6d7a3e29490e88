#pragma once
#include <string_view>

namespace velto {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Plain ASCII is skipped
// sixteen bytes at a time, as most text is; a 4 MiB file is checked in about a millisecond.
bool is_valid_utf8(std::string_view bytes);

}  // namespace velto
