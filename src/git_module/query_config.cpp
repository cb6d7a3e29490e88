#include "git_module/query_config.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include "ipc/json.hpp"
#include "platform/memory_file.hpp"

namespace velto::git {
namespace {

namespace fs = std::filesystem;

// The settings of one filter driver that a query overrides.
constexpr std::string_view kFilterSettings[] = {"clean", "smudge", "process", "required"};
// Up to this many filter names of its own, a repository has all of them undone. Beyond it, only
// those Git's attribute check gives its tracked files: each Git process reads every override,
// and thousands of them would cost each as much again as the repository's own configuration.
constexpr std::size_t kAllNamesUpTo = 64;
// Override folders in the temporary folder unchanged for this long are leftovers (seconds).
constexpr time_t kLeftoverAge = 60 * 60;

// What tells one version of a file from the next (or that there is none). A folder counts by
// its identity only: its time changes with every file made in it.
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
  if (S_ISDIR(st.st_mode)) return s;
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

// The environment that chooses which repository Git finds, which files it reads its
// configuration and attributes from, and what it adds.
std::string environment_key() {
  std::string key;
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG",
        "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR",
        "GIT_CEILING_DIRECTORIES", "GIT_DISCOVERY_ACROSS_FILESYSTEM", "GIT_ATTR_NOSYSTEM", "GIT_INDEX_FILE"}) {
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
  std::map<std::string, std::set<std::string>> own;  // filter name → the settings the repository gives
  std::map<std::string, std::string> users;          // "filter.<name>.<setting>" → the user's value
  bool own_fsmonitor = false;                        // the repository names a monitor program of its own
  bool inline_submodule_diff = false;                // diff.submodule=diff runs a diff in each submodule
  std::string top;
  std::string canonical_top;
  std::string canonical_git_dir;
  // Its own configuration names its work tree (core.worktree): it may say any folder, so it
  // cannot be told from the repository whose work tree that is.
  bool names_its_work_tree = false;
  std::set<std::string> kinds;                // the kinds of programs it defines for itself
  std::vector<std::string> attribute_places;  // attribute files outside the work tree
  Stamp index;
  std::vector<Stamp> gitlinks;          // the .git of each submodule the index names, there or not
  std::vector<std::string> submodules;  // work-tree folders of the checked-out submodules
  // With many names of its own: the filter names Git gives the tracked files, and the attribute
  // files it read them from (each a place where one may appear). Without a value, every name counts.
  std::optional<std::set<std::string>> named;
  std::vector<Stamp> attribute_files;

  bool counts(const std::string& name) const { return !named || named->count(name); }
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

// A configuration value as Git reads a boolean, where it reads as one.
std::optional<bool> config_bool(std::string_view value) {
  std::string v = lower(value);
  if (v.empty() || v == "false" || v == "no" || v == "off") return false;
  if (v == "true" || v == "yes" || v == "on") return true;
  char* end = nullptr;
  long number = std::strtol(v.c_str(), &end, 10);
  if (end && *end == '\0') return number != 0;
  return std::nullopt;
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

// The filter names Git's attribute check gives `paths` (each ended by a NUL). Its answer is
// "<path>\0filter\0<value>\0" per path; the words it uses for no value ("unspecified", "unset",
// "set") are kept as names too, which undoes at most a driver so named.
std::optional<std::set<std::string>> filter_names_of(const std::string& top, const std::string& paths,
                                                     const PlainQuery& run) {
  auto input = platform::sealed_memory_file("velto-git-paths", paths);
  if (!input) return std::nullopt;
  auto answer = run(top, {"check-attr", "--stdin", "-z", "filter"}, {input->get(), -1});
  if (!answer) return std::nullopt;
  std::set<std::string> names;
  std::string_view out = *answer;
  while (!out.empty()) {
    next_field(out);
    next_field(out);
    names.emplace(next_field(out));
  }
  return names;
}

// What the index tells: the submodules, checked out or not, and, for a repository with many
// filter names of its own, the names Git's attributes give its tracked files. Git reads
// attributes from the files outside the work tree and from a .gitattributes in every folder above
// a tracked file (or from the index where that file is missing).
void read_index(RepoScan& scanned, const PlainQuery& run) {
  scanned.gitlinks.clear();
  scanned.submodules.clear();
  scanned.attribute_files.clear();
  scanned.named.reset();
  auto listing = run(scanned.top, {"ls-files", "-s", "-z"}, {});
  if (!listing) return;
  bool by_attributes = scanned.own.size() > kAllNamesUpTo;
  std::set<std::string> folders = {""};
  std::set<std::string_view> seen;
  std::string tracked;
  std::string_view entries = *listing;
  while (!entries.empty()) {
    std::string_view entry = next_field(entries);
    std::size_t tab = entry.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view path = entry.substr(tab + 1);
    if (!seen.insert(path).second) continue;  // one entry per stage of a conflict
    if (entry.substr(0, 7) == "160000 ") {
      std::string folder = scanned.top + "/" + std::string(path);
      Stamp dot_git = stamp_of(folder + "/.git");
      // Only a checked-out submodule is read by a status, through its own .git.
      if (dot_git.exists) scanned.submodules.push_back(std::move(folder));
      scanned.gitlinks.push_back(std::move(dot_git));
      continue;
    }
    if (!by_attributes) continue;
    tracked.append(path).push_back('\0');
    for (std::size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1))
      folders.emplace(path.substr(0, at));
  }
  if (!by_attributes) return;
  std::vector<std::string> places = scanned.attribute_places;
  for (const auto& folder : folders)
    places.push_back(scanned.top + (folder.empty() ? "" : "/" + folder) + "/.gitattributes");
  for (auto& place : places) scanned.attribute_files.push_back(stamp_of(std::move(place)));
  scanned.named = filter_names_of(scanned.top, tracked, run);  // none: every name counts
}

// The kind of program an entry of a repository's own configuration has Git run, if any (see
// RepositoryPrograms); keys in lower case.
std::optional<std::string> program_kind(const std::string& key, std::string_view value) {
  auto ends = [&](std::string_view tail) {
    return key.size() > tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0;
  };
  auto starts = [&](std::string_view head) { return key.rfind(head, 0) == 0; };
  if (starts("filter.") && (ends(".clean") || ends(".smudge") || ends(".process"))) return "filter";
  if (key == "core.fsmonitor") return config_bool(value) ? std::nullopt : std::optional<std::string>("fsmonitor");
  if (starts("diff.") && ends(".textconv")) return "textconv";
  if (key == "diff.external" || (starts("diff.") && ends(".command"))) return "externalDiff";
  if (key == "core.hookspath") return "hooks";
  if (key == "gpg.program" || (starts("gpg.") && ends(".program"))) return "gpgProgram";
  if (key == "core.sshcommand") return "sshCommand";
  if ((key == "credential.helper" || (starts("credential.") && ends(".helper"))) && !value.empty())
    return "credentialHelper";
  if (key == "extensions.partialclone" || (starts("remote.") && ends(".promisor") && config_bool(value) == true) ||
      (starts("remote.") && (ends(".uploadpack") || ends(".receivepack"))))
    return "promisorRemote";
  return std::nullopt;
}

// Whether the hooks folder holds a hook Git would run: an executable file not named as one of
// the samples `git init` writes.
bool has_hooks(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".sample") == 0) continue;
    if (access(it->path().c_str(), X_OK) == 0 && it->is_regular_file(ec)) return true;
  }
  return false;
}

