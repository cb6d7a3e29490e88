#pragma once
// Pieces of the "[Search]" progress lines written to standard error.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/debug_text.hpp"

namespace velto {

// 12.3456ms, 1.5s, 830ns: the largest unit below the value, all significant digits.
std::string format_elapsed(std::chrono::nanoseconds elapsed);

// ["a", "b"] with each element quoted.
std::string quoted_list(const std::vector<std::string>& items);

// Writes one whole line to standard error.
void print_progress(const std::string& line);

}  // namespace velto
