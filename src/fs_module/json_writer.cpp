#include "fs_module/json_writer.hpp"

#include "ipc/json.hpp"

namespace velto::fs_ops {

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
