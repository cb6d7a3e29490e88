#pragma once
// One recent file: the element of the in-memory list, of get_recent_files' answer and of
// recent.json (which nothing writes).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/json.hpp"
#include "ipc/result.hpp"

namespace velto {

struct RecentFile {
  std::string path;
  std::string name;
  std::string workspace;       // empty when no folder was open
  std::int64_t closed_at = 0;  // Unix seconds
  std::optional<std::uint64_t> cursor_line;
  std::optional<std::uint64_t> cursor_column;
};

bool decode_value(const Json& v, RecentFile& out, std::string& err);
Json to_json(const RecentFile& file);
Json to_json(const std::vector<RecentFile>& files);

// recent.json: one JSON array of RecentFile and nothing but white space after it.
Result<std::vector<RecentFile>, std::string> read_recent_files_text(std::string_view text);

}  // namespace velto
