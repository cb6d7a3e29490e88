#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace velto {

struct RecentFile {
  std::string path;
  std::string name;
  std::string workspace;
  std::int64_t closed_at = 0;
  std::optional<std::uint32_t> cursor_line;
  std::optional<std::uint32_t> cursor_column;
};

}  // namespace velto
