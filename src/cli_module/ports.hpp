#pragma once
#include <cstdint>

namespace velto::cli {

// The loopback ports the bridge tries in turn; the client starts from the first.
inline constexpr std::uint16_t kFirstPort = 9527;
inline constexpr std::uint16_t kLastPort = 9536;

}  // namespace velto::cli
