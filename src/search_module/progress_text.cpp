#include "search_module/progress_text.hpp"

#include <cstdint>
#include <cstdio>

namespace velto {
namespace {

// `whole` units and `fraction` parts of `per_unit`, e.g. 12 and 345600 of 1000000 → "12.3456".
std::string decimal(std::uint64_t whole, std::uint64_t fraction, std::uint64_t per_unit) {
  std::string out = std::to_string(whole);
  if (fraction == 0) return out;
  out += '.';
  for (std::uint64_t div = per_unit / 10; div > 0 && fraction > 0; div /= 10) {
    out += static_cast<char>('0' + fraction / div);
    fraction %= div;
  }
  return out;
}

}  // namespace

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  auto ns = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
  if (ns >= 1'000'000'000) return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 1'000'000'000) + "s";
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 1'000'000) + "ms";
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 1'000) + "\xC2\xB5s";
  return std::to_string(ns) + "ns";
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(items[i]);
  }
  out += "]";
  return out;
}

void print_progress(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace velto
