// Serving part of a local file as a stream: the bytes of each slice, and a file cut short or
// swapped while it is served ends the stream instead of crashing the host.
#include "shell/slice_stream.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.hpp"

namespace velto::shell {
namespace {

std::string content_of_size(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// Everything the stream gives, read in pieces of `piece` bytes.
std::string drain(GInputStream* stream, std::size_t piece = 4096) {
  std::string out, buffer(piece, '\0');
  while (true) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error);
    EXPECT_GE(n, 0) << (error ? error->message : "");
    g_clear_error(&error);
    if (n <= 0) return out;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

TEST(SliceStream, GivesExactlyTheSlice) {
  testing::TempDir dir;
  const std::string text = content_of_size(100000);
  std::string path = dir.write("data.bin", text).string();
  struct Case {
    unsigned long long offset, length;
  } cases[] = {{0, 100000}, {0, 1}, {10, 100}, {99995, 5}, {4096, 8192}, {50000, 0}};
  for (const auto& c : cases) {
    std::string error;
    GInputStream* stream = open_slice_stream({path, c.offset, c.length}, error);
    ASSERT_NE(stream, nullptr) << error;
    EXPECT_EQ(drain(stream, 3000), text.substr(c.offset, c.length)) << c.offset << "+" << c.length;
    g_object_unref(stream);
  }
}

TEST(SliceStream, AFileCutShortEndsTheStream) {
  testing::TempDir dir;
  const std::string text = content_of_size(1 << 20);
  std::string path = dir.write("video.bin", text).string();
  std::string error;
  GInputStream* stream = open_slice_stream({path, 0, text.size()}, error);
  ASSERT_NE(stream, nullptr) << error;
  std::string first(65536, '\0');
  gsize got = 0;
  ASSERT_TRUE(g_input_stream_read_all(stream, first.data(), first.size(), &got, nullptr, nullptr));
  ASSERT_EQ(::truncate(path.c_str(), 100000), 0);
  EXPECT_EQ(first + drain(stream), text.substr(0, 100000));
  g_object_unref(stream);
}

TEST(SliceStream, RefusesWhatIsNoRegularFile) {
  testing::TempDir dir;
  std::string error;
  EXPECT_EQ(open_slice_stream({(dir / "missing").string(), 0, 10}, error), nullptr);
  EXPECT_FALSE(error.empty());
  std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  error.clear();
  EXPECT_EQ(open_slice_stream({fifo, 0, 10}, error), nullptr);  // must not wait for a writer
  EXPECT_EQ(error, "not a regular file");
  error.clear();
  EXPECT_EQ(open_slice_stream({dir.path().string(), 0, 10}, error), nullptr);
}

}  // namespace
}  // namespace velto::shell
