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
  auto number = [&out](const char* key, std::uint64_t n) {
    out += key;
    append_number(out, n);
  };
  out += R"({"ok":true,"data":{"matches":[)";
  for (std::size_t i = 0; i < r.matches.size(); ++i) {
    const SearchMatch& m = r.matches[i];
    if (i) out += ',';
    out += R"({"file_path":)";
    append_json_string(out, m.file_path.view());
    number(R"(,"line":)", m.line);
    number(R"(,"column":)", m.column);
    out += R"(,"text":)";
    append_json_string(out, m.text.view());
    number(R"(,"match_start":)", m.match_start);
    number(R"(,"match_end":)", m.match_end);
    if (m.windowed()) {
      number(R"(,"text_start":)", m.text_start);
      out += m.text_clipped ? R"(,"text_clipped":true)" : R"(,"text_clipped":false)";
    }
    out += '}';
  }
  number(R"(],"total_count":)", r.total_count);
  number(R"(,"file_count":)", r.file_count);
  out += r.truncated ? R"(,"truncated":true)" : R"(,"truncated":false)";
  out += R"(,"incomplete":[)";
  for (std::size_t i = 0; i < r.incomplete.size(); ++i) {
    if (i) out += ',';
    out += R"({"path":)";
    append_json_string(out, r.incomplete[i].path);
    out += R"(,"error":)";
    append_json_string(out, r.incomplete[i].error);
    out += '}';
  }
  out += "]}}";
  return out;
}

}  // namespace velto
