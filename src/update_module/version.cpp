#include "update_module/version.hpp"

#include <charconv>

namespace velto::update {

std::vector<std::uint64_t> version_numbers(std::string_view version) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (start <= version.size()) {
    auto dot = version.find('.', start);
    std::string_view piece =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint64_t n = 0;
    if (!piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos) {
      auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
      if (ec == std::errc() && ptr == piece.data() + piece.size()) out.push_back(n);
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

bool is_newer_version(std::string_view offered, std::string_view current) {
  auto a = version_numbers(offered), b = version_numbers(current);
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace velto::update
