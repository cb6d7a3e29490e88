#pragma once
// The per-launch secrets of the page channel, the test host and the command-line bridge.
#include <string>
#include <string_view>

namespace velto::shell {

// 32 bytes from the kernel's generator as 64 lower-case hex digits; aborts when none can be had,
// since there is no safe token without randomness.
std::string random_token();

// Equality that takes the same time wherever the texts differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace velto::shell
