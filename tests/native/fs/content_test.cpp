#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "fs_module/file_content.hpp"
#include "test_support.hpp"

namespace velto {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestApp;

// A file of `size` bytes without writing them all (sparse, reads back as zeros).
std::string sized_file(const TempDir& dir, const std::string& name, off_t size) {
  std::string path = (dir / name).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  return path;
}

TEST(ReadFile, LimitIsInclusiveAndTextIsKeptAsIs) {
  TempDir dir;
  TestApp app;
  std::string exact = dir.write("exact.txt", std::string(5242880, 'a')).string();
  std::string over = dir.write("over.txt", std::string(5242881, 'a')).string();

  Json ok = app.invoke("read_file", {{"path", exact}});
  ASSERT_TRUE(ok["ok"]);
  EXPECT_EQ(ok["data"]["size"], 5242880);
  EXPECT_EQ(ok["data"]["content"].get<std::string>().size(), 5242880u);
  EXPECT_EQ(app.call("read_file", Json{{"args", {{"path", over}}}}).body,
            R"({"ok":false,"error":{"code":"FILE_TOO_LARGE","message":"File too large: File size 5242881 bytes )"
            R"(exceeds limit 5242880 bytes","key":"FILE_TOO_LARGE","params":{"detail":"File size 5242881 bytes )"
            R"(exceeds limit 5242880 bytes"}}})");

  // A byte-order mark and CR LF line ends come back untouched.
  std::string text = "\xEF\xBB\xBFone\r\ntwo\r\n";
  std::string path = dir.write("bom.txt", text).string();
  Json read = app.invoke("read_file", {{"path", path}});
  EXPECT_EQ(read["data"]["content"], text);
  EXPECT_EQ(read["data"]["encoding"], "utf-8");
  EXPECT_EQ(read["data"]["line_count"], 2);
  EXPECT_EQ(fs::file_size(path), text.size());

  std::string legacy = dir.write("gbk.txt", "\xC4\xE3\xBA\xC3").string();  // GBK, not UTF-8
  EXPECT_EQ(app.invoke("read_file", {{"path", legacy}})["error"]["message"],
            "IO error: stream did not contain valid UTF-8");
}

TEST(ReadFile, LineCountsAndSizeLimitKeys) {
  struct Case {
    std::string text;
    std::uint64_t lines;
  } cases[] = {{"", 0}, {"a\nb", 2}, {"a\nb\n", 2}, {"\n", 1}, {"a\r\nb\r\n", 2}, {"a\rb", 1}};
  for (const auto& c : cases) EXPECT_EQ(fs_ops::count_lines(c.text), c.lines) << Json(c.text);

  TempDir dir;
  TestApp app;
  std::string path = dir.write("a.txt", "x").string();
  std::string empty = dir.write("empty.txt", "").string();
  // Only the snake_case key sets the limit; maxSizeMb is not a member and is ignored.
  EXPECT_EQ(app.invoke("read_file", {{"path", path}, {"max_size_mb", 0}})["error"]["code"], "FILE_TOO_LARGE");
  EXPECT_TRUE(app.invoke("read_file", {{"path", empty}, {"max_size_mb", 0}})["ok"]);
  EXPECT_TRUE(app.invoke("read_file", {{"path", path}, {"maxSizeMb", 0}})["ok"]);
  EXPECT_TRUE(app.invoke("read_file", {{"path", path}, {"max_size_mb", nullptr}})["ok"]);

  // Sizes whose byte count does not fit in 64 bits saturate to no limit, never wrap (2^44 MiB
  // used to give a limit of 0 bytes).
  for (std::uint64_t mb : {std::uint64_t{1} << 44, (std::uint64_t{1} << 44) + 300, ~std::uint64_t{0}})
    EXPECT_TRUE(app.invoke("read_file", {{"path", path}, {"max_size_mb", mb}})["ok"]) << mb;
}

// Files whose length is not what fstat says (as under /proc) are read to their real end, and the
// limit still holds for them.
TEST(ReadFile, FilesLongerThanTheirStatedSize) {
  TestApp app;
  std::string status = "/proc/self/status";
  ASSERT_EQ(fs::file_size(status), 0u);
  Json read = app.invoke("read_file", {{"path", status}});
  ASSERT_TRUE(read["ok"]) << read;
  const std::string content = read["data"]["content"];
  EXPECT_EQ(content.rfind("Name:", 0), 0u) << content.substr(0, 40);
  EXPECT_EQ(content.back(), '\n');
  EXPECT_EQ(read["data"]["line_count"], std::count(content.begin(), content.end(), '\n'));
  EXPECT_EQ(app.invoke("read_file", {{"path", status}, {"max_size_mb", 0}})["error"]["code"], "FILE_TOO_LARGE");
}

