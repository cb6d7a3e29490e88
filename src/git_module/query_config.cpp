#include "git_module/query_config.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace velto::git {
namespace {

namespace fs = std::filesystem;

// The settings of one filter driver that a query overrides.
constexpr std::string_view kFilterSettings[] = {"clean", "smudge", "process", "required"};
// Submodules inside submodules are followed this deep.
constexpr int kMaxDepth = 8;
// Up to this many filter names of its own, a repository has all of them undone. Beyond it, only
// those its attribute files name: each Git process reads every override, and thousands of them
// would cost each as much again as the repository's own configuration.
constexpr std::size_t kAllNamesUpTo = 64;

// What tells one version of a file from the next (or that there is none).
struct Stamp {
  std::string path;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long mtime_ns = 0;

  bool operator==(const Stamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size && mtime_ns == o.mtime_ns;
  }
};

Stamp stamp_of(std::string path) {
  Stamp s;
  s.path = std::move(path);
  struct stat st;
  if (stat(s.path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return s;
}

bool unchanged(const std::vector<Stamp>& stamps) {
  return std::all_of(stamps.begin(), stamps.end(), [](const Stamp& s) { return stamp_of(s.path) == s; });
}

std::string env_or(const char* name, std::string fallback = {}) {
  const char* value = getenv(name);
  return value ? std::string(value) : fallback;
}

// The environment that chooses which files Git reads its configuration from, and what it adds.
std::string environment_key() {
  std::string key;
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG",
        "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR"}) {
    const char* value = getenv(name);
    key += value ? std::string(value) + '\x01' : std::string("\x02");
  }
  std::size_t count = std::strtoul(env_or("GIT_CONFIG_COUNT", "0").c_str(), nullptr, 10);
  for (std::size_t i = 0; i < count && i < 1000; ++i)
    key += env_or(("GIT_CONFIG_KEY_" + std::to_string(i)).c_str()) + '\x01' +
           env_or(("GIT_CONFIG_VALUE_" + std::to_string(i)).c_str()) + '\x01';
  return key;
}

// One repository as its configuration and its index describe it.
struct RepoScan {
  std::vector<Stamp> config_files;                   // each file the configuration is, or may be, read from
  std::map<std::string, std::set<std::string>> own;  // "filter.<name>." → the settings the repository gives
  std::map<std::string, std::string> users;          // "filter.<name>.<setting>" → the user's value
  bool inline_submodule_diff = false;                // diff.submodule=diff runs a diff in each submodule
  std::string top;
  std::vector<std::string> attribute_places;  // attribute files outside the work tree
  Stamp index;
  std::vector<std::string> submodules;  // work-tree folders of the checked-out submodules
  // With many names of its own: the filter names its attribute files give, and those files
  // (each a place where one may appear). Without a value, every name counts.
  std::optional<std::set<std::string>> named;
  std::vector<Stamp> attribute_files;
};

std::string_view next_field(std::string_view& out) {
  std::size_t end = out.find('\0');
  std::string_view field = out.substr(0, end);
  out = end == std::string_view::npos ? std::string_view{} : out.substr(end + 1);
  return field;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The file an include entry names, as Git finds it: "~/" from the home folder, a relative path
// from the folder of the file holding the entry.
std::optional<std::string> include_target(std::string_view value, const std::string& origin) {
  if (value.empty()) return std::nullopt;
  if (value.substr(0, 2) == "~/") return env_or("HOME") + std::string(value.substr(1));
  fs::path target(value);
  if (target.is_absolute()) return target.string();
  if (origin.empty()) return std::nullopt;  // relative to the command line: Git refuses it
  return (fs::path(origin).parent_path() / target).lexically_normal().string();
}

// The filter names that "filter=<name>" gives in an attribute file.
void add_named_filters(const std::string& text, std::set<std::string>& names) {
  for (std::size_t at = text.find("filter="); at != std::string::npos; at = text.find("filter=", at + 1)) {
    if (at > 0 && !std::isspace(static_cast<unsigned char>(text[at - 1]))) continue;
    std::size_t end = at + 7;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    names.emplace(text.substr(at + 7, end - at - 7));
  }
}

// What the index tells: the checked-out submodules and, for a repository with many filter names
// of its own, the names its attribute files give. Git reads attributes from the files outside the
// work tree and from a .gitattributes in every folder above a tracked file, tracked or not.
void read_index(RepoScan& scanned, const PlainQuery& run) {
  scanned.submodules.clear();
  scanned.attribute_files.clear();
  scanned.named.reset();
  auto listing = run(scanned.top, {"ls-files", "-s", "-z"});
  if (!listing) return;
  bool by_attributes = scanned.own.size() > kAllNamesUpTo;
  std::set<std::string> folders = {""};
  bool tracked_file_missing = false;
  std::string_view entries = *listing;
  while (!entries.empty()) {
    std::string_view entry = next_field(entries);
    std::size_t tab = entry.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view path = entry.substr(tab + 1);
    if (entry.substr(0, 7) == "160000 ") {
      std::string folder = scanned.top + "/" + std::string(path);
      struct stat st;
      // Only a checked-out submodule is read by a status, through its own .git.
      if (lstat((folder + "/.git").c_str(), &st) == 0 &&
          std::find(scanned.submodules.begin(), scanned.submodules.end(), folder) == scanned.submodules.end())
        scanned.submodules.push_back(std::move(folder));
    }
    if (!by_attributes) continue;
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // An attribute file gone from the work tree is read from the index instead.
    if (name == ".gitattributes" && access((scanned.top + "/" + std::string(path)).c_str(), F_OK) != 0)
      tracked_file_missing = true;
    for (std::size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1))
      folders.emplace(path.substr(0, at));
  }
  if (!by_attributes || tracked_file_missing) return;
  std::set<std::string> names;
  std::vector<std::string> places = scanned.attribute_places;
  for (const auto& folder : folders)
    places.push_back(scanned.top + (folder.empty() ? "" : "/" + folder) + "/.gitattributes");
  for (auto& place : places) {
    Stamp stamp = stamp_of(place);
    if (stamp.exists) {
      std::ifstream in(place, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      add_named_filters(text, names);
    }
    scanned.attribute_files.push_back(std::move(stamp));
  }
  scanned.named = std::move(names);
}

std::shared_ptr<RepoScan> scan(const std::string& dir, const PlainQuery& run) {
  auto places = run(dir, {"rev-parse", "--show-toplevel", "--absolute-git-dir", "--git-common-dir"});
  if (!places) return nullptr;  // no work tree: nothing of it is read
  auto scanned = std::make_shared<RepoScan>();
  std::string_view lines = *places;
  std::size_t eol = lines.find('\n');
  scanned->top = std::string(lines.substr(0, eol));
  lines = eol == std::string_view::npos ? std::string_view{} : lines.substr(eol + 1);
  eol = lines.find('\n');
  std::string git_dir(lines.substr(0, eol));
  lines = eol == std::string_view::npos ? std::string_view{} : lines.substr(eol + 1);
  fs::path common(lines.substr(0, lines.find('\n')));
  if (common.is_relative()) common = fs::path(dir) / common;

  // Where Git looks, whether or not a file is there yet.
  std::set<std::string> files = {git_dir + "/config", git_dir + "/config.worktree", git_dir + "/HEAD",
                                 env_or("GIT_CONFIG_SYSTEM", "/etc/gitconfig")};
  std::string home = env_or("HOME");
  if (const char* global = getenv("GIT_CONFIG_GLOBAL")) {
    files.insert(global);
  } else {
    files.insert(home + "/.gitconfig");
    files.insert(env_or("XDG_CONFIG_HOME", home + "/.config") + "/git/config");
  }

  auto listing = run(dir, {"config", "--list", "--show-origin", "--show-scope", "-z"});
  std::string diff_submodule;
  std::string attributes_file = env_or("XDG_CONFIG_HOME", home + "/.config") + "/git/attributes";
  std::string_view out = listing ? std::string_view(*listing) : std::string_view{};
  while (!out.empty()) {
    std::string_view scope = next_field(out);
    std::string_view origin_field = next_field(out);
    std::string_view entry = next_field(out);
    std::string_view key_view = entry.substr(0, entry.find('\n'));
    std::string_view value = key_view.size() < entry.size() ? entry.substr(key_view.size() + 1) : std::string_view{};
    std::string origin;
    if (origin_field.substr(0, 5) == "file:") {
      fs::path p(origin_field.substr(5));
      origin = (p.is_absolute() ? p : fs::path(dir) / p).lexically_normal().string();
      files.insert(origin);
    }
    std::string key = lower(key_view);
    if (key == "include.path" ||
        (key.rfind("includeif.", 0) == 0 && key.size() > 15 && key.compare(key.size() - 5, 5, ".path") == 0)) {
      if (auto target = include_target(value, origin)) files.insert(*target);
      continue;
    }
    if (key == "diff.submodule") {
      diff_submodule = lower(value);
      continue;
    }
    if (key == "core.attributesfile") {
      attributes_file = value.substr(0, 2) == "~/" ? home + std::string(value.substr(1)) : std::string(value);
      if (fs::path(attributes_file).is_relative()) attributes_file = dir + "/" + attributes_file;
      continue;
    }
    if (key.rfind("filter.", 0) != 0) continue;
    std::size_t dot = key_view.rfind('.');
    if (dot <= std::string_view("filter.").size()) continue;
    std::string setting = key.substr(dot + 1);
    if (std::find(std::begin(kFilterSettings), std::end(kFilterSettings), setting) == std::end(kFilterSettings))
      continue;
    // The name keeps its case: Git matches a driver's name to the attribute exactly.
    std::string driver = "filter." + std::string(key_view.substr(7, dot - 7)) + ".";
    if (scope == "local" || scope == "worktree")
      scanned->own[driver].insert(setting);
    else
      scanned->users[driver + setting] = std::string(value);
  }
  scanned->inline_submodule_diff = diff_submodule == "diff";
  for (const auto& f : files) scanned->config_files.push_back(stamp_of(f));
  scanned->attribute_places = {git_dir + "/info/attributes", (common / "info/attributes").lexically_normal().string(),
                               attributes_file, "/etc/gitattributes"};

  scanned->index = stamp_of(git_dir + "/index");
  read_index(*scanned, run);
  return scanned;
}

class ScanCache {
 public:
  // The scans of `dir` and of every checked-out submodule below it, each made anew only when
  // what it was made from has changed.
  void collect(const std::string& env_key, const std::string& dir, const PlainQuery& run, int depth,
               std::vector<std::shared_ptr<RepoScan>>& into) {
    std::shared_ptr<RepoScan>& held = scans_[env_key + '\0' + dir];
    if (!held || !unchanged(held->config_files)) {
      held = scan(dir, run);
    } else if (!(stamp_of(held->index.path) == held->index) || !unchanged(held->attribute_files)) {
      auto renewed = std::make_shared<RepoScan>(*held);
      renewed->index = stamp_of(held->index.path);
      read_index(*renewed, run);
      held = renewed;
    }
    if (!held) return;
    std::shared_ptr<RepoScan> scanned = held;
    if (std::find(into.begin(), into.end(), scanned) != into.end()) return;
    into.push_back(scanned);
    if (depth >= kMaxDepth) return;
    for (const auto& sub : scanned->submodules) collect(env_key, sub, run, depth + 1, into);
  }

  std::mutex mutex;
  // The overrides last made for a folder, and the scans they were made from.
  struct Made {
    std::vector<std::shared_ptr<RepoScan>> from;
    QueryOverrides overrides;
  };
  std::map<std::string, Made> made;

  void forget_if_large() {
    if (scans_.size() > 256) scans_.clear(), made.clear();  // a few work trees are open at a time
  }

 private:
  std::map<std::string, std::shared_ptr<RepoScan>> scans_;
};

// Never destroyed: a status may leave a Git run of its own going on a thread when the program ends.
ScanCache& scan_cache = *new ScanCache;

// A folder of our own for the override files, removed when the program ends.
class OverrideFolder {
 public:
  ~OverrideFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // Writes `text` once under a name of its own; empty when it cannot be written.
  std::string file_for(const std::string& text) {
    if (path_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "velto-git-XXXXXX").string();
      if (!mkdtemp(pattern.data())) return {};
      path_ = pattern;
    }
    char name[40];
    std::snprintf(name, sizeof name, "%016zx-%zu.cfg", std::hash<std::string>{}(text), text.size());
    std::string file = path_ + "/" + name;
    if (written_.count(file)) return file;
    std::string partial = file + ".part";
    FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out) return {};
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(partial.c_str(), file.c_str()) != 0) {
      std::remove(partial.c_str());
      return {};
    }
    written_.insert(file);
    return file;
  }

 private:
  std::string path_;
  std::set<std::string> written_;
};