std::shared_ptr<RepoScan> scan(const std::string& dir, const PlainQuery& run) {
  auto places = run(dir, {"rev-parse", "--show-toplevel", "--absolute-git-dir", "--git-common-dir"}, {});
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
  char canonical[PATH_MAX];
  if (realpath(scanned->top.c_str(), canonical)) scanned->canonical_top = canonical;
  if (realpath(git_dir.c_str(), canonical)) scanned->canonical_git_dir = canonical;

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

  auto listing = run(dir, {"config", "--list", "--show-origin", "--show-scope", "-z"}, {});
  std::string diff_submodule;
  std::string attributes_file = env_or("XDG_CONFIG_HOME", home + "/.config") + "/git/attributes";
  std::string_view out = listing ? std::string_view(*listing) : std::string_view{};
  while (!out.empty()) {
    std::string_view scope = next_field(out);
    std::string_view origin_field = next_field(out);
    std::string_view entry = next_field(out);
    std::string_view key_view = entry.substr(0, entry.find('\n'));
    std::string_view value = key_view.size() < entry.size() ? entry.substr(key_view.size() + 1) : std::string_view{};
    bool own = scope == "local" || scope == "worktree";
    std::string origin;
    if (origin_field.substr(0, 5) == "file:") {
      fs::path p(origin_field.substr(5));
      origin = (p.is_absolute() ? p : fs::path(dir) / p).lexically_normal().string();
      files.insert(origin);
    }
    std::string key = lower(key_view);
    if (own) {
      if (key == "core.worktree") scanned->names_its_work_tree = true;
      if (auto kind = program_kind(key, value)) scanned->kinds.insert(*kind);
    }
    if (key == "include.path" ||
        (key.rfind("includeif.", 0) == 0 && key.size() > 15 && key.compare(key.size() - 5, 5, ".path") == 0)) {
      if (auto target = include_target(value, origin)) files.insert(*target);
      continue;
    }
    if (key == "diff.submodule") {
      diff_submodule = lower(value);
      continue;
    }
    if (key == "core.fsmonitor") {
      // true names Git's own monitor; anything but a truth value a program.
      if (own) scanned->own_fsmonitor = !config_bool(value);
      continue;
    }
    if (key == "core.attributesfile") {
      attributes_file = value.substr(0, 2) == "~/" ? home + std::string(value.substr(1)) : std::string(value);
      if (fs::path(attributes_file).is_relative()) attributes_file = dir + "/" + attributes_file;
      continue;
    }
    if (key.rfind("filter.", 0) != 0) continue;
    // The key as Git prints it: the name between the first and the last dot, byte for byte.
    std::size_t dot = key_view.rfind('.');
    if (dot <= std::string_view("filter.").size()) continue;
    std::string setting = key.substr(dot + 1);
    if (std::find(std::begin(kFilterSettings), std::end(kFilterSettings), setting) == std::end(kFilterSettings))
      continue;
    std::string name(key_view.substr(7, dot - 7));
    if (own)
      scanned->own[name].insert(setting);
    else
      scanned->users["filter." + name + "." + setting] = std::string(value);
  }
  scanned->inline_submodule_diff = diff_submodule == "diff";
  for (const auto& f : files) scanned->config_files.push_back(stamp_of(f));
  scanned->attribute_places = {git_dir + "/info/attributes", (common / "info/attributes").lexically_normal().string(),
                               attributes_file, "/etc/gitattributes"};

  scanned->index = stamp_of(git_dir + "/index");
  read_index(*scanned, run);
  return scanned;
}

