#pragma once
// Which build of the program this is: the release it belongs to and the identifier of its source
// tree. The update check compares them; the command-line client prints the identifier.
#include <string_view>

namespace velto {

inline constexpr std::string_view kCurrentVersion = "0.3.0";
// Eight lower-case hex digits fixed at build time.
std::string_view build_hash();

}  // namespace velto
