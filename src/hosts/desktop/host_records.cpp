#include "host_records.hpp"

#include <spdlog/spdlog.h>

#include "core/paths.hpp"
#include "platform/private_file.hpp"

namespace velto::gtk {

Json read_record_list(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text) return Json::array();
  auto list = Json::parse(*text, nullptr, false);
  return list.is_array() ? list : Json::array();
}

bool write_record_list(const std::filesystem::path& file, const Json& list) {
  if (!create_private_folder(file.parent_path())) return false;
  auto written = write_private_file_atomically(file, to_compact_json(list));
  if (!written) spdlog::warn("could not write {}: {}", file.string(), written.error().display());
  return static_cast<bool>(written);
}

}  // namespace velto::gtk
