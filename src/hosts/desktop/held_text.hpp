#pragma once
// A tab's unsaved text as the host keeps it: in UTF-16 code units, as the page counts positions,
// so that the page can send each change as a few ranges instead of the whole text again.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::gtk {

// One replacement: `removed` units from `from` give way to `insert`. A list of them applies in
// order, each to the text the ones before it left.
struct TextChange {
  std::size_t from = 0;
  std::size_t removed = 0;
  std::u16string insert;
};

// Nothing for text that is not UTF-8 (or, the other way, a lone surrogate).
std::optional<std::u16string> utf16_of(std::string_view utf8);
std::optional<std::string> utf8_of(std::u16string_view utf16);

// The length the changes leave `length` units with, or nothing when one of them reaches past the
// text it applies to.
std::optional<std::size_t> length_after(std::size_t length, const std::vector<TextChange>& changes);

// Applies changes that length_after accepted.
void apply_changes(std::u16string& text, const std::vector<TextChange>& changes);

}  // namespace velto::gtk
