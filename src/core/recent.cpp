#include "core/recent.hpp"

#include "ipc/args.hpp"
#include "ipc/json_text.hpp"

namespace velto {

bool decode_value(const Json& v, RecentFile& out, std::string& err) {
  // In array form all six values must be there, the cursor ones as null when unknown.
  if (v.is_array() && v.size() < 6) {
    err = "invalid length " + std::to_string(v.size()) + ", expected struct RecentFile with 6 elements";
    return false;
  }
  return read_record(
      v, out, "RecentFile", 6,
      [](RecordReader& r, RecentFile& file) {
        r.required("path", file.path)
            .required("name", file.name)
            .required("workspace", file.workspace)
            .required("closed_at", file.closed_at)
            .optional("cursor_line", file.cursor_line)
            .optional("cursor_column", file.cursor_column);
      },
      err);
}

Json to_json(const RecentFile& f) {
  return Json{{"path", f.path},
              {"name", f.name},
              {"workspace", f.workspace},
              {"closed_at", f.closed_at},
              {"cursor_line", f.cursor_line ? Json(*f.cursor_line) : Json(nullptr)},
              {"cursor_column", f.cursor_column ? Json(*f.cursor_column) : Json(nullptr)}};
}

Json to_json(const std::vector<RecentFile>& files) {
  Json out = Json::array();
  for (const auto& f : files) out.push_back(to_json(f));
  return out;
}

Result<std::vector<RecentFile>, std::string> read_recent_files_text(std::string_view text) {
  return read_json_text<std::vector<RecentFile>>(text);
}

}  // namespace velto
