#include "search_module/answer_text.hpp"

#include <charconv>

#include "ipc/json.hpp"

namespace velto {
namespace {

void append_number(std::string& out, std::uint64_t n) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

}  // namespace

std::string search_files_answer(const SearchResult& r) {
  std::size_t estimate = 96;
  for (const auto& m : r.matches) estimate += m.file_path.view().size() + m.text.view().size() + 96;
  std::string out;
  out.reserve(estimate);
  out += R"({"ok":true,"data":{"matches":[)";
  for (std::size_t i = 0; i < r.matches.size(); ++i) {
    const SearchMatch& m = r.matches[i];
    if (i) out += ',';
    out += R"({"file_path":)";
    append_json_string(out, m.file_path.view());
    out += R"(,"line":)";
    append_number(out, m.line);
    out += R"(,"column":)";
    append_number(out, m.column);
    out += R"(,"text":)";
    append_json_string(out, m.text.view());
    out += R"(,"match_start":)";
    append_number(out, m.match_start);
    out += R"(,"match_end":)";
    append_number(out, m.match_end);
    out += '}';
  }
  out += R"(],"total_count":)";
  append_number(out, r.total_count);
  out += R"(,"file_count":)";
  append_number(out, r.file_count);
  out += r.truncated ? R"(,"truncated":true}})" : R"(,"truncated":false}})";
  return out;
}

}  // namespace velto
