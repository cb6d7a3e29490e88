#include "platform/steady_clock.hpp"

#include <atomic>

namespace velto::platform {
namespace {

std::chrono::steady_clock::time_point system_steady_now() { return std::chrono::steady_clock::now(); }

std::atomic<SteadyNow> g_steady_now{system_steady_now};

}  // namespace

std::chrono::steady_clock::time_point steady_now() { return g_steady_now.load()(); }

void replace_steady_clock(SteadyNow now) { g_steady_now = now ? now : system_steady_now; }

}  // namespace velto::platform