// The scans made so far. Its lock guards the maps only: every Git run of a scan is made with
// it released, so a query that hangs in one repository never holds up another. Queries of one
// folder that find its scan out of date at once share the one scan the first of them makes.
class ScanCache {
 public:
  // The scan of `dir`, made anew only when what it was made from has changed.
  std::shared_ptr<RepoScan> scan_of(const std::string& env_key, const std::string& dir, const PlainQuery& run) {
    std::string key = env_key + '\0' + dir;
    std::shared_ptr<RepoScan> held;
    {
      std::lock_guard lock(mutex);
      if (auto it = scans_.find(key); it != scans_.end()) held = it->second;
    }
    bool config_changed = !held || !unchanged(held->config_files);
    if (!config_changed && stamp_of(held->index.path) == held->index && unchanged(held->gitlinks) &&
        unchanged(held->attribute_files))
      return held;
    std::shared_future<std::shared_ptr<RepoScan>> made_by_another;
    std::promise<std::shared_ptr<RepoScan>> promise;
    {
      std::lock_guard lock(mutex);
      if (auto it = scanning_.find(key); it != scanning_.end())
        made_by_another = it->second;
      else
        scanning_.emplace(key, promise.get_future().share());
    }
    if (made_by_another.valid()) return made_by_another.get();
    std::shared_ptr<RepoScan> fresh;
    try {
      if (config_changed) {
        fresh = scan(dir, run);
      } else {
        fresh = std::make_shared<RepoScan>(*held);
        fresh->index = stamp_of(held->index.path);
        read_index(*fresh, run);
      }
    } catch (...) {
      fresh = nullptr;  // those waiting answer without a scan; the next query tries again
    }
    {
      std::lock_guard lock(mutex);
      forget_if_large();
      if (fresh) scans_[key] = fresh;
      scanning_.erase(key);
    }
    promise.set_value(fresh);
    return fresh;
  }

