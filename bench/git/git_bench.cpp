// git_status on a generated repository against the bare status listing it is built on.
// Prints one markdown row.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git_module/runner.hpp"
#include "git_module/status.hpp"
#include "platform/exec_sandbox.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using velto::platform::ProcessOptions;
using velto::platform::run_process;

namespace {

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;  // 20,000 tracked files
constexpr int kChanged = 500;
constexpr int kRounds = 15;

bool run_or_complain(const std::vector<std::string>& argv, const fs::path& cwd,
                     std::vector<std::pair<std::string, std::string>> env = {}) {
  ProcessOptions options{cwd, std::move(env)};
  auto run = run_process(argv, options);
  if (!run || !run->succeeded()) {
    std::fprintf(stderr, "%s failed: %s\n", argv[1].c_str(),
                 run ? run->standard_error.c_str() : run.error().message().c_str());
    return false;
  }
  return true;
}

std::string file_name(int folder, int file) {
  return "src/d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt";
}

// A new repository at `repo` with one commit of `count` files (`file(i)` gives the name and the
// content of the i-th), made through fast-import (a single pack, no loose objects), and the
// work tree checked out from it.
template <class File>
bool commit_files(const fs::path& repo, int count, File file) {
  fs::create_directories(repo);
  if (!run_or_complain({"git", "init", "-q", "."}, repo)) return false;
  fs::path stream = repo.parent_path() / (repo.filename().string() + ".stream");
  {
    std::ofstream out(stream, std::ios::binary);
    out << "commit refs/heads/main\ncommitter Bench <bench@example.invalid> 0 +0000\ndata 4\ninit\n";
    for (int i = 0; i < count; ++i) {
      auto [name, content] = file(i);
      out << "M 100644 inline " << name << "\ndata " << content.size() << "\n" << content << "\n";
    }
  }
  // A large top pad keeps this allocation-heavy step from growing the heap page by page.
  std::vector<std::pair<std::string, std::string>> roomy = {{"MALLOC_TOP_PAD_", "536870912"}};
  if (!run_or_complain({"/bin/sh", "-c", "exec git fast-import --quiet < \"$0\"", stream.string()}, repo, roomy))
    return false;
  if (!run_or_complain({"git", "checkout", "-q", "-f", "main"}, repo, roomy)) return false;
  fs::remove(stream);
  return true;
}

// The whole tree committed, then a share of the files changed.
bool generate(const fs::path& repo) {
  bool made = commit_files(repo, kFolders * kFilesPerFolder, [](int i) {
    int d = i / kFilesPerFolder, f = i % kFilesPerFolder;
    return std::pair{file_name(d, f),
                     "file " + std::to_string(d) + " " + std::to_string(f) + "\nsecond line\nthird line\n"};
  });
  if (!made) return false;
  for (int i = 0; i < kChanged; ++i) {
    std::ofstream(repo / file_name(i % kFolders, i / kFolders), std::ios::app) << "changed\n";
  }
  // Settle the index once so every timed run starts from the same state.
  return run_or_complain({"git", "status", "--porcelain=v1", "-z", "-uall"}, repo);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double children_cpu_ms() {
  rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timing {
  std::vector<double> wall, cpu;
};

// Wall time, and the processor time of the Git processes (all of them, however many run at once).
template <class F>
void measure(Timing& timing, F&& f) {
  double cpu = children_cpu_ms();
  auto start = std::chrono::steady_clock::now();
  f();
  timing.wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  timing.cpu.push_back(children_cpu_ms() - cpu);
}

}  // namespace

// A source tree of the size of a mid-sized C project: 4,800 files of 40 to 400 lines in 24
// folders (one of 1,200 files, like a test folder), about 1,000 changes: 300 files modified in
// the work tree (10 of them staged as well), 150 deleted, 7 new files staged, 550 untracked.
namespace shape {
constexpr int kFiles = 4800;
constexpr int kModified = 300;
constexpr int kDeleted = 150;
constexpr int kStagedNew = 7;
constexpr int kUntracked = 550;
constexpr int kChanges = kModified + kDeleted + kStagedNew + kUntracked;

std::string folder_of(int i) { return i < 1200 ? "t" : "src/m" + std::to_string(i % 23); }
std::string name_of(int i) { return folder_of(i) + "/file" + std::to_string(i) + ".c"; }

std::string content_of(int i) {
  std::string text;
  int lines = 40 + (i * 7919) % 360;
  for (int l = 0; l < lines; ++l)
    text += "static int f" + std::to_string(i) + "_" + std::to_string(l) + "(int x) { return x * " +
            std::to_string(l % 97) + " + " + std::to_string(i % 13) + "; }\n";
  return text;
}

bool generate(const fs::path& repo) {
  if (!commit_files(repo, kFiles, [](int i) { return std::pair{name_of(i), content_of(i)}; })) return false;
  // Spread over the tree: every 16th file modified, the next one deleted every 32nd.
  int modified = 0, deleted = 0;
  for (int i = 0; i < kFiles && (modified < kModified || deleted < kDeleted); i += 8) {
    if (i % 16 == 0 && modified < kModified) {
      std::string text = content_of(i);
      text.insert(text.size() / 2, "/* changed */\n");
      std::ofstream(repo / name_of(i), std::ios::binary | std::ios::trunc) << text;
      if (modified < 10 && !run_or_complain({"git", "add", name_of(i)}, repo)) return false;
      if (modified < 10) std::ofstream(repo / name_of(i), std::ios::app) << "/* and again */\n";
      ++modified;
    } else if (i % 16 == 8 && deleted < kDeleted) {
      fs::remove(repo / name_of(i));
      ++deleted;
    }
  }
  std::vector<std::string> add = {"git", "add"};
  for (int i = 0; i < kStagedNew; ++i) {
    std::string name = "src/new" + std::to_string(i) + ".c";
    std::ofstream(repo / name) << content_of(i);
    add.push_back(name);
  }
  if (!run_or_complain(add, repo)) return false;
  for (int i = 0; i < kUntracked; ++i) {
    fs::create_directories(repo / "out" / std::to_string(i % 40));
    std::ofstream(repo / "out" / std::to_string(i % 40) / ("gen" + std::to_string(i) + ".txt")) << "generated " << i;
  }
  return run_or_complain({"git", "status", "--porcelain=v1", "-z", "-uall"}, repo);
}

// Only untracked files: nothing is "modified", so no line statistics are needed.
bool generate_untracked_only(const fs::path& repo) {
  if (!generate(repo)) return false;
  return run_or_complain({"git", "stash", "-q"}, repo) && run_or_complain({"git", "stash", "drop", "-q"}, repo);
}
}  // namespace shape

std::vector<std::string> status_args() {
  return {"-c", "core.quotepath=false", "status", "--porcelain=v1", "-z", "-uall"};
}
std::vector<std::string> numstat_args(bool staged) {
  std::vector<std::string> args = {"-c", "core.quotepath=false", "diff", "--numstat", "-z", "--ignore-cr-at-eol"};
  if (staged) args.emplace_back("--cached");
  return args;
}

// git_status against the same Git runs one after another (the floor the side-by-side runs beat),
// or against the status listing alone when no line statistics are needed.
bool shape_rows(const fs::path& base) {
  struct Variant {
    const char* name;
    bool (*make)(const fs::path&);
    std::size_t entries;
    bool all_three;
  } variants[] = {
      {"1,007 changes, 300 modified", shape::generate, shape::kChanges, true},
      {"550 untracked only", shape::generate_untracked_only, shape::kUntracked, false},
  };
  for (const auto& v : variants) {
    fs::path repo = base / (std::string("shape-") + (v.all_three ? "mixed" : "untracked"));
    if (!v.make(repo)) return false;
    Timing layer, floor;
    std::size_t entries = 0;
    for (int round = 0; round < kRounds; ++round) {
      measure(floor, [&] {
        (void)velto::git::run_git(repo.string(), status_args());
        if (v.all_three) {
          (void)velto::git::run_git(repo.string(), numstat_args(false));
          (void)velto::git::run_git(repo.string(), numstat_args(true));
        }
      });
      measure(layer, [&] {
        auto status = velto::git::git_status(repo.string());
        entries = status ? status->size() : 0;
      });
    }
    if (entries != v.entries) {
      std::fprintf(stderr, "git_status listed %zu entries, expected %zu (%s)\n", entries, v.entries, v.name);
      return false;
    }
    double ours = median(layer.wall), theirs = median(floor.wall);
    std::printf("| git_status, 4,800 files, %s (median of %d) | %.1f | ms | %s one after another: %.1f ms (%.2f×) |\n",
                v.name, kRounds, ours, v.all_three ? "status and both numstat listings" : "status listing", theirs,
                ours / theirs);
  }
  return true;
}

// git_status on a copy of the mixed tree of shape_rows with 6,000 filter definitions in the
// repository's configuration, against the same tree without them, round for round.
bool filter_row(const fs::path& base) {
  fs::path plain = base / "shape-mixed", filtered = base / "shape-filters";
  std::error_code ec;
  fs::copy(plain, filtered, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::fprintf(stderr, "copying the tree failed: %s\n", ec.message().c_str());
    return false;
  }
  {
    std::ofstream config(filtered / ".git/config", std::ios::app);
    for (int i = 0; i < 6000; ++i)
      config << "[filter \"f" << i << "\"]\n\tclean = cat\n\tsmudge = cat\n\trequired = true\n";
  }
  // The copy's files have times and inodes of their own: settle its index once.
  if (!run_or_complain({"git", "status", "--porcelain=v1", "-z", "-uall"}, filtered)) return false;
  Timing without, with;
  std::size_t entries[2] = {0, 0};
  auto status_of = [](const fs::path& repo) {
    auto status = velto::git::git_status(repo.string());
    return status ? status->size() : 0;
  };
  status_of(filtered);  // the first reads the configuration
  // Git's own listing on each, to show what reading the larger configuration costs Git itself.
  Timing bare_without, bare_with;
  std::vector<std::string> listing = {"git", "status", "--porcelain=v1", "-z", "-uall"};
  std::vector<std::pair<std::string, std::string>> no_lock = {{"GIT_OPTIONAL_LOCKS", "0"}};
  for (int round = 0; round < kRounds; ++round) {
    measure(without, [&] { entries[0] = status_of(plain); });
    measure(with, [&] { entries[1] = status_of(filtered); });
    measure(bare_without, [&] { (void)run_process(listing, {plain, no_lock}); });
    measure(bare_with, [&] { (void)run_process(listing, {filtered, no_lock}); });
  }
  if (entries[0] != static_cast<std::size_t>(shape::kChanges) || entries[1] != entries[0]) {
    std::fprintf(stderr, "git_status listed %zu and %zu entries, expected %d\n", entries[0], entries[1],
                 shape::kChanges);
    return false;
  }
  double ours = median(with.wall), theirs = median(without.wall);
  std::printf(
      "| git_status, 4,800 files, 1,007 changes, 6,000 filter definitions (median of %d) | %.1f | ms | same tree "
      "without them: %.1f ms (%.2f×); git status alone, with them against without: %.1f ms against %.1f ms |\n",
      kRounds, ours, theirs, ours / theirs, median(bare_with.wall), median(bare_without.wall));
  return true;
}

// What the kernel's sandbox adds to one Git query: the same small query with and without it,
// round for round (the sandbox costs a thread and the kernel's rules per Git process).
bool sandbox_row(const fs::path& repo) {
  if (!velto::platform::landlock_abi()) {
    std::printf(
        "| Git query in the kernel's sandbox | - | ms | this kernel offers no Landlock: queries run without it |\n");
    return true;
  }
  constexpr int kQueries = 200;
  Timing inside, outside;
  std::vector<std::string> query = {"rev-parse", "--is-inside-work-tree"};
  for (int round = 0; round < kQueries; ++round) {
    velto::git::query_seams.sandbox = true;
    measure(inside, [&] { (void)velto::git::run_git(repo.string(), query); });
    velto::git::query_seams.sandbox = false;
    measure(outside, [&] { (void)velto::git::run_git(repo.string(), query); });
  }
  velto::git::query_seams.sandbox = true;
  double ours = median(inside.wall), theirs = median(outside.wall);
  std::printf(
      "| Git query in the kernel's sandbox (git rev-parse, median of %d) | %.2f | ms | the same query without it: "
      "%.2f ms (%.2f×); the sandbox's cost per query %.2f ms, goal ≤ 5 ms |\n",
      kQueries, ours, theirs, ours / theirs, ours - theirs);
  return true;
}

int main(int argc, char** argv) {
  fs::path base;
  if (argc > 1) {
    base = argv[1];
  } else {
    std::string pattern = (fs::temp_directory_path() / "velto-git-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    base = pattern;
  }
  fs::path repo = base / "repo";
  if (!generate(repo)) return 1;

  Timing layer, bare;
  std::size_t entries = 0;
  for (int round = 0; round < kRounds; ++round) {
    measure(bare, [&] { (void)run_process({"git", "status", "--porcelain=v1", "-z", "-uall"}, {repo, {}}); });
    measure(layer, [&] {
      auto status = velto::git::git_status(repo.string());
      entries = status ? status->size() : 0;
    });
  }
  if (entries != static_cast<std::size_t>(kChanged)) {
    std::fprintf(stderr, "git_status listed %zu entries, expected %d\n", entries, kChanged);
    return 1;
  }
  double ours = median(layer.wall), theirs = median(bare.wall);
  double ours_cpu = median(layer.cpu), theirs_cpu = median(bare.cpu);
  std::printf(
      "| git_status, 20,000 files, 500 changed (median of %d) | %.1f | ms | git status --porcelain=v1 -z -uall: %.1f "
      "ms (%.2f×) |\n",
      kRounds, ours, theirs, ours / theirs);
  std::printf("| git_status processor time of its Git runs | %.1f | ms | git status alone: %.1f ms (%.2f×) |\n",
              ours_cpu, theirs_cpu, ours_cpu / theirs_cpu);
  if (!shape_rows(base) || !filter_row(base) || !sandbox_row(repo)) return 1;
  if (argc <= 1) fs::remove_all(base);
  return 0;
}
