#pragma once
// The files a search or replace over a folder visits, in walk order.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// "ts, .Vue" → {"ts", "vue"}: pieces trimmed, lower-cased, leading dots removed, empty ones dropped.
std::vector<std::string> parse_extension_list(std::string_view text);

// The folder (or file) a walk starts at: `path`, or `search_path` joined to it.
std::string search_root(const std::string& path, const std::string& search_path);

// Walks the search root depth first in directory order, skipping hidden entries, links below the
// root and names that are not UTF-8, keeping regular files that are not excluded and have a
// listed extension. A root that is a link is followed. Problems met on the way are passed over.
std::vector<std::string> collect_files(const std::string& path, const std::string& search_path,
                                       const std::vector<std::string>& excluded_paths, std::string_view extension_text);

// The same walk, one kept file at a time: it holds only the folders it has open, so a caller that
// hands files on as they come needs memory for the depth of the tree, not for its size.
class CollectedFiles {
 public:
  CollectedFiles(const std::string& path, const std::string& search_path,
                 const std::vector<std::string>& excluded_paths, std::string_view extension_text);
  ~CollectedFiles();
  CollectedFiles(const CollectedFiles&) = delete;
  CollectedFiles& operator=(const CollectedFiles&) = delete;

  // The next kept file in walk order; false once the walk is done.
  bool next(std::string& file);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same walk, handing each kept file over as soon as it is found.
void for_each_collected_file(const std::string& path, const std::string& search_path,
                             const std::vector<std::string>& excluded_paths, std::string_view extension_text,
                             const std::function<void(std::string&&)>& keep);

}  // namespace velto
