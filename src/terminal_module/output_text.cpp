#include "terminal_module/output_text.hpp"

#include <cstdint>

namespace velto::terminal {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

enum class Scan { Valid, Invalid, Truncated };

// Lead bytes of valid sequences: how many continuation bytes follow and the range of the first
// one (which excludes overlong forms, surrogates and values above U+10FFFF).
struct LeadByte {
  std::uint8_t from, to;
  std::size_t continuations;
  std::uint8_t first_lo, first_hi;
};
constexpr LeadByte kLeadBytes[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF}, {0xED, 0xED, 2, 0x80, 0x9F},
    {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF}, {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

// Looks at the sequence starting at bytes[i] (a byte >= 0x80). `length` is the sequence's length
// when valid, else the length of its maximal invalid (or truncated) prefix.
Scan scan_sequence(std::string_view bytes, std::size_t i, std::size_t& length) {
  auto b = static_cast<std::uint8_t>(bytes[i]);
  const LeadByte* lead = nullptr;
  for (const auto& l : kLeadBytes)
    if (b >= l.from && b <= l.to) lead = &l;
  if (!lead) {
    length = 1;
    return Scan::Invalid;
  }
  const std::size_t need = lead->continuations;
  const std::uint8_t lo = lead->first_lo, hi = lead->first_hi;
  for (std::size_t j = 1; j <= need; ++j) {
    if (i + j >= bytes.size()) {
      length = j;
      return Scan::Truncated;
    }
    auto c = static_cast<std::uint8_t>(bytes[i + j]);
    if (c < (j == 1 ? lo : 0x80) || c > (j == 1 ? hi : 0xBF)) {
      length = j;
      return Scan::Invalid;
    }
  }
  length = need + 1;
  return Scan::Valid;
}

}  // namespace

std::string Utf8ChunkDecoder::decode(std::string_view chunk) {
  std::string joined;
  std::string_view bytes = chunk;
  if (!pending_.empty()) {
    joined = pending_;
    joined.append(chunk);
    bytes = joined;
    pending_.clear();
  }
  std::string out;
  out.reserve(bytes.size());
  std::size_t run = 0, i = 0;
  while (i < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    Scan scan = scan_sequence(bytes, i, length);
    if (scan == Scan::Valid) {
      i += length;
      continue;
    }
    out.append(bytes.substr(run, i - run));
    if (scan == Scan::Truncated) {
      pending_.assign(bytes.substr(i));
      return out;
    }
    out.append(kReplacement);
    i += length;
    run = i;
  }
  out.append(bytes.substr(run));
  return out;
}

std::string Utf8ChunkDecoder::finish() {
  if (pending_.empty()) return {};
  pending_.clear();
  return std::string(kReplacement);
}

}  // namespace velto::terminal
