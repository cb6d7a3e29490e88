/*
 * Makes valid UTF-8 out of arbitrary bytes, and trims, lowercases and counts text. Decoding walks
 * the bytes once, with valid_sequence telling it at each non-ASCII byte how far to step and
 * whether to replace. The other routines leave finding character boundaries to GLib.
 */
#include "git_module/text.hpp"

#include <glib.h>

namespace velto::git {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or 0 with `bad` set to the length of the
// maximal invalid prefix (at least 1), following the WHATWG/Unicode "maximal subpart" rule.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    need = 1;
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // The narrowed second byte shuts out overlong forms after E0 and F0, surrogates after ED, and
    // values above U+10FFFF after F4.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char b = byte(i + k);
    bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      // The failing byte is not counted, so it is read afresh: E2 82 41 fails at k = 2, giving one
      // replacement for E2 82 and then a plain A.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

bool is_white_space(gunichar c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string decode_lossy_utf8(std::string_view bytes) {
  std::string out;
  std::size_t copied = 0;  // bytes[copied, i) are valid and not yet in `out`
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    if (std::size_t n = valid_sequence(bytes, i, bad)) {
      i += n;
      continue;
    }
    if (out.empty()) out.reserve(bytes.size() + 16);
    out.append(bytes.substr(copied, i - copied)).append(kReplacement);
    i += bad;
    copied = i;
  }
  // Each replacement moves `copied` past at least one byte, so 0 here means nothing was replaced
  // and the input is returned unchanged.
  if (copied == 0) return std::string(bytes);
  out.append(bytes.substr(copied));
  return out;
}

// The result is a view into `text` and must not outlive its bytes.
std::string_view trim_unicode_space(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end) {
    const char* next = g_utf8_find_next_char(begin, end);
    if (!next) next = end;
    // GLib answers malformed bytes with values outside the white-space list, so trimming stops at
    // them.
    if (!is_white_space(g_utf8_get_char_validated(begin, next - begin))) break;
    begin = next;
  }
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev) prev = begin;
    if (!is_white_space(g_utf8_get_char_validated(prev, end - prev))) break;
    end = prev;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

std::string unicode_lower(std::string_view text) {
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

// Counts code points, not bytes: C3 A9 counts as 1.
std::size_t code_point_count(std::string_view text) {
  return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

}  // namespace velto::git
