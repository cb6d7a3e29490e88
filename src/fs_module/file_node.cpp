#include "fs_module/file_node.hpp"

#include <cerrno>
#include <vector>

namespace velto::fs_ops {

Json to_json(const FileNode& node) {
  Json out = Json::object();
  out["name"] = node.name;
  out["path"] = node.path;
  out["is_dir"] = node.is_dir;
  if (node.children) {
    Json list = Json::array();
    for (const auto& child : *node.children) list.push_back(to_json(child));
    out["children"] = std::move(list);
  } else {
    out["children"] = nullptr;
  }
  out["size"] = node.size ? Json(*node.size) : Json(nullptr);
  out["modified"] = node.modified ? Json(*node.modified) : Json(nullptr);
  return out;
}

Json to_json_with_nsec(const FileNode& node) {
  Json out = to_json(node);
  out["modified_nsec"] = node.modified_nsec;
  return out;
}

std::optional<std::uint64_t> unix_seconds(const struct timespec& t) {
  if (t.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(t.tv_sec);
}

AppResult<FileNode> build_file_node(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return AppError::io(errno);
  FileNode node;
  node.name = final_name(path);
  node.path = path;
  node.is_dir = S_ISDIR(st.st_mode);
  if (!node.is_dir) node.size = static_cast<std::uint64_t>(st.st_size);
  node.modified = unix_seconds(st.st_mtim);
  if (node.modified) node.modified_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  return node;
}

std::string final_name(std::string_view path) {
  std::string_view last;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".")
      last = part;
    else if (part == "." && pos == 0)
      last = part;  // a leading "." is the current folder, not a name
    pos = slash + 1;
  }
  if (last.empty() || last == "." || last == "..") return {};
  return std::string(last);
}

bool names_no_entry(std::string_view lexical) {
  return lexical.empty() || lexical == "/" || final_name(lexical).empty();
}

std::string join_entry_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace velto::fs_ops
