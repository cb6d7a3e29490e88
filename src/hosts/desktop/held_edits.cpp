#include "held_edits.hpp"

#include <spdlog/spdlog.h>

#include <ctime>

#include "fs_module/file_content.hpp"
#include "fs_module/file_node.hpp"
#include "host_records.hpp"

namespace velto::gtk {
namespace {

constexpr const char* kKeptRecord = "kept_edits.json";
// Changes that wait for a text still being read: far more than a typist makes meanwhile.
constexpr std::size_t kMostWaiting = 10000;

// The stamp as the page's tab records it ({modified, nsec, size}); null is "no file".
bool read_stamp(const Json& value, std::optional<FileStamp>& stamp) {
  if (value.is_null()) {
    stamp.reset();
    return true;
  }
  if (!value.is_object()) return false;
  auto number = [&](const char* key) -> const Json* {
    auto it = value.find(key);
    return it != value.end() && it->is_number_unsigned() ? &*it : nullptr;
  };
  const Json *modified = number("modified"), *nsec = number("nsec"), *size = number("size");
  // A stamp the page could not take whole never matches a file.
  if (!modified || !size) {
    stamp = FileStamp{~0ULL, 0, ~0ULL};
    return true;
  }
  stamp = FileStamp{modified->get<std::uint64_t>(), nsec ? nsec->get<std::uint32_t>() : 0, size->get<std::uint64_t>()};
  return true;
}

Json stamp_json(const std::optional<FileStamp>& stamp) {
  if (!stamp) return nullptr;
  return Json{{"modified", stamp->modified}, {"nsec", stamp->nsec}, {"size", stamp->size}};
}

std::optional<FileStamp> disk_stamp(const std::string& path) {
  auto node = fs_ops::build_file_node(path);
  if (!node || node->is_dir) return std::nullopt;
  return FileStamp{node->modified.value_or(0), node->modified_nsec, node->size.value_or(0)};
}

const Json* member(const Json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> count_of(const Json* value) {
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

bool read_changes(const Json& list, std::vector<TextChange>& out) {
  if (!list.is_array()) return false;
  for (const Json& change : list) {
    if (!change.is_array() || change.size() != 3 || !change[0].is_number_unsigned() ||
        !change[1].is_number_unsigned() || !change[2].is_string())
      return false;
    auto insert = utf16_of(change[2].get_ref<const std::string&>());
    if (!insert) return false;
    out.push_back({change[0].get<std::size_t>(), change[1].get<std::size_t>(), std::move(*insert)});
  }
  return true;
}

// One entry of a report, or why it is none.
std::string read_report(const Json& edit, HeldReport& out) {
  if (!edit.is_object()) return "an edit is not a record";
  const Json* path = member(edit, "path");
  if (!path || !path->is_string() || path->get_ref<const std::string&>().empty() ||
      path->get_ref<const std::string&>().front() != '/')
    return "an edit's path is not an absolute path";
  out.path = path->get<std::string>();
  if (const Json* seq = member(edit, "seq")) {
    out.seq = count_of(seq);
    if (!out.seq) return "an edit's number is not a count";
  }
  if (const Json* stamp = member(edit, "stamp")) {
    out.has_stamp = true;
    if (!read_stamp(*stamp, out.stamp)) return "an edit's stamp is not a record";
  }
  if (const Json* changes = member(edit, "changes")) {
    out.kind = HeldReport::Kind::Changes;
    auto base = count_of(member(edit, "base")), length = count_of(member(edit, "length"));
    if (!out.seq || !base || !length || *base >= *out.seq) return "an edit's changes name no text they apply to";
    out.base = *base;
    out.length = static_cast<std::size_t>(*length);
    if (!read_changes(*changes, out.changes)) return "an edit's changes are not [from, removed, text] lists";
    return {};
  }
  const Json* content = member(edit, "content");
  if (!content || !(content->is_string() || content->is_null())) return "an edit's content is neither text nor null";
  if (content->is_null()) {
    out.kind = HeldReport::Kind::Clean;
    return {};
  }
  auto text = utf16_of(content->get_ref<const std::string&>());
  if (!text) return "an edit's content is not text";
  out.text = std::move(*text);
  return {};
}

std::string stamp_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local);
  return text;
}

// "notes (unsaved 2024-05-01 10.20.30).txt" in `folder`, with a number when that is taken.
std::filesystem::path copy_name(const std::filesystem::path& folder, const std::filesystem::path& file) {
  std::string stem = file.stem().string(), ext = file.extension().string(), when = stamp_text();
  std::error_code ec;
  for (int n = 1;; ++n) {
    std::string name = stem + " (unsaved " + when + (n > 1 ? " " + std::to_string(n) : "") + ")" + ext;
    auto candidate = folder / name;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace

HeldEdits::HeldEdits(std::optional<std::filesystem::path> record_folder) : record_folder_(std::move(record_folder)) {
  if (!record_folder_) return;
  for (const Json& entry : read_record_list(*record_folder_ / kKeptRecord)) {
    if (!entry.is_object() || !entry.value("path", Json()).is_string() || !entry.value("copy", Json()).is_string())
      continue;
    kept_before_.push_back({entry["path"].get<std::string>(), entry["copy"].get<std::string>()});
    spdlog::warn("at the last end the unsaved text of {} could not go over it and was kept as {}",
                 kept_before_.back().path, kept_before_.back().copy);
  }
}

std::string HeldEdits::hold(const Json& edits) {
  if (!edits.is_array()) return "expected a list";
  std::vector<HeldReport> reports;
  for (const Json& edit : edits) {
    HeldReport report;
    if (std::string refusal = read_report(edit, report); !refusal.empty()) return refusal;
    reports.push_back(std::move(report));
  }
  std::lock_guard lock(mutex_);
  // Checked whole before any is taken: a bad report changes nothing. Changes are checked against
  // the length their text has then, which the reports before them in the list may have changed.
  struct Length {
    std::uint64_t seq;
    std::optional<std::size_t> units;  // none: no text held
  };
  std::map<std::string, Length> lengths;
  auto length_of = [&](const std::string& path) {
    if (auto it = lengths.find(path); it != lengths.end()) return it->second;
    auto held = edits_.find(path);
    auto seen = seen_.find(path);
    Length now{seen == seen_.end() ? 0 : seen->second, std::nullopt};
    if (held != edits_.end()) now = {held->second.seq, held->second.text.size()};
    return now;
  };
  for (const auto& report : reports) {
    Length now = length_of(report.path);
    if (report.seq && *report.seq <= now.seq) continue;  // stale: applied below as nothing
    std::uint64_t seq = report.seq.value_or(now.seq);
    if (report.kind == HeldReport::Kind::Text) {
      lengths[report.path] = {seq, report.text.size()};
    } else if (report.kind == HeldReport::Kind::Clean) {
      lengths[report.path] = {seq, std::nullopt};
    } else if (now.units && report.base == now.seq) {
      auto after = length_after(*now.units, report.changes);
      if (!after || *after != report.length) return "an edit's changes do not fit its text";
      lengths[report.path] = {seq, *after};
    }
  }
  for (const auto& report : reports) apply(report);
  return {};
}

void HeldEdits::apply(const HeldReport& report) {
  std::uint64_t& seen = seen_[report.path];
  if (report.seq && *report.seq <= seen) return;
  if (report.seq) {
    newest_ = std::max(newest_, *report.seq);
    if (report.kind != HeldReport::Kind::Changes) seen = *report.seq;
  }
  switch (report.kind) {
    case HeldReport::Kind::Clean:
      edits_.erase(report.path);
      waiting_.erase(report.path);
      return;
    case HeldReport::Kind::Text:
      edits_[report.path] = HeldEdit{report.text, report.has_stamp ? report.stamp : std::nullopt, seen};
      break;
    case HeldReport::Kind::Changes: {
      auto held = edits_.find(report.path);
      if (held == edits_.end() || held->second.seq != report.base) {
        // Its text is still being read (a large report goes through a worker): it waits.
        auto& waiting = waiting_[report.path];
        if (waiting.size() < kMostWaiting) waiting.push_back(report);
        return;
      }
      apply_changes(held->second.text, report.changes);
      held->second.seq = seen = *report.seq;
      if (report.has_stamp) held->second.stamp = report.stamp;
      break;
    }
  }
  take_waiting(report.path);
}

// Changes that waited for the text they apply to.
void HeldEdits::take_waiting(const std::string& path) {
  auto waiting = waiting_.find(path);
  auto held = edits_.find(path);
  if (waiting == waiting_.end() || held == edits_.end()) return;
  auto& list = waiting->second;
  for (bool took = true; took && !list.empty();) {
    took = false;
    std::erase_if(list, [&](const HeldReport& r) { return *r.seq <= held->second.seq; });
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->base != held->second.seq) continue;
      auto after = length_after(held->second.text.size(), it->changes);
      if (!after || *after != it->length) {
        spdlog::error("the page's changes to {} do not fit the text held for it", path);
        list.clear();
        break;
      }
      apply_changes(held->second.text, it->changes);
      held->second.seq = seen_[path] = *it->seq;
      if (it->has_stamp) held->second.stamp = it->stamp;
      list.erase(it);
      took = true;
      break;
    }
  }
  if (list.empty()) waiting_.erase(waiting);
}

Json HeldEdits::hand_back() {
  std::lock_guard lock(mutex_);
  Json edits = Json::array();
  for (const auto& [path, edit] : edits_) {
    auto text = utf8_of(edit.text);
    if (!text) continue;
    edits.push_back(Json{{"path", path}, {"content", std::move(*text)}, {"stamp", stamp_json(edit.stamp)}});
  }
  return Json{{"edits", std::move(edits)}, {"seq", newest_}};
}

Json HeldEdits::kept_at_last_end() {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const auto& kept : kept_before_) list.push_back(Json{{"path", kept.path}, {"copy", kept.copy}});
  if (!kept_before_.empty() && record_folder_) {
    std::error_code ec;
    std::filesystem::remove(*record_folder_ / kKeptRecord, ec);
  }
  kept_before_.clear();
  return list;
}

std::size_t HeldEdits::size() const {
  std::lock_guard lock(mutex_);
  return edits_.size();
}

std::optional<std::string> HeldEdits::text_of(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = edits_.find(path);
  if (it == edits_.end()) return std::nullopt;
  return utf8_of(it->second.text);
}

void HeldEdits::settle() {
  std::lock_guard lock(mutex_);
  edits_.clear();
  waiting_.clear();
  written_ = true;
}

void HeldEdits::write_all() {
  std::lock_guard lock(mutex_);
  if (written_) return;
  written_ = true;
  Json record = Json::array();
  for (const auto& kept : kept_before_) record.push_back(Json{{"path", kept.path}, {"copy", kept.copy}});
  std::size_t before = record.size();
  for (const auto& [path, edit] : edits_) {
    auto text = utf8_of(edit.text);
    if (!text) {
      spdlog::error("the unsaved text of {} is not text and was not written", path);
      continue;
    }
    if (disk_stamp(path) == edit.stamp) {
      auto written = fs_ops::write_text_file(path, *text, false);
      if (written) {
        spdlog::info("wrote the unsaved text of {} for the page, which did not close the window itself", path);
        continue;
      }
      spdlog::error("could not write the unsaved text of {}: {}", path, written.error().display());
    } else if (auto now = fs_ops::read_bounded(path, text->size() + 1); now && now->bytes == *text) {
      continue;  // saved by the page meanwhile, which had no time to say so
    }
    // Changed elsewhere since (a quit would have asked), or not writable: the text goes beside it.
    std::filesystem::path file(path);
    std::vector<std::filesystem::path> folders{file.parent_path()};
    if (record_folder_) folders.push_back(*record_folder_ / "unsaved");
    std::string kept;
    for (const auto& folder : folders) {
      auto copy = copy_name(folder, file);
      if (fs_ops::write_text_file(copy.string(), *text, folder != file.parent_path())) {
        kept = copy.string();
        break;
      }
    }
    if (kept.empty()) {
      spdlog::error("could not keep the unsaved text of {} anywhere", path);
      continue;
    }
    spdlog::warn("kept the unsaved text of {} as {}: the file changed since the page last read it", path, kept);
    record.push_back(Json{{"path", path}, {"copy", kept}});
  }
  if (record.size() > before && record_folder_) write_record_list(*record_folder_ / kKeptRecord, record);
  spdlog::default_logger()->flush();
}

}  // namespace velto::gtk
