#include "ipc/excluded_paths.hpp"

namespace velto {
namespace {

using Components = std::vector<std::string_view>;

Components components_of(std::string_view path) {
  Components out;
  if (!path.empty() && path.front() == '/') out.push_back(path.substr(0, 1));  // absolute differs from relative
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") out.push_back(part);
    pos = slash + 1;
  }
  return out;
}

bool starts_with_components(const Components& path, const Components& prefix) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (path[i] != prefix[i]) return false;
  return true;
}

}  // namespace

bool is_at_or_below(std::string_view path, std::string_view excluded) {
  return starts_with_components(components_of(path), components_of(excluded));
}

ExcludedPaths::ExcludedPaths(const std::vector<std::string>& paths) : texts_(paths) {
  for (const auto& text : texts_) {
    // A blank entry in the settings would otherwise be a prefix of every path and hide them all.
    if (Components parts = components_of(text); !parts.empty()) excluded_.push_back(std::move(parts));
  }
}

bool ExcludedPaths::excludes(std::string_view path) const {
  if (excluded_.empty()) return false;
  Components parts = components_of(path);
  for (const auto& prefix : excluded_)
    if (starts_with_components(parts, prefix)) return true;
  return false;
}

}  // namespace velto
