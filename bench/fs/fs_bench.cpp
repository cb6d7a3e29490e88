// Driver of bench/fs/run.sh: makes the trees, then times the listing functions in-process.
//   fs_bench make-tree <root> <folders> <files>   folders of files, two levels deep
//   fs_bench make-flat <root> <entries>           one folder of files
//   fs_bench list-all <root> <runs>               median ms of list_all_files (and with its answer)
//   fs_bench read-dir <root> <runs>               median ms of build_tree at depth 1
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs_module/file_tree.hpp"
#include "fs_module/flat_listing.hpp"
#include "fs_module/json_writer.hpp"

namespace {

void touch(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) ::close(fd);
}

template <class Fn>
double median_ms(int runs, Fn fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fs_bench make-tree|make-flat|list-all|read-dir <root> <n> [files]\n");
    return 2;
  }
  std::string mode = argv[1], root = argv[2];
  long n = std::atol(argv[3]);
  if (mode == "make-tree" && argc > 4) {
    long files = std::atol(argv[4]);
    long top = 50, per_top = n / top - 1;  // 50 top folders, each with its subfolders: n folders in all
    std::vector<std::string> folders;
    ::mkdir(root.c_str(), 0755);
    for (long t = 0; t < top; ++t) {
      std::string a = root + "/pkg" + std::to_string(t);
      ::mkdir(a.c_str(), 0755);
      folders.push_back(a);
      for (long s = 0; s < per_top; ++s) {
        std::string b = a + "/mod" + std::to_string(s);
        ::mkdir(b.c_str(), 0755);
        folders.push_back(b);
      }
    }
    for (long i = 0; i < files; ++i) touch(folders[i % folders.size()] + "/file" + std::to_string(i) + ".ts");
    return 0;
  }
  if (mode == "make-flat") {
    ::mkdir(root.c_str(), 0755);
    for (long i = 0; i < n; ++i) touch(root + "/entry" + std::to_string(i) + ".txt");
    return 0;
  }
  if (mode == "list-all") {
    std::size_t count = 0;
    double walk = median_ms(static_cast<int>(n), [&] { count = velto::fs_ops::list_all_files(root, {})->size(); });
    double answered = median_ms(static_cast<int>(n), [&] {
      auto entries = velto::fs_ops::list_all_files(root, {});
      count = velto::fs_ops::file_list_answer(entries.value()).size() > 0 ? entries->size() : 0;
    });
    std::printf("%.1f %.1f %zu\n", walk, answered, count);
    return 0;
  }
  if (mode == "read-dir") {
    std::size_t count = 0;
    double ms = median_ms(static_cast<int>(n), [&] { count = velto::fs_ops::build_tree(root, 1)->size(); });
    std::printf("%.1f %zu\n", ms, count);
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