  // The scans of `dir` and of every checked-out submodule below it, at any depth, `dir` first.
  std::vector<std::shared_ptr<RepoScan>> collect(const std::string& env_key, const std::string& dir,
                                                 const PlainQuery& run) {
    std::vector<std::shared_ptr<RepoScan>> into;
    std::vector<std::string> pending = {dir};
    std::set<std::string> seen;
    while (!pending.empty()) {
      std::string next = std::move(pending.back());
      pending.pop_back();
      if (!seen.insert(next).second) continue;
      auto scanned = scan_of(env_key, next, run);
      if (!scanned) continue;
      into.push_back(scanned);
      pending.insert(pending.end(), scanned->submodules.rbegin(), scanned->submodules.rend());
    }
    return into;
  }

  std::mutex mutex;
  // The overrides last made for a folder, and the scans they were made from.
  struct Made {
    std::vector<std::shared_ptr<RepoScan>> from;
    QueryOverrides overrides;
  };
  std::map<std::string, Made> made;

 private:
  void forget_if_large() {
    if (scans_.size() > 256) scans_.clear(), made.clear();  // a few work trees are open at a time
  }
  std::map<std::string, std::shared_ptr<RepoScan>> scans_;
  std::map<std::string, std::shared_future<std::shared_ptr<RepoScan>>> scanning_;
};

// Never destroyed: a status may leave a Git run of its own going on a thread when the program ends.
ScanCache& scan_cache = *new ScanCache;

