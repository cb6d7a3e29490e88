// Saves that cannot go through a temporary file beside the target (its folder refuses new
// files) rewrite the file in place; whatever fails then, the file ends up whole: new or old.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "app/startup.hpp"
#include "fs_module/file_content.hpp"
#include "fs_test_support.hpp"
#include "platform/atomic_write.hpp"
#include "test_support.hpp"

namespace velto {
namespace {
namespace fs = std::filesystem;
using testing::inode_of;
using testing::IsolatedHome;
using testing::read_text;
using testing::TempDir;

bool empty_or_missing(const fs::path& folder) { return !fs::exists(folder) || fs::is_empty(folder); }

// Says how the file differs without printing a hundred kilobytes.
::testing::AssertionResult holds(const fs::path& file, const std::string& expected) {
  std::string got = read_text(file);
  if (got == expected) return ::testing::AssertionSuccess();
  std::size_t same = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
  return ::testing::AssertionFailure() << file << " holds " << got.size() << " bytes, " << expected.size()
                                       << " expected; they differ from byte " << same;
}

// A 1 MiB file system of the test's own, so that it can be filled; none where mounting is not
// allowed.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

  // Fills what is left with one file.
  void fill(const fs::path& filler) const {
    std::ofstream out(filler, std::ios::binary);
    std::string block(4096, 'f');
    while (out.write(block.data(), block.size())) out.flush();
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The fault as found: a read-only folder holding a writable file, on a full disk. The save used
// to truncate the file and stop half way, leaving 400 KB of the new text and nothing of the old.
TEST(SaveFaults, AFullDiskUnderAFolderThatRefusesNewFilesLeavesTheFileWhole) {
  IsolatedHome home;
  TempDir dir;
  SmallFileSystem disk(dir / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path folder = dir / "disk/sealed", file = folder / "notes.txt";
  fs::create_directories(folder);
  const std::string old_text(100 * 1024, 'o');
  std::ofstream(file) << old_text;
  disk.fill(dir / "disk/filler");
  fs::permissions(folder, fs::perms(0555));
  const ino_t before = inode_of(file);
  const fs::path spares = home.data_folder() / "save-spares";

  testing::run_unprivileged([&] {
    auto saved = fs_ops::write_text_file(file.string(), std::string(600 * 1024, 'n'), false);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().display(), "IO error: No space left on device (os error 28); the file is unchanged");
  });
  EXPECT_TRUE(holds(file, old_text));
  EXPECT_EQ(testing::names_in(folder), std::set<std::string>{"notes.txt"});
  EXPECT_TRUE(empty_or_missing(spares));

  // With room on the disk the same save goes through, in place.
  fs::remove(dir / "disk/filler");
  testing::run_unprivileged([&] {
    auto saved = fs_ops::write_text_file(file.string(), "new text", false);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(saved->size, 8u);
  });
  EXPECT_EQ(read_text(file), "new text");
  EXPECT_EQ(inode_of(file), before);
  EXPECT_TRUE(empty_or_missing(spares));
  fs::permissions(folder, fs::perms(0755));
}

// Written half, then refused: the old content comes back from the spare copy, longer or
// shorter than the new one.
ssize_t half_then_no_space(int fd, const void* data, std::size_t size, off_t offset) {
  if (offset > 0) {
    errno = ENOSPC;
    return -1;
  }
  return ::pwrite(fd, data, size > 1 ? size / 2 : size, offset);
}

TEST(SaveFaults, AWriteThatFailsHalfWayPutsTheOldContentBack) {
  struct Case {
    std::string old_text, new_text;
  };
  const std::vector<Case> cases = {
      {std::string(70000, 'o'), std::string(200000, 'n')},
      {std::string(200000, 'o'), std::string(70000, 'n')},
  };
  for (const auto& c : cases) {
    IsolatedHome home;
    TempDir dir;
    const fs::path folder = dir / "sealed", file = folder / "f.txt";
    fs::create_directories(folder);
    std::ofstream(file) << c.old_text;
    fs::permissions(folder, fs::perms(0555));
    platform::set_in_place_write_for_tests(half_then_no_space);
    testing::run_unprivileged([&] {
      auto saved = fs_ops::write_text_file(file.string(), c.new_text, false);
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error().display(), "IO error: No space left on device (os error 28); the file is unchanged");
    });
    platform::set_in_place_write_for_tests(nullptr);
    EXPECT_TRUE(holds(file, c.old_text));
    EXPECT_TRUE(empty_or_missing(home.data_folder() / "save-spares"));
    fs::permissions(folder, fs::perms(0755));
  }
}

// Killed half way through a rewrite in place: the old content stays in the spare folder. It
// used to stay there for ever, with nothing saying whose it was.
ssize_t half_then_killed(int fd, const void* data, std::size_t size, off_t offset) {
  if (offset > 0) ::_exit(0);
  return ::pwrite(fd, data, size > 1 ? size / 2 : size, offset);
}

TEST(SaveFaults, ASpareLeftByAKilledSaveIsNamedAtStartAndGoesWithTheNextSave) {
  IsolatedHome home;
  TempDir dir;
  const fs::path folder = dir / "sealed", file = folder / "f.txt", spares = home.data_folder() / "save-spares";
  fs::create_directories(folder);
  const std::string old_text(70000, 'o');
  std::ofstream(file) << old_text;
  fs::permissions(folder, fs::perms(0555));
  pid_t child = ::fork();
  if (child == 0) {
    platform::set_in_place_write_for_tests(half_then_killed);
    testing::run_unprivileged([&] { (void)fs_ops::write_text_file(file.string(), std::string(200000, 'n'), false); });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto found = platform::find_spare_copies(spares);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].target, file);
  EXPECT_TRUE(holds(found[0].kept, old_text));
  // Another file's spare, with the record an earlier version did not write.
  std::ofstream(spares / "other.txt.Ab12Cd") << "other's old content";

  init_diagnostic_log();
  ::testing::internal::CaptureStdout();
  {
    testing::TestApp app;
    setup(app.handle());
  }
  std::fflush(stdout);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("a save of " + file.string() + " was interrupted: its old content is kept in " +
                     found[0].kept.string() + " until the file saves again"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("a save was interrupted: the old content of a file is kept in " +
                     (spares / "other.txt.Ab12Cd").string()),
            std::string::npos)
      << log;

  testing::run_unprivileged([&] { ASSERT_TRUE(fs_ops::write_text_file(file.string(), "saved", false).ok()); });
  EXPECT_EQ(read_text(file), "saved");
  EXPECT_EQ(testing::names_in(spares), std::set<std::string>{"other.txt.Ab12Cd"});
  fs::permissions(folder, fs::perms(0755));
}

// No place for the spare copy: the file is not touched at all.
TEST(SaveFaults, WithoutRoomForTheSpareCopyNothingIsRewritten) {
  IsolatedHome home;
  TempDir dir;
  std::ofstream(home.data_folder()) << "a file where the data folder should be";
  const fs::path folder = dir / "sealed", file = folder / "f.txt";
  fs::create_directories(folder);
  std::ofstream(file) << "old";
  fs::permissions(folder, fs::perms(0555));
  testing::run_unprivileged([&] {
    auto saved = fs_ops::write_text_file(file.string(), "new", false);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().display(), "IO error: Not a directory (os error 20); the file is unchanged");
  });
  EXPECT_EQ(read_text(file), "old");
  fs::permissions(folder, fs::perms(0755));
}

}  // namespace
}  // namespace velto
