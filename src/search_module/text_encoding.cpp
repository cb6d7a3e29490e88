#include "search_module/text_encoding.hpp"

#include <glib.h>

#include <cstdint>

namespace velto {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or the length of its maximal invalid subpart
// as a negative number.
int sequence_length(const unsigned char* s, std::size_t size, std::size_t i) {
  unsigned char b = s[i];
  if (b < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= size) return -k;
    unsigned char c = s[i + k];
    unsigned char first_lo = k == 1 ? lo : 0x80, first_hi = k == 1 ? hi : 0xBF;
    if (c < first_lo || c > first_hi) return -k;
  }
  return need + 1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The White_Space property.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes the valid UTF-8 character that starts at `s` and is `len` bytes long.
std::uint32_t decode_at(const unsigned char* s, int len) {
  switch (len) {
    case 1:
      return s[0];
    case 2:
      return ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
    case 3:
      return ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
    default:
      return ((s[0] & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
  }
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    int len = sequence_length(s, bytes.size(), i);
    if (len > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    } else {
      out += kReplacement;
      i += static_cast<std::size_t>(-len);
    }
  }
  return out;
}

std::string_view trim_end_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (s[start] & 0xC0) == 0x80 && end - start < 4) --start;
    if (!is_white_space(decode_at(s + start, static_cast<int>(end - start)))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_end_white_space(text);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0;
  while (begin < text.size()) {
    int len = sequence_length(s, text.size(), begin);
    if (len <= 0 || !is_white_space(decode_at(s + begin, len))) break;
    begin += static_cast<std::size_t>(len);
  }
  return text.substr(begin);
}

std::string unicode_lower(std::string_view text) {
  gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out = lower ? lower : std::string(text);
  g_free(lower);
  return out;
}

void decode_utf16(std::string_view bytes, bool big_endian, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  out.clear();
  out.reserve(bytes.size() + bytes.size() / 2);
  auto unit = [&](std::size_t k) -> std::uint32_t {
    return big_endian ? (s[2 * k] << 8) | s[2 * k + 1] : s[2 * k] | (s[2 * k + 1] << 8);
  };
  for (std::size_t k = 0; k < units; ++k) {
    std::uint32_t u = unit(k);
    if (u < 0xD800 || u > 0xDFFF) {
      append_utf8(out, u);
    } else if (u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else {
      out += kReplacement;
    }
  }
  if (bytes.size() % 2) out += kReplacement;
}

bool is_utf16_text(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t k) -> std::uint32_t {
    return big_endian ? (s[2 * k] << 8) | s[2 * k + 1] : s[2 * k] | (s[2 * k + 1] << 8);
  };
  bool line_end_units = false;
  for (std::size_t k = 0; k < units; ++k) {
    std::uint32_t cp = unit(k);
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp > 0xDBFF || k + 1 >= units || unit(k + 1) < 0xDC00 || unit(k + 1) > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
      ++k;
    }
    if (cp == '\n' || cp == '\r') line_end_units = true;
    if (cp < 0x20 ? !(cp >= 0x09 && cp <= 0x0D) : (cp >= 0x7F && cp <= 0x9F)) return false;
    if (g_unichar_type(cp) == G_UNICODE_UNASSIGNED) return false;
  }
  return line_end_units || bytes.find_first_of("\n\r") == std::string_view::npos;
}

bool encode_utf16(std::string_view utf8, bool big_endian, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  out.reserve(out.size() + utf8.size() * 2);
  auto unit = [&](std::uint32_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    int len = sequence_length(s, utf8.size(), i);
    if (len <= 0) return false;
    std::uint32_t cp = decode_at(s + i, len);
    if (cp < 0x10000) {
      unit(cp);
    } else {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    i += static_cast<std::size_t>(len);
  }
  return true;
}

}  // namespace velto
