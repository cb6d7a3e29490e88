#include "platform/threads.hpp"

#include <malloc.h>
#include <pthread.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace velto::platform {

Result<Unit, std::string> start_detached_thread(std::function<void()> body, std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::string(std::strerror(rc));
  const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  std::size_t stack = stack_bytes < minimum ? minimum : stack_bytes;
  int rc = pthread_attr_setstacksize(&attr, stack);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
          (*run)();
          return nullptr;
        },
        owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::string(std::strerror(rc));
  owned.release();  // the thread owns it now
  return Unit{};
}

void bound_malloc_arenas() {
  // glibc reads MALLOC_ARENA_MAX itself; a value given there is the user's choice.
  if (std::getenv("MALLOC_ARENA_MAX")) return;
  mallopt(M_ARENA_MAX, kMallocArenaLimit);
}

}  // namespace velto::platform
