#include "search_module/replace.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cerrno>
#include <new>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "fs_module/user_file.hpp"
#include "platform/atomic_write.hpp"
#include "platform/private_file.hpp"
#include "platform/unique_fd.hpp"
#include "search_module/collect.hpp"
#include "search_module/line_scan.hpp"
#include "search_module/progress_text.hpp"
#include "search_module/searched_file.hpp"
#include "search_module/text_encoding.hpp"

namespace velto {
namespace {

constexpr std::string_view kChangedWhileReplacing = "changed while replacing";
constexpr std::string_view kChangedSinceCounted = "changed since it was counted";
// As far into a file as a NUL byte marks it as binary.
constexpr std::size_t kBinaryProbe = 8 * 1024;

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool same_version(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A program that opened the file for appending before the rename writes into the old file,
// which the new one has just replaced: whatever it appended there is added to the new file
// (after the check before the rename, only appends can have happened unseen).
void carry_over_late_appends(int old_file, off_t read_size, const std::string& target) {
  constexpr int kRounds = 4;  // a writer still at work is caught up with a few times, not chased
  off_t done = read_size;
  for (int round = 0; round < kRounds; ++round) {
    struct stat now {};
    if (::fstat(old_file, &now) != 0 || now.st_size <= done) return;
    std::string late(static_cast<std::size_t>(now.st_size - done), '\0');
    ssize_t n = ::pread(old_file, late.data(), late.size(), done);
    if (n <= 0) return;
    late.resize(static_cast<std::size_t>(n));
    platform::UniqueFd out(::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!out.valid() || write_all(out.get(), late) != 0) {
      spdlog::warn("replace: {} bytes appended to {} while it was replaced could not be carried over", late.size(),
                   lossy_utf8(target));
      return;
    }
    done += n;
  }
}

ReplaceOutcome failed_outcome(std::string error) {
  ReplaceOutcome out;
  out.kind = ReplaceOutcome::Kind::Failed;
  out.error = std::move(error);
  return out;
}

SearchedFile& replace_reader() {
  thread_local SearchedFile reader;
  return reader;
}

// One attempt: read, replace, write back unless the file changed since it was read.
enum class Attempt { Done, Changed };

struct AttemptResult {
  Attempt attempt = Attempt::Done;
  ReplaceOutcome outcome;
};

// Text that would not come back byte for byte around the matches once written: binary content,
// or bytes that are not valid in the file's text form.
std::optional<SkipReason> reason_to_skip(std::string_view bytes, std::string_view text, TextForm form) {
  if (text.substr(0, kBinaryProbe).find('\0') != std::string_view::npos) return SkipReason::Binary;
  if (form == TextForm::Utf16Le || form == TextForm::Utf16Be) {
    // Decoding replaced what was not UTF-16; writing that back would change bytes outside the matches.
    std::string again;
    if (!encode_text(text, form, again) || again != bytes) return SkipReason::NotText;
  } else if (!is_valid_utf8(text)) {
    return SkipReason::NotText;
  }
  return std::nullopt;
}

AttemptResult replace_once(const std::string& target, const SearchMatcher& matcher, std::string_view replacement,
                           bool write, const FileHooks& hooks, std::string_view expected_stamp) {
  AttemptResult result;
  ReplaceOutcome& outcome = result.outcome;
  auto failed = [&](std::string text) {
    outcome.kind = ReplaceOutcome::Kind::Failed;
    outcome.error = std::move(text);
    return result;
  };
  SearchedFile& reader = replace_reader();
  if (auto opened = reader.open(target, false); !opened) return failed(opened.error().text());
  if (!expected_stamp.empty() && file_stamp(reader.opened()) != expected_stamp)
    return failed(std::string(kChangedSinceCounted));
  auto bytes = reader.read_all();
  if (!bytes) return failed(bytes.error().text());
  if (bytes->empty()) return result;

  // The matches are those search shows: the same text form, the same walk. Bytes outside them
  // are written back as they were read.
  const TextForm form = whole_text_form(*bytes);
  std::string decoded;
  const std::string_view text = searchable_text(*bytes, form, decoded);
  std::string out;
  std::size_t copied = 0;
  std::uint64_t count = 0;
  MatchWalkEnd end = for_each_match(
      matcher, text, 1, [](const Line&, std::string_view) { return true; },
      [&](const Line& line, std::size_t s, std::size_t e) {
        if (e == s) return true;  // an empty match is never replaced
        if (out.empty()) out.reserve(text.size() + text.size() / 8 + replacement.size());
        out.append(text.substr(copied, line.start + s - copied));
        out.append(replacement);
        copied = line.start + e;
        ++count;
        return true;
      });
  if (end.kind == MatchWalkEnd::Kind::EngineFailed) return failed(engine_error_text(end.error));
  if (count == 0) return result;
  if (auto skip = reason_to_skip(*bytes, text, form)) {
    outcome.kind = ReplaceOutcome::Kind::Skipped;
    outcome.reason = *skip;
    outcome.count = count;
    return result;
  }
  out.append(text.substr(copied));

  std::string written;
  if (form == TextForm::Utf16Le || form == TextForm::Utf16Be) {
    // The replacement is valid UTF-8 and so is the text around it: this always encodes.
    (void)encode_text(out, form, written);
    std::string().swap(out);
  } else {
    if (form == TextForm::Utf8WithMark) out.insert(0, bytes->substr(0, 3));
    written = std::move(out);
  }
  if (!write) {
    outcome.kind = ReplaceOutcome::Kind::Changed;
    outcome.count = count;
    outcome.stamp = file_stamp(reader.opened());
    return result;
  }

  if (hooks.before_write) hooks.before_write(target);
  const struct stat read_as = reader.opened();
  const int fd = reader.descriptor();
  bool changed = false;
  fs_ops::UserFileWrite how;
  how.dots_by_text = false;  // the very path it was read by
  // Never in place: a late append must land in the old file, carried over below.
  how.in_place_allowed = false;
  how.flush_folder = false;  // thousands of files: each one is whole either way
  how.sweep_leftovers = false;
  // Checked on the open file, and on the name still naming it, just before the new content takes
  // its place: a write by another program since the read would otherwise be lost.
  how.still_current = [&] {
    struct stat now {
    }, named{};
    changed = ::fstat(fd, &now) != 0 || ::lstat(target.c_str(), &named) != 0 || !same_version(now, read_as) ||
              !same_version(named, read_as);
    return !changed;
  };
  auto stored = fs_ops::write_user_file(target, written, how);
  if (changed) {
    result.attempt = Attempt::Changed;
    return result;
  }
  if (!stored) return failed(stored.error().detail);
  if (hooks.after_write) hooks.after_write(target);
  carry_over_late_appends(fd, read_as.st_size, target);
  outcome.kind = ReplaceOutcome::Kind::Changed;
  outcome.count = count;
  struct stat now {};
  if (::lstat(target.c_str(), &now) == 0) outcome.stamp = file_stamp(now);
  return result;
}

}  // namespace

std::string file_stamp(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

ReplaceOutcome replace_in_one_file(const std::string& path, bool follow_link, const SearchMatcher& matcher,
                                   std::string_view replacement, const FileHooks& hooks, bool write,
                                   std::string_view expected_stamp) {
  // A root that links to a file names the file to change, not the link.
  std::string target = path;
  if (follow_link) {
    auto resolved = platform::resolve_final_symlinks(path);
    if (!resolved) return failed_outcome(resolved.error().detail);
    target = resolved->string();
  }
  struct Closer {
    SearchedFile& r;
    ~Closer() { r.close(); }
  } closer{replace_reader()};
  try {
    // Changed since it was read: read it again and redo it once; a file that keeps changing is left alone.
    for (int round = 0; round < 2; ++round) {
      AttemptResult r = replace_once(target, matcher, replacement, write, hooks, expected_stamp);
      if (r.attempt == Attempt::Done) return r.outcome;
    }
    return failed_outcome(std::string(kChangedWhileReplacing));
  } catch (const std::bad_alloc&) {
    // Nothing of this file was written; the others go on.
    return failed_outcome("out of memory");
  }
}

namespace {

// Checks the listed files against the count the user agreed to, writing nothing: a counted file
// changed or gone, or another file that now holds a match, is named in the answer. The outcomes
// of the files not counted are filled in (none can change); the counted ones are left pending.
std::vector<std::string> changed_since_count(const std::vector<std::string>& files, const std::string& root,
                                             const std::vector<CountedFile>& counted, const SearchMatcher& matcher,
                                             std::string_view replacement, std::vector<ReplaceOutcome>& outcomes,
                                             std::vector<char>& pending) {
  std::unordered_map<std::string_view, std::string_view> stamps;
  for (const auto& c : counted) stamps.emplace(c.path, c.stamp);
  std::vector<char> differs(files.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, files.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const bool follow = files[i] == root;
      auto it = stamps.find(files[i]);
      if (it == stamps.end()) {
        pending[i] = 0;
        outcomes[i] = replace_in_one_file(files[i], follow, matcher, replacement, {}, false);
        differs[i] = outcomes[i].kind == ReplaceOutcome::Kind::Changed;
      } else {
        struct stat st {};
        differs[i] = (follow ? ::stat(files[i].c_str(), &st) : ::lstat(files[i].c_str(), &st)) != 0 ||
                     file_stamp(st) != it->second;
      }
    }
  });
  std::vector<std::string> out;
  std::unordered_set<std::string_view> listed(files.begin(), files.end());
  for (std::size_t i = 0; i < files.size(); ++i)
    if (differs[i]) out.push_back(lossy_utf8(files[i]));
  for (const auto& c : counted)
    if (!listed.contains(c.path)) out.push_back(lossy_utf8(c.path));
  return out;
}

AppResult<ReplaceResult> replace_or_count(const ReplaceInFilesArgs& args, const FileHooks& hooks, bool write) {
  if (!file_exists(args.path)) return AppError::not_found(args.path);
  if (args.replacement.find('\0') != std::string::npos)
    return AppError::keyed(AppError::Kind::InvalidArgument, errors::ReplacementHasNul);
  std::string pattern = build_search_pattern(args.query, args.regex, args.case_sensitive, args.whole_word);
  auto matcher = compile_search_matcher(pattern);
  if (!matcher)
    return AppError::keyed(AppError::Kind::InvalidArgument, Fault(errors::InvalidRegex, {{"reason", matcher.error()}}));

  std::vector<std::string> files;
  for_each_collected_file(args.path, args.search_path, args.excluded_paths, args.file_extension,
                          [&](std::string&& file) {
                            if (hooks.listed) hooks.listed(file);
                            files.push_back(std::move(file));
                          });
  const std::string step = write ? "replace" : "count";
  print_progress("[Search] " + step + " start: pattern='" + pattern + "', replacement=" +
                 debug_quoted(args.replacement) + ", target files=" + std::to_string(files.size()) + "\n");

  const std::string root = search_root(args.path, args.search_path);
  const SearchMatcher& m = **matcher;
  ReplaceResult result;
  // With the counted files named, the replacement changes those and nothing else, and only when
  // everything is still as the user saw it counted.
  std::vector<ReplaceOutcome> outcomes(files.size());
  std::vector<char> pending(files.size(), 1);
  std::unordered_map<std::string_view, std::string_view> expected;
  if (write && args.counted_files) {
    result.changed_since_count =
        changed_since_count(files, root, *args.counted_files, m, args.replacement, outcomes, pending);
    if (!result.changed_since_count.empty()) {
      print_progress("[Search] replace stopped: " + std::to_string(result.changed_since_count.size()) +
                     " files changed since they were counted\n");
      return result;
    }
    for (const auto& c : *args.counted_files) expected.emplace(c.path, c.stamp);
  }

  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, files.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      if (!pending[i]) continue;
      auto it = expected.find(files[i]);
      std::string_view stamp = it == expected.end() ? std::string_view() : it->second;
      outcomes[i] = replace_in_one_file(files[i], files[i] == root, m, args.replacement, hooks, write, stamp);
    }
  });

  std::set<std::string> changed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    ReplaceOutcome& o = outcomes[i];
    if (o.kind == ReplaceOutcome::Kind::Changed) {
      result.replaced_count += o.count;
      changed.insert(files[i]);
      result.files.push_back({lossy_utf8(files[i]), o.count, std::move(o.stamp)});
    } else if (o.kind == ReplaceOutcome::Kind::Failed) {
      result.failed.push_back({lossy_utf8(files[i]), o.error});
    } else if (o.kind == ReplaceOutcome::Kind::Skipped) {
      result.skipped.push_back({lossy_utf8(files[i]), o.reason, o.count});
    }
  }
  result.file_count = changed.size();
  print_progress("[Search] " + step + " done: " + std::to_string(result.replaced_count) + " replacements in " +
                 std::to_string(result.file_count) + " files, " + std::to_string(result.failed.size()) + " failed, " +
                 std::to_string(result.skipped.size()) + " left unchanged\n");
  return result;
}

}  // namespace

AppResult<ReplaceResult> replace_in_files(const ReplaceInFilesArgs& args, const FileHooks& hooks) {
  return replace_or_count(args, hooks, true);
}

AppResult<ReplaceResult> count_replacements(const ReplaceInFilesArgs& args, const FileHooks& hooks) {
  return replace_or_count(args, hooks, false);
}

Json to_json(const ReplaceResult& r) {
  Json failed = Json::array(), skipped = Json::array(), files = Json::array();
  for (const auto& f : r.failed) failed.push_back(Json{{"path", f.path}, {"error", f.error}});
  for (const auto& f : r.skipped)
    skipped.push_back(
        Json{{"path", f.path}, {"reason", f.reason == SkipReason::Binary ? "binary" : "not_text"}, {"count", f.count}});
  for (const auto& f : r.files) files.push_back(Json{{"path", f.path}, {"count", f.count}, {"stamp", f.stamp}});
  return Json{{"replaced_count", r.replaced_count}, {"file_count", r.file_count},
              {"failed", std::move(failed)},        {"skipped", std::move(skipped)},
              {"files", std::move(files)},          {"changed_since_count", r.changed_since_count}};
}

}  // namespace velto
