#include "shell/config.hpp"

#include <pthread.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "shell/generated_policy.hpp"

namespace velto::shell {

std::string_view configured_policy() { return kContentSecurityPolicy; }

std::span<const std::uint8_t> default_window_icon() {
  // A rounded blue square with a white "V": drawn once, kept for the process.
  static const std::array<std::uint8_t, 16 * 16 * 4> icon = [] {
    std::array<std::uint8_t, 16 * 16 * 4> px{};
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        std::uint8_t* p = &px[(y * 16 + x) * 4];
        bool corner = (x == 0 || x == 15) && (y == 0 || y == 15);
        if (corner) continue;
        int left = 3 + y / 3, right = 12 - y / 3;
        bool stroke = y >= 3 && y <= 12 && (x == left || x == right);
        p[0] = stroke ? 255 : 37;
        p[1] = stroke ? 255 : 99;
        p[2] = stroke ? 255 : 235;
        p[3] = 255;
      }
    return px;
  }();
  return icon;
}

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
