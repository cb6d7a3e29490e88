#pragma once
// The clock that deadlines of ours are measured on: the steady clock, unless a test whose subject
// is time puts a clock of its own in its place.
#include <chrono>

namespace velto::platform {

using SteadyNow = std::chrono::steady_clock::time_point (*)();

std::chrono::steady_clock::time_point steady_now();

// `now` in place of the steady clock for the whole process; nullptr puts the steady clock back.
void replace_steady_clock(SteadyNow now);

}  // namespace velto::platform
