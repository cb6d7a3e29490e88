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

#include "git_module/status.hpp"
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

// One commit holding every file, through fast-import (a single pack, no loose objects),
// then the work tree checked out from it and a share of the files changed.
bool generate(const fs::path& repo) {
  fs::create_directories(repo);
  if (!run_or_complain({"git", "init", "-q", "."}, repo)) return false;
  fs::path stream = repo.parent_path() / "import.stream";
  {
    std::ofstream out(stream, std::ios::binary);
    out << "commit refs/heads/main\ncommitter Bench <bench@example.invalid> 0 +0000\ndata 4\ninit\n";
    for (int d = 0; d < kFolders; ++d)
      for (int f = 0; f < kFilesPerFolder; ++f) {
        std::string content = "file " + std::to_string(d) + " " + std::to_string(f) + "\nsecond line\nthird line\n";
        out << "M 100644 inline " << file_name(d, f) << "\ndata " << content.size() << "\n" << content << "\n";
      }
  }
  // A large top pad keeps this allocation-heavy step from growing the heap page by page.
  std::vector<std::pair<std::string, std::string>> roomy = {{"MALLOC_TOP_PAD_", "536870912"}};
  if (!run_or_complain({"/bin/sh", "-c", "exec git fast-import --quiet < \"$0\"", stream.string()}, repo, roomy))
    return false;
  if (!run_or_complain({"git", "checkout", "-q", "-f", "main"}, repo, roomy)) return false;
  fs::remove(stream);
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
  if (argc <= 1) fs::remove_all(base);
  return 0;
}
