#include "sysinfo_module/system_reader.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace velto::sysinfo {
namespace {

// "Key:   1234 kB" lines of /proc/meminfo and /proc/<pid>/status, in bytes.
std::optional<std::uint64_t> kib_field(const std::string& text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
      std::uint64_t value = 0;
      bool digits = false;
      for (char c : line.substr(key.size() + 1)) {
        if (c >= '0' && c <= '9') {
          value = value * 10 + static_cast<std::uint64_t>(c - '0');
          digits = true;
        } else if (digits) {
          break;
        }
      }
      if (digits) return value * 1024;
    }
    pos = end + 1;
  }
  return std::nullopt;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// utime + stime of /proc/<pid>/stat, in seconds. The command name may hold spaces and
// parentheses, so the fields are counted from the last ')'.
std::optional<double> cpu_seconds(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) stime = std::stoull(field);
  }
  if (!fields) return std::nullopt;
  long ticks = sysconf(_SC_CLK_TCK);
  return static_cast<double>(utime + stime) / static_cast<double>(ticks > 0 ? ticks : 100);
}

}  // namespace

void SystemReader::refresh_memory() {
  std::string meminfo = slurp("/proc/meminfo");
  total_memory_ = kib_field(meminfo, "MemTotal").value_or(0);
  available_memory_ = kib_field(meminfo, "MemAvailable").value_or(0);
  if (available_memory_ > total_memory_) available_memory_ = total_memory_;
}

void SystemReader::refresh_processors() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  processor_count_ = online > 0 ? static_cast<std::size_t>(online) : 0;
}

void SystemReader::refresh_process(pid_t pid) {
  auto now = std::chrono::steady_clock::now();
  std::optional<double> seconds;
  try {
    seconds = cpu_seconds(pid);
  } catch (const std::exception&) {
    seconds.reset();  // a field that is no number: the process cannot be read
  }
  std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
  if (!seconds || status.empty()) {
    process_.reset();
    last_cpu_seconds_.reset();
    return;
  }
  ProcessFigures figures;
  if (last_cpu_seconds_ && sampled_pid_ == pid) {
    double wall = std::chrono::duration<double>(now - last_sample_).count();
    if (wall > 0) figures.cpu_percent = (*seconds - *last_cpu_seconds_) / wall * 100.0;
  }
  figures.resident_bytes = kib_field(status, "VmRSS").value_or(0);
  figures.private_bytes = kib_field(status, "RssAnon").value_or(0) + kib_field(status, "VmSwap").value_or(0);
  process_ = figures;
  sampled_pid_ = pid;
  last_cpu_seconds_ = seconds;
  last_sample_ = now;
}

}  // namespace velto::sysinfo
