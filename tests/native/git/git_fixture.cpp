#include "git_fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/process.hpp"

namespace velto::testing {
namespace {

// One HOME and one global Git configuration for the whole run, so no user setting leaks in.
class GitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TempDir>();
    setenv("HOME", home_->path().c_str(), 1);
    auto config = home_->write(".gitconfig-test",
                               "[user]\n\tname = Test\n\temail = test@example.invalid\n"
                               "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
    setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "LANGUAGE"})
      unsetenv(name);
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<TempDir> home_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GitEnvironment);

}  // namespace

std::string run_git_checked(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions options;
  options.working_dir = cwd;
  auto run = platform::run_process(argv, options);
  if (!run) {
    ADD_FAILURE() << "git could not start: " << run.error().message();
    return {};
  }
  std::string line;
  for (const auto& a : args) line += " " + a;
  EXPECT_TRUE(run->succeeded()) << "git" << line << ": " << run->standard_error << run->standard_output;
  return run->standard_output;
}

Repo::Repo(bool with_initial_commit) {
  git({"init", "-q", "."});
  if (with_initial_commit) {
    write("README", "readme\n");
    commit_all("initial");
  }
}

std::string Repo::git(const std::vector<std::string>& args, const std::filesystem::path& cwd) const {
  return run_git_checked(cwd.empty() ? path() : cwd, args);
}

void Repo::commit_all(const std::string& message) const {
  git({"add", "-A"});
  git({"commit", "-q", "-m", message});
}

void make_conflicted_merge(const Repo& repo) {
  for (const char* name : {"uu", "ud", "du", "dd", "merged.txt"}) repo.write(name, "base\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.write("uu", "theirs\n");
  std::filesystem::remove(repo.path() / "ud");
  repo.write("du", "theirs\n");
  repo.git({"mv", "dd", "dd-other"});
  repo.write("aa", "theirs\n");
  repo.write("merged.txt", "base\ntheirs\n");
  repo.commit_all("other");
  repo.git({"checkout", "-q", "main"});
  repo.write("uu", "ours\n");
  repo.write("ud", "ours\n");
  std::filesystem::remove(repo.path() / "du");
  repo.git({"mv", "dd", "dd-main"});
  repo.write("aa", "ours\n");
  repo.commit_all("main");
  platform::ProcessOptions options;
  options.working_dir = repo.path();
  auto merge = platform::run_process({"git", "merge", "-q", "other"}, options);
  ASSERT_TRUE(merge && !merge->succeeded()) << "the merge should stop at its conflicts";
}

std::string porcelain_z(const Repo& repo) {
  return repo.git({"-c", "core.quotepath=false", "status", "--porcelain=v1", "-z", "-uall"});
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = getenv(name_.c_str())) saved_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    setenv(name_.c_str(), saved_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string read_proc_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

}  // namespace velto::testing