// A subsection name between double quotes, as Git reads it: a backslash takes the next byte as
// it is, every other byte stands for itself (a line break cannot be written at all).
std::string quoted_subsection(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string quoted_value(std::string_view text) {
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

// The listing `git config --list -z` gives of exactly these entries.
std::string listing_of(const ConfigEntries& entries) {
  std::string out;
  for (const auto& [key, value] : entries) out += key + '\n' + value + '\0';
  return out;
}

// The entries as a sealed file in memory, when Git reads that file back as exactly these
// entries; otherwise the entries themselves, which the environment carries as they are.
QueryOverrides written_overrides(const std::string& dir, ConfigEntries entries, const PlainQuery& run) {
  QueryOverrides overrides;
  if (auto file = platform::sealed_memory_file("velto-git-overrides", overrides_text(entries))) {
    auto read_back = run(dir, {"config", "--file", std::string(kOverridesPath), "--list", "-z"}, {-1, file->get()});
    if (read_back && *read_back == listing_of(entries)) {
      overrides.file = std::make_shared<const platform::UniqueFd>(std::move(*file));
      return overrides;
    }
  }
  overrides.entries = std::move(entries);
  return overrides;
}

// What identifies a repository the user trusts: its Git folder and its work tree as the kernel
// names them, and the Git folder itself (another made at the same path is another folder).
struct TrustIdentity {
  std::string work_tree, git_dir;
  std::uint64_t device = 0, inode = 0;
  std::string born;  // the Git folder's birth time where the file system keeps one

  auto tied() const { return std::tie(work_tree, git_dir, device, inode, born); }
  bool operator<(const TrustIdentity& o) const { return tied() < o.tied(); }
  bool operator==(const TrustIdentity& o) const { return tied() == o.tied(); }
};

// The identity of the repository a scan found, looked up afresh; nullopt for one that cannot be
// trusted (its configuration names its work tree) or whose folders do not resolve.
std::optional<TrustIdentity> identity_of(const RepoScan& scanned) {
  if (scanned.names_its_work_tree || scanned.canonical_top.empty() || scanned.canonical_git_dir.empty())
    return std::nullopt;
  struct statx st {};
  if (statx(AT_FDCWD, scanned.canonical_git_dir.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0 ||
      !S_ISDIR(st.stx_mode))
    return std::nullopt;
  TrustIdentity id{scanned.canonical_top,
                   scanned.canonical_git_dir,
                   (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor,
                   st.stx_ino,
                   {}};
  if (st.stx_mask & STATX_BTIME)
    id.born = std::to_string(st.stx_btime.tv_sec) + "." + std::to_string(st.stx_btime.tv_nsec);
  return id;
}

// As the settings keep it: one text, a JSON object.
std::string identity_text(const TrustIdentity& id) {
  return Json{
      {"workTree", id.work_tree}, {"gitDir", id.git_dir}, {"device", id.device}, {"inode", id.inode}, {"born", id.born}}
      .dump();
}

std::optional<TrustIdentity> parse_identity(const std::string& text) {
  if (text.empty() || text.front() != '{') return std::nullopt;
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto string_of = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
  };
  auto number_of = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = j.find(key);
    return it != j.end() && it->is_number_unsigned() ? std::optional<std::uint64_t>(it->get<std::uint64_t>())
                                                     : std::nullopt;
  };
  auto work_tree = string_of("workTree"), git_dir = string_of("gitDir"), born = string_of("born");
  auto device = number_of("device"), inode = number_of("inode");
  if (!work_tree || !git_dir || !born || !device || !inode || work_tree->empty() || git_dir->empty())
    return std::nullopt;
  return TrustIdentity{*work_tree, *git_dir, *device, *inode, *born};
}

std::mutex trust_mutex;
std::set<TrustIdentity> trusted_ids;

bool in_trusted(const std::optional<TrustIdentity>& id) {
  std::lock_guard lock(trust_mutex);
  return id && trusted_ids.count(*id);
}

bool none_trusted() {
  std::lock_guard lock(trust_mutex);
  return trusted_ids.empty();
}

}  // namespace

std::string overrides_text(const ConfigEntries& entries) {
  std::string text, section;
  for (const auto& [key, value] : entries) {
    std::size_t first = key.find('.'), last = key.rfind('.');
    if (first == std::string::npos) continue;
    std::string header = first == last
                             ? "[" + key.substr(0, first) + "]\n"
                             : "[" + key.substr(0, first) + " " +
                                   quoted_subsection(std::string_view(key).substr(first + 1, last - first - 1)) + "]\n";
    if (header != section) text += section = header;
    text += "\t" + key.substr(last + 1) + " = " + quoted_value(value) + "\n";
  }
  return text;
}

QueryOverrides query_overrides(const std::string& dir, const PlainQuery& run) {
  std::string env_key = environment_key();
  std::vector<std::shared_ptr<RepoScan>> scans = scan_cache.collect(env_key, dir, run);
  if (scans.empty()) return {};
  std::string made_key = env_key + '\0' + dir;
  {
    std::lock_guard lock(scan_cache.mutex);
    auto it = scan_cache.made.find(made_key);
    if (it != scan_cache.made.end() && it->second.from == scans) return it->second.overrides;
  }

  // Every filter name that one of the repositories defines for itself; the user's values are the
  // same for all of them.
  std::map<std::string, std::set<std::string>> own;
  std::map<std::string, std::string> users;
  for (const auto& s : scans) {
    for (const auto& [name, settings] : s->own)
      if (s->counts(name)) own[name].insert(settings.begin(), settings.end());
    users.insert(s->users.begin(), s->users.end());
  }
  ConfigEntries entries;
  for (const auto& [name, settings] : own) {
    std::string driver = "filter." + name + ".";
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
  QueryOverrides overrides = entries.empty() ? QueryOverrides{} : written_overrides(dir, std::move(entries), run);
  for (const auto& [key, value] : users)
    if (!value.empty() && std::string_view(key).substr(key.rfind('.') + 1) != "required")
      overrides.users_filters.push_back(value);
  std::lock_guard lock(scan_cache.mutex);
  scan_cache.made[made_key] = {scans, overrides};
  return overrides;
}

void set_trusted_repositories(const std::vector<std::string>& entries) {
  std::set<TrustIdentity> ids;
  // An entry of an earlier build names a path only, which says nothing of the repository found
  // there now: it trusts nothing, and the panel offers trust again.
  for (const auto& entry : entries)
    if (auto id = parse_identity(entry)) ids.insert(std::move(*id));
  std::lock_guard lock(trust_mutex);
  trusted_ids = std::move(ids);
}

bool trusted_repository(const std::string& dir, const PlainQuery& run) {
  if (none_trusted()) return false;  // as at start: no scan is needed to tell
  std::string env_key = environment_key();
  auto scanned = scan_cache.scan_of(env_key, dir, run);
  return scanned && in_trusted(identity_of(*scanned));
}

std::optional<RepositoryPrograms> repository_programs(const std::string& dir, const PlainQuery& run) {
  std::string env_key = environment_key();
  auto scans = scan_cache.collect(env_key, dir, run);
  if (scans.empty()) return std::nullopt;
  std::set<std::string> kinds;
  for (const auto& s : scans) {
    // Filters count as the overrides count them (see RepoScan::counts).
    for (const auto& kind : s->kinds)
      if (kind != "filter") kinds.insert(kind);
    // Looked at on each call: a hook is made without a change to the configuration.
    if (!s->canonical_git_dir.empty() && has_hooks(s->canonical_git_dir + "/hooks")) kinds.insert("hooks");
    for (const auto& [name, settings] : s->own)
      if (s->counts(name)) kinds.insert("filter");
  }
  RepositoryPrograms programs;
  programs.top = scans.front()->canonical_top;
  for (std::string_view kind : kProgramKinds)
    if (kinds.count(std::string(kind))) programs.kinds.emplace_back(kind);
  auto id = identity_of(*scans.front());
  if (id) programs.trust = identity_text(*id);
  programs.trusted = in_trusted(id);
  return programs;
}

void remove_leftover_override_folders() {
  static const std::regex folder_name("velto-git-[A-Za-z0-9]{6}");
  static const std::regex file_name("[0-9a-f]{16}-[0-9]+\\.cfg(\\.part)?");
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return;
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& folder = it->path();
    if (!std::regex_match(folder.filename().string(), folder_name)) continue;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    // A run of an older build that is still going writes into its folder when its overrides change.
    if (time(nullptr) - st.st_mtim.tv_sec < kLeftoverAge) continue;
    // Only a folder holding nothing but override files is ours.
    std::vector<fs::path> files;
    bool ours = true;
    std::error_code inner;
    for (fs::directory_iterator f(folder, inner), f_end; ours && !inner && f != f_end; f.increment(inner)) {
      ours = f->is_regular_file(inner) && !f->is_symlink(inner) &&
             std::regex_match(f->path().filename().string(), file_name);
      files.push_back(f->path());
    }
    if (!ours || inner) continue;
    for (const auto& f : files) fs::remove(f, inner);
    fs::remove(folder, inner);
  }
}

}  // namespace velto::git
