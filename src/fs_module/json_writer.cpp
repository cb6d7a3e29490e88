#include "fs_module/json_writer.hpp"

#include "fs_module/file_content.hpp"
#include "ipc/json.hpp"

namespace velto::fs_ops {

void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    out += to_compact_json(Json(std::string(text)));  // the writer's own replacement rules
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the stretch that needs no escape, appended in one piece
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x20 && u != '"' && u != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (u) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[u >> 4];
        out += kHex[u & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string file_list_answer(const std::vector<FileListEntry>& entries) {
  std::size_t estimate = 24;
  for (const auto& e : entries) estimate += e.name.size() + e.path.size() + 40;
  std::string out;
  out.reserve(estimate);
  out += R"({"ok":true,"data":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    out += R"({"name":)";
    append_json_string(out, entries[i].name);
    out += R"(,"path":)";
    append_json_string(out, entries[i].path);
    out += entries[i].is_dir ? R"(,"is_dir":true})" : R"(,"is_dir":false})";
  }
  out += "]}";
  return out;
}

}  // namespace velto::fs_ops
