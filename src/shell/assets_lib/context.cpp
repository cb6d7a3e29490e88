// Linked with the embedded assets, so only the executables carry the table.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "shell/config.hpp"

namespace velto::shell {

namespace {

void* build_context(void* out) {
  auto* context = static_cast<AppContext*>(out);
  context->assets = &embedded_assets();
  context->default_icon_rgba = default_window_icon();
  context->policy = configured_policy();
  return nullptr;
}

}  // namespace

AppContext build_context_on_config_thread() {
  AppContext context;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8 * 1024 * 1024) != 0 ||
      pthread_create(&thread, &attr, build_context, &context) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return context;
}

}  // namespace velto::shell
