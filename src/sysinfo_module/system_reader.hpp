#pragma once
// Memory and processor figures from /proc, refreshed on demand. Processor use is measured
// between two consecutive refreshes of the same reader.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace velto::sysinfo {

struct ProcessFigures {
  double cpu_percent = 0;  // 100 for each fully used processor, since the last refresh
  std::uint64_t resident_bytes = 0;
  std::uint64_t private_bytes = 0;  // anonymous memory, resident or swapped
};

class SystemReader {
 public:
  void refresh_memory();
  void refresh_processors();
  // Processor time and memory of one process; the process is missing when it cannot be read.
  void refresh_process(pid_t pid);

  std::uint64_t total_memory() const { return total_memory_; }
  std::uint64_t available_memory() const { return available_memory_; }
  std::size_t processor_count() const { return processor_count_; }
  const std::optional<ProcessFigures>& process() const { return process_; }

 private:
  std::uint64_t total_memory_ = 0;
  std::uint64_t available_memory_ = 0;
  std::size_t processor_count_ = 0;
  std::optional<ProcessFigures> process_;
  pid_t sampled_pid_ = 0;
  std::optional<double> last_cpu_seconds_;
  std::chrono::steady_clock::time_point last_sample_;
};

}  // namespace velto::sysinfo
