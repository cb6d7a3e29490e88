#pragma once
// Threads with a stack of a chosen size, and the process's malloc arenas. A std::thread takes the
// default stack (8 MiB of address space under the usual `ulimit -s`), and glibc gives each
// thread that allocates while another does an arena of its own, up to 8 per core, each reserving
// 64 MiB of address space: a hundred terminal readers then ask for gigabytes they never use.
#include <cstddef>
#include <functional>
#include <string>

#include "ipc/result.hpp"

namespace velto::platform {

// Starts `body` on a detached thread with a stack of `stack_bytes` (at least the system's
// minimum). The error is the system's text when the thread cannot be started; `body` then never
// runs.
Result<Unit, std::string> start_detached_thread(std::function<void()> body, std::size_t stack_bytes);

// The most malloc arenas the process keeps (see bound_malloc_arenas).
inline constexpr int kMallocArenaLimit = 8;

// Caps the malloc arenas at kMallocArenaLimit, unless MALLOC_ARENA_MAX in the environment says
// otherwise. Called first thing at start, before any thread exists.
void bound_malloc_arenas();

}  // namespace velto::platform
