#pragma once
#include <string>

namespace velto::terminal {

// A random UUID of version 4 in its hyphenated lower-case form of 36 characters.
std::string new_session_id();

}  // namespace velto::terminal
