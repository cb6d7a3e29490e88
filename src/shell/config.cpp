#include "shell/config.hpp"

#include <array>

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

}  // namespace velto::shell
