#pragma once
// The files a search or replace over a folder visits, in walk order.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// "ts, .Vue" → {"ts", "vue"}: pieces trimmed, lower-cased, leading dots removed, empty ones dropped.
std::vector<std::string> parse_extension_list(std::string_view text);

// Walks `path` (or `search_path` below it) depth first in directory order, skipping hidden
// entries and links, keeping regular files that are not excluded and have a listed extension.
// Problems met on the way are passed over.
std::vector<std::string> collect_files(const std::string& path, const std::string& search_path,
                                       const std::vector<std::string>& excluded_paths, std::string_view extension_text);

// The same walk, handing each kept file over as soon as it is found.
void for_each_collected_file(const std::string& path, const std::string& search_path,
                             const std::vector<std::string>& excluded_paths, std::string_view extension_text,
                             const std::function<void(std::string&&)>& keep);

}  // namespace velto
