#include "held_text.hpp"

#include "ipc/utf8.hpp"

namespace velto::gtk {

std::optional<std::u16string> utf16_of(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) return std::nullopt;
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    char32_t code;
    std::size_t extra;
    if (byte < 0x80) {
      out.push_back(byte);
      ++i;
      continue;
    }
    if (byte >= 0xF0) {
      code = byte & 0x07;
      extra = 3;
    } else if (byte >= 0xE0) {
      code = byte & 0x0F;
      extra = 2;
    } else {
      code = byte & 0x1F;
      extra = 1;
    }
    for (std::size_t k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += extra + 1;
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

std::optional<std::string> utf8_of(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() + utf16.size() / 4);
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t code = utf16[i];
    if (code >= 0xD800 && code < 0xDC00) {
      if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] >= 0xE000) return std::nullopt;
      code = 0x10000 + ((code - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (code >= 0xDC00 && code < 0xE000) {
      return std::nullopt;
    }
    append_utf8(out, code);
  }
  return out;
}

std::optional<std::size_t> length_after(std::size_t length, const std::vector<TextChange>& changes) {
  for (const auto& change : changes) {
    if (change.from > length || change.removed > length - change.from) return std::nullopt;
    length = length - change.removed + change.insert.size();
  }
  return length;
}

void apply_changes(std::u16string& text, const std::vector<TextChange>& changes) {
  for (const auto& change : changes) text.replace(change.from, change.removed, change.insert);
}

}  // namespace velto::gtk
