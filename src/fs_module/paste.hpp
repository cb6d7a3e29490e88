#pragma once
// Pasting files into a folder: each source is copied (never moved) under its own name, or under
// the first free " - 副本" name when that is taken.
#include <string>
#include <vector>

namespace velto::fs_ops {

struct PasteResult {
  std::vector<std::string> pasted;
  std::vector<std::string> failed;
};

// stem + mark + extension, the stem cut short on a character boundary where the whole would be
// longer than the 255 bytes a name may have (as a save's temporary file is); when not even one
// byte of the stem would fit, the whole name is cut and the extension goes.
std::string fitted_copy_name(const std::string& stem, const std::string& mark, const std::string& extension);

// "a.txt" → "a - 副本.txt", then "a - 副本 (2).txt", "a - 副本 (3).txt", … (a leading dot
// starts no extension: ".env" → ".env - 副本"). `taken` tells whether a name is in use.
template <class Taken>
std::string free_copy_name(const std::string& name, Taken taken) {
  if (!taken(name)) return name;
  std::size_t dot = name.rfind('.');
  bool has_extension = dot != std::string::npos && dot != 0;
  std::string stem = has_extension ? name.substr(0, dot) : name;
  std::string extension = has_extension ? name.substr(dot) : std::string();
  std::string candidate = fitted_copy_name(stem, " - 副本", extension);
  for (unsigned long counter = 2; taken(candidate); ++counter)
    candidate = fitted_copy_name(stem, " - 副本 (" + std::to_string(counter) + ")", extension);
  return candidate;
}

// `dest_dir` must be an existing folder (the caller checks). Per-source failures are listed,
// never fatal; a folder is never pasted into itself or below itself.
PasteResult paste_files(const std::string& dest_dir, const std::vector<std::string>& sources);

}  // namespace velto::fs_ops
