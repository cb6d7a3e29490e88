#pragma once
// Real repositories in temporary folders, with Git's user configuration kept out of the way.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "ipc/json.hpp"
#include "test_support.hpp"

namespace velto::testing {

// The error of a Git command's failure that the page words by its key.
inline Json keyed_git_error(const std::string& key, const std::string& message, Json params) {
  return Json({{"code", "GIT_ERROR"}, {"message", message}, {"key", key}, {"params", std::move(params)}});
}

// A work tree made with `git init`; `git(...)` runs Git in it and fails the test on an error.
class Repo {
 public:
  explicit Repo(bool with_initial_commit = true);
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string str() const { return dir_.path().string(); }
  std::filesystem::path write(const std::string& rel, const std::string& content) const {
    return dir_.write(rel, content);
  }
  std::string read(const std::string& rel) const { return read_text(dir_.path() / rel); }
  bool exists(const std::string& rel) const { return std::filesystem::exists(dir_.path() / rel); }
  std::string git(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) const;
  // Stages and commits everything.
  void commit_all(const std::string& message = "c") const;

 private:
  TempDir dir_;
};

// A merge of a branch "other" into "main" stopped at one conflict of each kind Git lists: "AA aa",
// "DD dd", "AU dd-main", "UA dd-other", "DU du", "UD ud" and "UU uu"; beside them "merged.txt",
// changed on "other" only, is staged as merged.
void make_conflicted_merge(const Repo& repo);

// Git's own listing of the work tree (`status --porcelain=v1 -z -uall`), as it printed it.
std::string porcelain_z(const Repo& repo);

// Runs Git in `cwd` and returns its standard output; fails the test when Git fails.
std::string run_git_checked(const std::filesystem::path& cwd, const std::vector<std::string>& args);

// A /proc file's text, empty when the process has ended meanwhile (a stream would throw).
std::string read_proc_file(const std::string& path);

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace velto::testing
