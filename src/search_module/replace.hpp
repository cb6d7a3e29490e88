#pragma once
// Replace every match of a query, in every listed file, with a fixed text.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/app_error.hpp"
#include "ipc/json.hpp"
#include "search_module/pattern.hpp"
#include "search_module/searched_file.hpp"

namespace velto {

// A file as the count before a replacement found it: its path and the stamp of the version read.
struct CountedFile {
  std::string path;
  std::string stamp;
};

struct ReplaceInFilesArgs {
  std::string path;
  std::string query;
  std::string replacement;
  bool regex = false;
  bool case_sensitive = false;
  bool whole_word = false;
  std::vector<std::string> excluded_paths;
  std::string file_extension;
  std::string search_path;
  // The files the user agreed to change, as counted: when given, nothing is written if any of
  // them changed since, or another file now holds a match; only they are changed.
  std::optional<std::vector<CountedFile>> counted_files;
};

struct ReplaceFailure {
  std::string path;
  std::string error;
};

// Why a file with matches is left unchanged: a NUL byte in its first 8 KiB, or bytes that are
// not valid text in the form it was read in (UTF-8, or UTF-16 after a byte-order mark).
enum class SkipReason { Binary, NotText };

struct SkippedFile {
  std::string path;
  SkipReason reason = SkipReason::Binary;
  std::uint64_t count = 0;  // the matches left in it
};

struct ChangedFile {
  std::string path;
  std::uint64_t count = 0;
  std::string stamp;  // of the version read (a count) or written (a replacement)
};

struct ReplaceResult {
  std::uint64_t replaced_count = 0;
  std::uint64_t file_count = 0;
  std::vector<ReplaceFailure> failed;
  std::vector<SkippedFile> skipped;  // in file-list order
  std::vector<ChangedFile> files;    // the files changed (or to be changed), in file-list order
  // Files changed, gone or newly matching since they were counted; nothing was written.
  std::vector<std::string> changed_since_count;
};

struct ReplaceOutcome {
  enum class Kind { Changed, Unchanged, Failed, Skipped };
  Kind kind = Kind::Unchanged;
  std::uint64_t count = 0;  // replacements made when Changed, matches left when Skipped
  std::string error;        // when Failed
  SkipReason reason = SkipReason::Binary;
  std::string stamp;  // when Changed
};

// What tells one version of a file from another: device, inode, size, modification and change times.
std::string file_stamp(const struct stat& st);

// Replaces the non-empty matches that search_files shows in one file (the same files, the same
// text forms, the same lines) and writes the file back when any was made: into a new file beside
// it, renamed over it, so the original is never half written. A file that changed since it was
// read is read and done again once, and otherwise left alone as failed. Files above
// kSearchedFileLimit fail without being read; binary files and files that are not valid text
// are skipped. `follow_link` for a root that links to a file. With `write` false nothing is
// written: the outcome says what the replacement would do. `expected_stamp`, when not empty: the
// file fails unless it is still that version.
ReplaceOutcome replace_in_one_file(const std::string& path, bool follow_link, const SearchMatcher& matcher,
                                   std::string_view replacement, const FileHooks& hooks = {}, bool write = true,
                                   std::string_view expected_stamp = {});

// Every file is changed whole or not at all; the answer counts exactly the changed files and
// lists every file that could not be changed or was left unchanged.
AppResult<ReplaceResult> replace_in_files(const ReplaceInFilesArgs& args, const FileHooks& hooks = {});
// What replace_in_files with the same arguments would change now, writing nothing: the same
// files and matches, without the result limit of a search (the confirmation before a replacement).
AppResult<ReplaceResult> count_replacements(const ReplaceInFilesArgs& args, const FileHooks& hooks = {});

Json to_json(const ReplaceResult& result);

}  // namespace velto
