#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "shell/assets.hpp"
#include "test_support.hpp"

namespace velto::shell {
namespace {

std::string encode(const std::string& path) {
  gchar* e = g_uri_escape_string(path.c_str(), nullptr, FALSE);
  std::string out = e;
  g_free(e);
  return out;
}

std::string header(const SchemeResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

TEST(AssetScheme, ServesFilesAndRanges) {
  testing::TempDir dir;
  auto file = dir.write("My File.pdf", "0123456789");
  std::string enc = encode(file.string());

  struct Case {
    std::optional<std::string> range;
    int status;
    unsigned long long offset, length;
    std::string content_range;
  } cases[] = {
      {std::nullopt, 200, 0, 10, ""},
      {"bytes=2-4", 206, 2, 3, "bytes 2-4/10"},
      {"bytes=7-", 206, 7, 3, "bytes 7-9/10"},
      {"bytes=-4", 206, 6, 4, "bytes 6-9/10"},
      {"bytes=5-100", 206, 5, 5, "bytes 5-9/10"},
  };
  for (const auto& c : cases) {
    auto r = serve_asset_scheme(enc, c.range ? std::optional<std::string_view>(*c.range) : std::nullopt);
    EXPECT_EQ(r.status, c.status) << c.range.value_or("none");
    ASSERT_TRUE(r.file) << c.range.value_or("none");
    EXPECT_EQ(r.file->offset, c.offset);
    EXPECT_EQ(r.file->length, c.length);
    EXPECT_EQ(header(r, "Content-Range"), c.content_range);
    EXPECT_EQ(r.mime, "application/pdf");
  }
}

TEST(AssetScheme, SeveralRangesComeAsMultipart) {
  testing::TempDir dir;
  auto file = dir.write("a.txt", "abcdefghij");
  auto r = serve_asset_scheme(encode(file.string()), std::string_view("bytes=0-1, 8-9"));
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.mime.rfind("multipart/byteranges; boundary=", 0), 0u);
  EXPECT_NE(r.body.find("Content-Range: bytes 0-1/10\r\n\r\nab\r\n"), std::string::npos);
  EXPECT_NE(r.body.find("Content-Range: bytes 8-9/10\r\n\r\nij\r\n"), std::string::npos);
}

TEST(AssetScheme, RefusesWhatIsNotAReadableRegularFile) {
  testing::TempDir dir;
  auto file = dir.write("f.txt", "abc");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string encoded;
    std::optional<std::string> range;
    int status;
  } cases[] = {
      {encode((dir / "missing").string()), std::nullopt, 404},
      {encode((dir / "folder").string()), std::nullopt, 403},
      {encode((dir / "pipe").string()), std::nullopt, 403},  // must not block
      {"%zz", std::nullopt, 400},
      {encode(file.string()), "bytes=5-", 416},
  };
  for (const auto& c : cases) {
    auto r = serve_asset_scheme(c.encoded, c.range ? std::optional<std::string_view>(*c.range) : std::nullopt);
    EXPECT_EQ(r.status, c.status) << c.encoded;
    EXPECT_FALSE(r.file) << c.encoded;
  }
  EXPECT_EQ(header(serve_asset_scheme(encode(file.string()), std::string_view("bytes=5-")), "Content-Range"),
            "bytes */3");
  // Never a CORS grant: other origins (the sandboxed preview frame) cannot read local files.
  EXPECT_EQ(header(serve_asset_scheme(encode(file.string()), std::nullopt), "Access-Control-Allow-Origin"), "");
}

// Whatever a local file holds, shown as a document it runs no script and loads nothing, and the
// engine never guesses another type for it; a PDF keeps the styles of the engine's own viewer.
TEST(AssetScheme, EveryAnswerIsInert) {
  testing::TempDir dir;
  const std::string file_policy = "default-src 'none'; style-src 'unsafe-inline'; img-src data:; sandbox";
  struct Case {
    std::string name;
    std::string mime, policy;
  } cases[] = {
      {"hostile.svg", "image/svg+xml", file_policy},
      {"page.html", "text/plain", file_policy},
      {"page.HTM", "text/plain", file_policy},
      {"feed.xml", "text/plain", file_policy},
      {"code.js", "text/plain", file_policy},
      {"picture.png", "image/png", file_policy},
      {"no-extension", "application/octet-stream", file_policy},
      {"doc.pdf", "application/pdf", "default-src 'none'; style-src 'unsafe-inline'"},
  };
  for (const auto& c : cases) {
    auto file = dir.write(
        c.name, "<svg xmlns='http://www.w3.org/2000/svg'><script>fetch('http://127.0.0.1:1/')</script></svg>");
    for (std::optional<std::string_view> range :
         {std::optional<std::string_view>(), std::optional<std::string_view>("bytes=0-1,3-4")}) {
      auto r = serve_asset_scheme(encode(file.string()), range);
      EXPECT_EQ(r.mime.rfind(range ? "multipart/byteranges" : c.mime, 0), 0u) << c.name << " " << r.mime;
      if (range) EXPECT_NE(r.body.find("Content-Type: " + c.mime + "\r\n"), std::string::npos) << c.name;
      EXPECT_EQ(header(r, "Content-Security-Policy"), range && c.mime == "application/pdf" ? file_policy : c.policy)
          << c.name;
      EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff") << c.name;
    }
  }
  // Refusals too.
  auto missing = serve_asset_scheme(encode((dir / "missing.html").string()), std::nullopt);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(header(missing, "Content-Security-Policy"), file_policy);
  EXPECT_EQ(header(missing, "X-Content-Type-Options"), "nosniff");
}

}  // namespace
}  // namespace velto::shell
