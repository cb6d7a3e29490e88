// The table compiled into the editor against the web build it came from: the page loads most of
// its code only when a view is first shown, so a file missing from the table would fail then.
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "shell/assets.hpp"
#include "test_support.hpp"

namespace velto::shell {
namespace {

namespace fs = std::filesystem;

fs::path dist_folder() {
  const char* source = std::getenv("VELTO_SOURCE_DIR");
  return fs::path(source ? source : ".") / "dist";
}

std::string header(const SchemeResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

TEST(EmbeddedAssets, HoldEveryFileOfTheBuildAsOneBrotliStreamByItsExactPath) {
  const fs::path dist = dist_folder();
  ASSERT_TRUE(fs::exists(dist / "index.html")) << dist;
  std::set<std::string> built;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) built.insert("/" + fs::relative(e.path(), dist).generic_string());

  const AssetTable& table = embedded_assets();
  ASSERT_FALSE(table.entries.empty());
  EXPECT_EQ(table.entries.front().path, "/index.html");
  std::set<std::string> stored;
  for (const AssetEntry& entry : table.entries) {
    const std::string path(entry.path);
    EXPECT_TRUE(stored.insert(path).second) << "twice: " << path;
    const std::string file = testing::read_text(dist / path.substr(1));
    // The stored bytes are exactly one stream of the whole file: nothing before or after it.
    std::string whole(file.size(), '\0');
    size_t size = whole.size();
    EXPECT_EQ(BrotliDecoderDecompress(entry.size, entry.data, &size, reinterpret_cast<uint8_t*>(whole.data())),
              BROTLI_DECODER_RESULT_SUCCESS)
        << path;
    EXPECT_EQ(size, file.size()) << path;
    EXPECT_TRUE(whole == file) << path;
    if (file.size() > 4096) {
      EXPECT_LT(entry.size, file.size() / 2) << path;
    }

    SchemeResponse served = serve_app_scheme(table, path);
    EXPECT_EQ(served.status, 200) << path;
    EXPECT_TRUE(served.body == file) << path;
    const bool page = path.ends_with(".html");
    EXPECT_EQ(served.mime, page ? "text/html" : path.ends_with(".css") ? "text/css" : "text/javascript") << path;
    EXPECT_EQ(header(served, "Content-Security-Policy").empty(), !page) << path;
  }
  EXPECT_EQ(stored, built);
}

}  // namespace
}  // namespace velto::shell
