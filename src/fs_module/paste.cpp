#include "fs_module/paste.hpp"

#include <sys/stat.h>

#include "fs_module/copy_tree.hpp"
#include "fs_module/file_node.hpp"
#include "ipc/utf8.hpp"

namespace velto::fs_ops {

std::string fitted_copy_name(const std::string& stem, const std::string& mark, const std::string& extension) {
  constexpr std::size_t kNameMax = 255;
  if (mark.size() + extension.size() < kNameMax)
    return std::string(utf8_prefix(stem, kNameMax - mark.size() - extension.size())) + mark + extension;
  return std::string(utf8_prefix(stem + extension, kNameMax - mark.size())) + mark;
}

PasteResult paste_files(const std::string& given_dest_dir, const std::vector<std::string>& sources) {
  PasteResult result;
  const std::string dest_dir = lexical_path(given_dest_dir);
  for (const auto& given : sources) {
    const std::string source = lexical_path(given);
    struct stat st;
    std::string name = final_name(source);
    if (::stat(source.c_str(), &st) != 0 || name.empty()) {
      result.failed.push_back(given);
      continue;
    }
    // lstat: a dangling link still holds its name.
    std::string chosen = free_copy_name(name, [&](const std::string& candidate) {
      struct stat probe;
      return ::lstat(join_entry_path(dest_dir, candidate).c_str(), &probe) == 0;
    });
    std::string target = join_entry_path(dest_dir, chosen);
    if (std::string refusal = copy_refusal(source, target); !refusal.empty()) {
      result.failed.push_back(source + ": " + refusal);
      continue;
    }
    std::vector<std::string> failures;
    auto copied = copy_recursive(source, target, failures);
    if (copied)
      result.pasted.push_back(target);
    else
      result.failed.push_back(source + ": " + copied.error());
    result.failed.insert(result.failed.end(), failures.begin(), failures.end());
  }
  return result;
}

}  // namespace velto::fs_ops
