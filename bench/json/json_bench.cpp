// Driver of bench/json/run.sh: the strict JSON reader (Payload::parse, which every body, bridge
// line, manifest and settings file goes through) on a megabyte of keys given over and over, and
// the start-up read of recent.json, each beside nlohmann::json's own reader (std::map objects,
// no check of keys given twice) on the same text. Prints markdown rows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/recent.hpp"
#include "ipc/payload.hpp"

namespace {

using velto::Payload;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

double median_ms(int runs, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void row(const std::string& what, double ours, double peer, const char* peer_name) {
  std::printf("| %s | %.1f | ms | %s %.1f (ratio %.2f) |\n", what.c_str(), ours, peer_name, peer,
              peer > 0 ? ours / peer : 0.0);
}

}  // namespace

int main() {
  std::size_t sink = 0;  // keeps the peer's value in use
  constexpr std::size_t kSize = 1 << 20;
  struct Case {
    std::string what, text;
  };
  std::vector<Case> cases;
  std::string t = "{";
  while (t.size() < kSize) t += R"("a":0,)";
  cases.push_back({"1 MB, one key over and over", t + R"("a":0})"});
  t = "{";
  for (int i = 0; t.size() < kSize; ++i) t += R"("k)" + std::to_string(i) + R"(":0,"k)" + std::to_string(i) + R"(":0,)";
  cases.push_back({"1 MB, every key twice", t + R"("e":0})"});
  t = "{";
  for (int i = 0; t.size() < kSize; ++i) t += R"("k)" + std::to_string(i) + R"(":{},)";
  cases.push_back({"1 MB, an object of many objects", t + R"("e":0})"});
  const std::string key(2000, 'p');
  t = repeat(R"({")" + key + R"(":)", 255) + "{";
  for (int i = 0; t.size() < kSize; ++i) t += R"("z)" + std::to_string(i) + R"(":0,"z)" + std::to_string(i) + R"(":0,)";
  cases.push_back({"1 MB, keys twice below 255 levels of 2 KB keys", t + R"("e":0})" + repeat("}", 255)});

  for (const auto& c : cases) {
    double ours = median_ms(5, [&] {
      if (!Payload::parse(c.text)) std::fprintf(stderr, "%s: refused\n", c.what.c_str());
    });
    double peer = median_ms(5, [&] { sink += nlohmann::json::parse(c.text).size(); });
    row("json reader: " + c.what, ours, peer, "nlohmann::json::parse");
  }

  std::vector<velto::RecentFile> files;
  for (long i = 0; i < 100000; ++i)
    files.push_back({"/home/user/project/src/file" + std::to_string(i) + ".cpp", "file" + std::to_string(i) + ".cpp",
                     "/home/user/project", 1700000000 + i, 10, 4});
  const std::string recent = velto::to_json(files).dump(2);
  double ours = median_ms(3, [&] {
    auto read = velto::read_recent_files_text(recent);
    if (!read || read->size() != files.size()) std::fprintf(stderr, "recent.json: not read whole\n");
  });
  double peer = median_ms(3, [&] { sink += nlohmann::json::parse(recent).size(); });
  row("start-up read of recent.json, 100,000 entries (" + std::to_string(recent.size() >> 20) + " MB)", ours, peer,
      "nlohmann::json::parse");
  return sink == 0;
}