TEST(WriteFile, ParentsOnlyWhenAskedWithTheSnakeCaseKey) {
  TempDir dir;
  TestApp app;
  std::string deep = (dir / "new/deeper/file.txt").string();
  Json refused = app.invoke("write_file", {{"path", deep}, {"content", "x"}, {"createIfNotExists", true}});
  EXPECT_EQ(refused["error"]["code"], "IO_ERROR");
  EXPECT_FALSE(fs::exists(dir / "new"));
  Json made = app.invoke("write_file", {{"path", deep}, {"content", "héllo"}, {"create_if_not_exists", true}});
  ASSERT_TRUE(made["ok"]) << made;
  EXPECT_EQ(made["data"]["size"], 6);
  EXPECT_TRUE(made["data"]["modified"].is_number());
  EXPECT_EQ(testing::read_text(deep), "héllo");
  EXPECT_FALSE(
      app.call("write_file", Json{{"args", {{"path", deep}, {"content", ""}, {"create_if_not_exists", nullptr}}}})
          .resolved);
  Json emptied = app.invoke("write_file", {{"path", deep}, {"content", ""}});
  EXPECT_EQ(emptied["data"]["size"], 0);
}

// The editor tells whether a file changed since it read or wrote it by the write time and the
// size, so both answers carry the time below the second, and agree with each other.
TEST(WriteFile, AnswersTheSameStampAsFileInformationToTheNanosecond) {
  TempDir dir;
  TestApp app;
  std::string path = dir.write("stamped.txt", "x").string();
  const timespec times[2] = {{1700000000, 0}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  Json info = app.invoke("get_file_info", {{"path", path}});
  EXPECT_EQ(info["data"]["modified"], 1700000000);
  EXPECT_EQ(info["data"]["modified_nsec"], 123456789);

  Json written = app.invoke("write_file", {{"path", path}, {"content", "yz"}});
  ASSERT_TRUE(written["ok"]) << written;
  Json after = app.invoke("get_file_info", {{"path", path}});
  for (const char* key : {"size", "modified", "modified_nsec"})
    EXPECT_EQ(written["data"][key], after["data"][key]) << key;
  EXPECT_NE(after["data"]["modified"], 1700000000);
}

TEST(DataUrl, TypesByExtension) {
  struct Case {
    std::string name;
    std::string_view type;
  } cases[] = {
      {"logo.PNG", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.svg", "image/svg+xml"},
      {"a.ico", "image/x-icon"},
      {"a.tif", "image/tiff"},
      {"song.mp3", "audio/mp3"},
      {"song.m4a", "audio/mp4"},
      {"a.flac", "audio/flac"},
      {"clip.mkv", "video/x-matroska"},
      {"clip.mov", "video/quicktime"},
      {"clip.avi", "video/x-msvideo"},
      {"doc.pdf", "application/pdf"},
      {"f.woff2", "font/woff2"},
      {"f.otf", "font/otf"},
      {".png", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"a.", "application/octet-stream"},
      {"a.png.txt", "application/octet-stream"},
      {"dir.png/file", "application/octet-stream"},
      {"x.\xE2\x84\xAA"
       "a",
       "application/octet-stream"},
      {"clip.m\xE2\x84\xAAv", "video/x-matroska"},  // the Kelvin sign lowers to "k"
      {"bad.\xFF", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(fs_ops::mime_type_for_path(c.name), c.type) << c.name;

  struct Vector {
    std::string in, out;
  } vectors[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& v : vectors) EXPECT_EQ(fs_ops::base64_encode(v.in), v.out);
}

TEST(DataUrl, AnswersAndLimits) {
  TempDir dir;
  TestApp app;
  std::string png = dir.write("pic.png", "\x89PNG").string();
  Json url = app.invoke("read_file_as_data_url", {{"path", png}});
  EXPECT_EQ(url["data"]["data_url"], "data:image/png;base64,iVBORw==");
  EXPECT_EQ(url["data"]["size"], 4);

  std::string exact = sized_file(dir, "exact.bin", 52428800);
  auto at_limit = fs_ops::read_data_url(exact);  // directly: 70 MB of Base64 need no JSON round trip
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit->size, 52428800u);
  std::string over = sized_file(dir, "over.bin", 52428801);
  EXPECT_EQ(app.invoke("read_file_as_data_url", {{"path", over}})["error"],
            Json({{"code", "FILE_TOO_LARGE"},
                  {"message", "the file's 52428801 bytes exceed the limit of 52428800 bytes"},
                  {"key", "DATA_URL_TOO_LARGE"},
                  {"params", {{"size", "52428801"}, {"limit", "52428800"}}}}));
  EXPECT_EQ(app.invoke("read_file_as_data_url", {{"path", (dir / "none").string()}})["error"],
            Json({{"code", "READ_ERROR"},
                  {"message", "reading the file's metadata failed: No such file or directory (os error 2)"},
                  {"key", "METADATA_READ_FAILED"},
                  {"params", {{"reason", "No such file or directory (os error 2)"}}}}));
}

}  // namespace
}  // namespace velto
