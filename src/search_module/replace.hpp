#pragma once
// Replace every match of a query, in every listed file, with a fixed text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/app_error.hpp"
#include "ipc/json.hpp"
#include "search_module/pattern.hpp"
#include "search_module/searched_file.hpp"

namespace velto {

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
};

struct ReplaceFailure {
  std::string path;
  std::string error;
};

struct ReplaceResult {
  std::uint64_t replaced_count = 0;
  std::uint64_t file_count = 0;
  std::vector<ReplaceFailure> failed;
};

struct ReplaceOutcome {
  enum class Kind { Changed, Unchanged, Failed };
  Kind kind = Kind::Unchanged;
  std::uint64_t count = 0;  // replacements made when Changed
  std::string error;        // when Failed
};

// Replaces the non-empty matches that search_files shows in one file (the same files, the same
// text forms, the same lines) and writes the file back when any was made: into a new file beside
// it, renamed over it, so the original is never half written. A file that changed since it was
// read is read and done again once, and otherwise left alone as failed. Files above
// kSearchedFileLimit fail without being read. `follow_link` for a root that links to a file.
// With `write` false nothing is written: the outcome says what the replacement would do.
ReplaceOutcome replace_in_one_file(const std::string& path, bool follow_link, const SearchMatcher& matcher,
                                   std::string_view replacement, const FileHooks& hooks = {}, bool write = true);

// Every file is changed whole or not at all; the answer counts exactly the changed files and
// lists every file that could not be changed.
AppResult<ReplaceResult> replace_in_files(const ReplaceInFilesArgs& args, const FileHooks& hooks = {});
// What replace_in_files with the same arguments would change now, writing nothing: the same
// files and matches, without the result limit of a search (the confirmation before a replacement).
AppResult<ReplaceResult> count_replacements(const ReplaceInFilesArgs& args, const FileHooks& hooks = {});

Json to_json(const ReplaceResult& result);

}  // namespace velto
