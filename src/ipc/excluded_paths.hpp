#pragma once
// The user's excluded paths, as every command that takes them reads them: an excluded path leaves
// out the file or folder it names and everything inside it, nothing else. Paths are compared by
// components: repeated "/", a trailing "/" and "." components do not count; every other component
// matches exactly, so excluding "src" never leaves out "src-tools" or "src.txt".
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Whether `path` is `excluded` itself or lies inside it.
bool is_at_or_below(std::string_view path, std::string_view excluded);

class ExcludedPaths {
 public:
  explicit ExcludedPaths(const std::vector<std::string>& paths);
  // The components point into `texts_`: a copy would point into the original.
  ExcludedPaths(const ExcludedPaths&) = delete;
  ExcludedPaths& operator=(const ExcludedPaths&) = delete;

  bool empty() const { return excluded_.empty(); }
  bool excludes(std::string_view path) const;

 private:
  std::vector<std::string> texts_;  // owns what the components point into
  std::vector<std::vector<std::string_view>> excluded_;
};

}  // namespace velto
