// Times the search module's own functions on a corpus, the way the commands call them.
//   search_bench search <folder> <query> <regex 0|1> <case 0|1> <whole 0|1> <runs>
//   search_bench replace <folder> <query> <replacement>
// Prints one line: "<median ms> <matches or replacements> <files>".
//   search_bench counts <folder> <query> <regex 0|1> <case 0|1> <whole 0|1>
// Prints "<path>:<matches>" per file, as `rg --count-matches` does, to explain count differences.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "search_module/replace.hpp"
#include "search_module/search.hpp"

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int run_search(char** argv) {
  velto::SearchFilesArgs args;
  args.path = argv[2];
  args.query = argv[3];
  args.regex = std::string(argv[4]) == "1";
  args.case_sensitive = std::string(argv[5]) == "1";
  args.whole_word = std::string(argv[6]) == "1";
  args.max_results = UINT64_MAX;  // full count
  int runs = std::atoi(argv[7]);
  std::vector<double> times;
  std::uint64_t matches = 0, files = 0;
  // One untimed run first: the editor is a long-running process, so its thread pool and the
  // memory its searches reuse are already there.
  for (int i = -1; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto r = velto::search_files(args);
    if (i >= 0) times.push_back(ms_since(start));
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().display().c_str());
      return 1;
    }
    matches = r->total_count;
    files = r->file_count;
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f %llu %llu\n", times[times.size() / 2], static_cast<unsigned long long>(matches),
              static_cast<unsigned long long>(files));
  return 0;
}

int run_counts(char** argv) {
  velto::SearchFilesArgs args;
  args.path = argv[2];
  args.query = argv[3];
  args.regex = std::string(argv[4]) == "1";
  args.case_sensitive = std::string(argv[5]) == "1";
  args.whole_word = std::string(argv[6]) == "1";
  args.max_results = UINT64_MAX;
  auto r = velto::search_files(args);
  if (!r) return 1;
  std::string_view current;
  std::uint64_t count = 0;
  auto flush = [&] {
    if (count)
      std::printf("%.*s:%llu\n", static_cast<int>(current.size()), current.data(),
                  static_cast<unsigned long long>(count));
  };
  for (const auto& m : r->matches) {
    if (m.file_path.view() != current) {
      flush();
      current = m.file_path.view();
      count = 0;
    }
    ++count;
  }
  flush();
  return 0;
}

int run_replace(char** argv) {
  velto::ReplaceInFilesArgs args;
  args.path = argv[2];
  args.query = argv[3];
  args.replacement = argv[4];
  args.case_sensitive = true;
  auto start = std::chrono::steady_clock::now();
  auto r = velto::replace_in_files(args);
  double ms = ms_since(start);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().display().c_str());
    return 1;
  }
  std::printf("%.1f %llu %llu %zu\n", ms, static_cast<unsigned long long>(r->replaced_count),
              static_cast<unsigned long long>(r->file_count), r->failed.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string(argv[1]) == "search") return run_search(argv);
  if (argc == 5 && std::string(argv[1]) == "replace") return run_replace(argv);
  if (argc == 7 && std::string(argv[1]) == "counts") return run_counts(argv);
  std::fprintf(stderr,
               "usage: search_bench search <folder> <query> <regex> <case> <whole> <runs>\n"
               "       search_bench replace <folder> <query> <replacement>\n");
  return 2;
}