OverrideFolder override_folder;

std::string config_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string overrides_text(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text, section;
  for (const auto& [key, value] : entries) {
    std::size_t first = key.find('.'), last = key.rfind('.');
    if (first == std::string::npos || key.find('\n') != std::string::npos) continue;
    std::string header = first == last
                             ? "[" + key.substr(0, first) + "]\n"
                             : "[" + key.substr(0, first) + " " +
                                   config_quoted(std::string_view(key).substr(first + 1, last - first - 1)) + "]\n";
    if (header != section) text += section = header;
    text += "\t" + key.substr(last + 1) + " = " + config_quoted(value) + "\n";
  }
  return text;
}

QueryOverrides query_overrides(const std::string& dir, const PlainQuery& run) {
  std::string env_key = environment_key();
  std::lock_guard lock(scan_cache.mutex);
  scan_cache.forget_if_large();
  std::vector<std::shared_ptr<RepoScan>> scans;
  scan_cache.collect(env_key, dir, run, 0, scans);
  if (scans.empty()) return {};
  auto& made = scan_cache.made[env_key + '\0' + dir];
  if (made.from == scans) return made.overrides;

  // Every filter name that one of the repositories defines for itself; the user's values are the
  // same for all of them.
  std::map<std::string, std::set<std::string>> own;
  std::map<std::string, std::string> users;
  for (const auto& s : scans) {
    for (const auto& [driver, settings] : s->own)
      if (!s->named || s->named->count(driver.substr(7, driver.size() - 8)))
        own[driver].insert(settings.begin(), settings.end());
    users.insert(s->users.begin(), s->users.end());
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [driver, settings] : own) {
    bool emptied = false;
    for (std::string_view setting : kFilterSettings) {
      // Only the settings a repository gives are set: an empty "process" would also switch off the user's "clean".
      if (setting == "required" || !settings.count(std::string(setting))) continue;
      auto it = users.find(driver + std::string(setting));
      emptied = emptied || it == users.end();
      entries.emplace_back(driver + std::string(setting), it != users.end() ? it->second : "");
    }
    // A required filter without its program would fail every query.
    auto required = users.find(driver + "required");
    if (emptied)
      entries.emplace_back(driver + "required", "false");
    else if (settings.count("required"))
      entries.emplace_back(driver + "required", required != users.end() ? required->second : "false");
  }
  // A diff shown inside each submodule runs there with the submodule's own diff programs; its
  // log of commits is read without running any.
  if (scans.front()->inline_submodule_diff) entries.emplace_back("diff.submodule", "log");
  made.from = scans;
  made.overrides = {};
  if (!entries.empty()) made.overrides.file = override_folder.file_for(overrides_text(entries));
  if (made.overrides.file.empty()) made.overrides.entries = std::move(entries);
  return made.overrides;
}

}  // namespace velto::git
