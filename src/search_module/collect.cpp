#include "search_module/collect.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "ipc/excluded_paths.hpp"
#include "ipc/lexical_path.hpp"
#include "platform/entry_names.hpp"
#include "search_module/text_encoding.hpp"

namespace velto {
namespace {

std::string join_path(const std::string& base, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  std::string out = base;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

class FileFilter {
 public:
  FileFilter(const std::vector<std::string>& excluded, std::vector<std::string> extensions)
      : excluded_(excluded), extensions_(std::move(extensions)) {}

  // A folder that is excluded is not entered: nothing inside it could be kept.
  bool enter(const std::string& path) const { return !excluded_.excludes(path); }

  bool keep(const std::string& path, std::string_view name) const {
    if (excluded_.excludes(path)) return false;
    if (extensions_.empty()) return true;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string ext = lossy_utf8(name.substr(dot + 1));
    bool ascii = true;
    for (char& c : ext) {
      if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    if (!ascii) ext = unicode_lower(ext);
    for (const auto& e : extensions_)
      if (e == ext) return true;
    return false;
  }

 private:
  const ExcludedPaths excluded_;
  std::vector<std::string> extensions_;
};

struct OpenDir {
  DIR* dir;
  std::string path;
  std::size_t unshowable = 0;  // entries left out: names that are not UTF-8
};

// Reads the next entry of the folder on top; false once every folder is done.
bool next_kept(std::vector<OpenDir>& stack, const FileFilter& filter, std::string& kept) {
  while (!stack.empty()) {
    OpenDir& top = stack.back();
    errno = 0;
    dirent* entry = readdir(top.dir);
    if (!entry) {
      platform::report_unshowable_names(top.path, top.unshowable);
      closedir(top.dir);
      stack.pop_back();
      continue;
    }
    std::string_view name = entry->d_name;
    if (name.front() == '.') continue;  // hidden, and "." and ".."
    if (!platform::is_showable_name(name)) {
      ++top.unshowable;
      continue;
    }
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(top.dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      std::string child = join_path(top.path, name);
      if (!filter.enter(child)) continue;
      int fd = openat(dirfd(top.dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      DIR* d = fdopendir(fd);
      if (!d) {
        close(fd);
        continue;
      }
      stack.push_back({d, std::move(child)});  // entered at once, before the entries after it
    } else if (type == DT_REG) {
      std::string child = join_path(top.path, name);
      if (filter.keep(child, name)) {
        kept = std::move(child);
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> parse_extension_list(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find(',', i);
    if (j == std::string_view::npos) j = text.size();
    std::string piece = unicode_lower(trim_white_space(text.substr(i, j - i)));
    std::size_t dots = piece.find_first_not_of('.');
    piece.erase(0, dots == std::string::npos ? piece.size() : dots);
    if (!piece.empty()) out.push_back(std::move(piece));
    i = j + 1;
  }
  return out;
}

std::vector<std::string> collect_files(const std::string& path, const std::string& search_path,
                                       const std::vector<std::string>& excluded_paths,
                                       std::string_view extension_text) {
  std::vector<std::string> out;
  for_each_collected_file(path, search_path, excluded_paths, extension_text,
                          [&](std::string&& file) { out.push_back(std::move(file)); });
  return out;
}

std::string search_root(const std::string& path, const std::string& search_path) {
  // A ".." in the part below is read by its text, as in every path a command takes.
  return search_path.empty() ? path : lexical_path(join_path(path, search_path));
}

struct CollectedFiles::State {
  FileFilter filter;
  std::vector<OpenDir> stack;  // the open folders, the one being read on top
  std::optional<std::string> single;
};

CollectedFiles::CollectedFiles(const std::string& path, const std::string& search_path,
                               const std::vector<std::string>& excluded_paths, std::string_view extension_text)
    : state_(new State{FileFilter(excluded_paths, parse_extension_list(extension_text)), {}, std::nullopt}) {
  std::string root = search_root(path, search_path);
  struct stat st {};
  if (lstat(root.c_str(), &st) != 0) return;
  // A root that is a link is followed, to a file or to a folder (a workspace opened through a
  // link); links below the root never are.
  if (S_ISLNK(st.st_mode) && stat(root.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    std::size_t slash = root.find_last_of('/');
    std::string_view name =
        slash == std::string::npos ? std::string_view(root) : std::string_view(root).substr(slash + 1);
    if (state_->filter.keep(root, name)) state_->single = std::move(root);
  } else if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(root.c_str())) state_->stack.push_back({d, std::move(root)});
  }
}

CollectedFiles::~CollectedFiles() {
  // A walk given up before its end still closes the folders it holds open.
  for (auto& open : state_->stack) closedir(open.dir);
}

bool CollectedFiles::next(std::string& file) {
  if (state_->single) {
    file = std::move(*state_->single);
    state_->single.reset();
    return true;
  }
  return next_kept(state_->stack, state_->filter, file);
}

void for_each_collected_file(const std::string& path, const std::string& search_path,
                             const std::vector<std::string>& excluded_paths, std::string_view extension_text,
                             const std::function<void(std::string&&)>& keep) {
  CollectedFiles files(path, search_path, excluded_paths, extension_text);
  std::string file;
  while (files.next(file)) keep(std::move(file));
}

}  // namespace velto
