#include "held_edits.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "core/paths.hpp"
#include "fs_module/file_content.hpp"
#include "fs_module/file_node.hpp"
#include "fs_module/user_file.hpp"
#include "host_records.hpp"
#include "ipc/utf8.hpp"

namespace velto::gtk {
namespace {

constexpr const char* kKeptRecord = "kept_edits.json";

bool high(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool low(char16_t u) { return u >= 0xDC00 && u < 0xE000; }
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

// A file name's most bytes on the file systems we write to.
constexpr std::size_t kMostNameBytes = 255;

// `text` cut to at most `bytes` bytes, at the start of a UTF-8 character.
std::string cut_at_character(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string kept_copy_name(const std::string& stem, const std::string& ext, const std::string& when, int n) {
  std::string middle = " (unsaved " + when + (n > 1 ? " " + std::to_string(n) : "") + ")";
  std::string tail = cut_at_character(ext, kMostNameBytes - middle.size());
  return cut_at_character(stem, kMostNameBytes - middle.size() - tail.size()) + middle + tail;
}

std::string bytes_of(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (high(text[i]) && i + 1 < text.size() && low(text[i + 1]))
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    // A lone surrogate keeps its three bytes: nothing of the text is dropped or replaced.
    append_utf8(out, code);
  }
  return out;
}

namespace {

// "notes (unsaved 2024-05-01 10.20.30).txt" in `folder`, with a number when that is taken; a
// long name gives way at its end, so the copy's name still fits.
std::filesystem::path copy_name(const std::filesystem::path& folder, const std::filesystem::path& file) {
  std::string stem = file.stem().string(), ext = file.extension().string(), when = stamp_text();
  std::error_code ec;
  for (int n = 1;; ++n) {
    auto candidate = folder / kept_copy_name(stem, ext, when, n);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

// Keys the page has not taken, kept for the text: far more than anyone types into a frozen page.
constexpr std::size_t kMostTyped = 100000;

// A code point that joins the one before it into one character on the screen (a combining mark,
// a joiner, a variation selector, a skin tone, a script whose marks combine): the editor deletes
// such a character whole, which the host does not try to match.
bool joins(char32_t c) {
  return (c >= 0x300 && c < 0x370) || (c >= 0x483 && c < 0x490) || (c >= 0x591 && c < 0x5C8) ||
         (c >= 0x610 && c < 0x61B) || (c >= 0x64B && c < 0x670) || (c >= 0x900 && c < 0x1000) ||
         (c >= 0x1100 && c < 0x1200) || (c >= 0x1AB0 && c < 0x1B00) || (c >= 0x1DC0 && c < 0x1E00) || c == 0x200C ||
         c == 0x200D || (c >= 0x20D0 && c < 0x2100) || (c >= 0x3099 && c < 0x309B) || (c >= 0xFE00 && c < 0xFE10) ||
         (c >= 0xFE20 && c < 0xFE30) || (c >= 0x1F1E6 && c < 0x1F200) || (c >= 0x1F3FB && c < 0x1F400) ||
         (c >= 0xE0000 && c < 0xE1000);
}

// The code point that ends at `pos`, and its length in units (0 at the start).
std::pair<char32_t, std::size_t> point_before(const std::u16string& text, std::size_t pos) {
  if (pos == 0) return {0, 0};
  char16_t last = text[pos - 1];
  if (low(last) && pos >= 2 && high(text[pos - 2]))
    return {0x10000 + ((char32_t(text[pos - 2]) - 0xD800) << 10) + (last - 0xDC00), 2};
  return {last, 1};
}

std::pair<char32_t, std::size_t> point_at(const std::u16string& text, std::size_t pos) {
  if (pos >= text.size()) return {0, 0};
  char16_t first = text[pos];
  if (high(first) && pos + 1 < text.size() && low(text[pos + 1]))
    return {0x10000 + ((char32_t(first) - 0xD800) << 10) + (text[pos + 1] - 0xDC00), 2};
  return {first, 1};
}

bool line_break(char16_t u) { return u == '\n' || u == '\r'; }

// The file's line break, as the page's editor writes it: the first one decides.
std::u16string line_break_of(const std::u16string& text) {
  auto at = text.find_first_of(u"\r\n");
  if (at == std::u16string::npos || text[at] == '\n') return u"\n";
  return at + 1 < text.size() && text[at + 1] == '\n' ? u"\r\n" : u"\r";
}

// A held text and its caret, changed key by key as the page's editor would.
class KeyApplier {
 public:
  KeyApplier(std::u16string& text, const HeldCaret& caret, const std::vector<std::regex>& reindent)
      : text_(text), caret_(caret), reindent_(reindent), at_(caret.from), eol_(line_break_of(text)) {}

  std::size_t at() const { return at_; }

  // False when the key's effect is not certain; the text is then as it was.
  bool apply(const TypedKey& key) {
    if (key.kind == TypedKey::Kind::None) return true;
    if (key.kind == TypedKey::Kind::Other || !caret_.plain || selection_) return false;
    switch (key.kind) {
      case TypedKey::Kind::Text: {
        std::u16string prefix = text_.substr(line_start(), at_ - line_start()) + key.text;
        // Typing that completes one of these re-indents the line by the language's rules.
        if (auto line = utf8_of(prefix); !line || reindents(*line)) return false;
        insert(key.text);
        return true;
      }
      case TypedKey::Kind::Enter: {
        std::size_t start = line_start(), lead = start;
        while (lead < at_ && (text_[lead] == ' ' || text_[lead] == '\t')) ++lead;
        std::u16string indent = text_.substr(start, lead - start);
        // Blanks after the caret go; a line blank up to the caret moves down whole.
        std::size_t end = at_;
        while (end < text_.size() && (text_[end] == ' ' || text_[end] == '\t')) ++end;
        text_.erase(at_, end - at_);
        if (lead == at_ && at_ > start) {
          text_.insert(start, eol_);
          at_ += eol_.size();
        } else {
          insert(eol_ + indent);
        }
        return true;
      }
      case TypedKey::Kind::Tab: {
        std::size_t start = line_start();
        text_.insert(start, caret_.indent);
        at_ += caret_.indent.size();
        return true;
      }
      case TypedKey::Kind::Backspace:
        return backspace();
      case TypedKey::Kind::Delete:
        return remove_forward();
      default:
        return false;
    }
  }

  // A selection the caret report had: no key but a modifier is applied to it.
  void set_selection(bool selection) { selection_ = selection; }

 private:
  std::size_t text_start() const { return !text_.empty() && text_[0] == 0xFEFF ? 1 : 0; }

  std::size_t line_start() const {
    std::size_t pos = at_;
    while (pos > text_start() && !line_break(text_[pos - 1])) --pos;
    return pos;
  }

  bool reindents(const std::string& line) const {
    for (const auto& pattern : reindent_)
      if (std::regex_search(line, pattern)) return true;
    return false;
  }

  void insert(const std::u16string& what) {
    text_.insert(at_, what);
    at_ += what.size();
  }

  bool backspace() {
    std::size_t start = line_start();
    if (at_ == start) {
      if (at_ <= text_start()) return true;
      std::size_t n = at_ >= 2 && text_[at_ - 2] == '\r' && text_[at_ - 1] == '\n' ? 2 : 1;
      text_.erase(at_ - n, n);
      at_ -= n;
      return true;
    }
    std::u16string before = text_.substr(start, at_ - start);
    if (at_ - start < 200 && before.find_first_not_of(u" \t") == std::u16string::npos) {
      // In the indentation: back to the previous step of the indent unit.
      if (before.back() == '\t') {
        text_.erase(--at_, 1);
        return true;
      }
      std::size_t column = 0;
      for (char16_t c : before) column = c == '\t' ? column + caret_.tab_size - column % caret_.tab_size : column + 1;
      std::size_t unit = caret_.unit ? caret_.unit : 1, drop = column % unit ? column % unit : unit;
      std::size_t n = 0;
      while (n < drop && n < before.size() && before[before.size() - 1 - n] == ' ') ++n;
      text_.erase(at_ - n, n);
      at_ -= n;
      return true;
    }
    auto [point, units] = point_before(text_, at_);
    auto [earlier, earlier_units] = point_before(text_, at_ - units);
    if (joins(point) || earlier == 0x200D || (point >= 0x1F000 && joins(earlier)) || (units == 1 && low(point)))
      return false;
    (void)earlier_units;
    text_.erase(at_ - units, units);
    at_ -= units;
    return true;
  }

  bool remove_forward() {
    if (at_ >= text_.size()) return true;
    if (line_break(text_[at_])) {
      std::size_t n = text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n' ? 2 : 1;
      text_.erase(at_, n);
      return true;
    }
    auto [point, units] = point_at(text_, at_);
    auto [next, next_units] = point_at(text_, at_ + units);
    (void)next_units;
    if (joins(point) || joins(next) || (units == 1 && high(point))) return false;
    text_.erase(at_, units);
    return true;
  }

  std::u16string& text_;
  const HeldCaret& caret_;
  const std::vector<std::regex>& reindent_;
  std::size_t at_;
  std::u16string eol_;
  bool selection_ = false;
};

std::string joined_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : " ") + name;
  return out;
}

}  // namespace

std::optional<std::filesystem::path> spare_unsaved_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return std::nullopt;
  return std::filesystem::path(runtime) / "velto-unsaved";
}

HeldEdits::HeldEdits(std::optional<std::filesystem::path> record_folder,
                     std::optional<std::filesystem::path> spare_folder)
    : record_folder_(std::move(record_folder)), spare_folder_(std::move(spare_folder)) {
  if (!record_folder_) return;
  Json entries = read_record_list(*record_folder_ / kKeptRecord);
  if (spare_folder_)
    for (const Json& entry : read_record_list(*spare_folder_ / kKeptRecord)) entries.push_back(entry);
  for (const Json& entry : entries) {
    if (!entry.is_object() || !entry.value("path", Json()).is_string() || !entry.value("copy", Json()).is_string())
      continue;
    kept_before_.push_back({entry["path"].get<std::string>(), entry["copy"].get<std::string>()});
    if (kept_before_.back().copy.empty())
      spdlog::error("at the last end the unsaved text of {} could be kept nowhere and was lost",
                    kept_before_.back().path);
    else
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
  touched();
  return {};
}

void HeldEdits::apply(const HeldReport& report) {
  std::uint64_t& seen = seen_[report.path];
  if (report.seq && *report.seq <= seen) return;
  unreported_.erase(report.path);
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
  unreported_.clear();
  for (const auto& [path, edit] : edits_) unreported_.insert(path);
  return Json{{"edits", std::move(edits)}, {"seq", newest_}};
}

Json HeldEdits::kept_at_last_end() {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const auto& kept : kept_before_) list.push_back(Json{{"path", kept.path}, {"copy", kept.copy}});
  if (!kept_before_.empty() && record_folder_) {
    std::error_code ec;
    std::filesystem::remove(*record_folder_ / kKeptRecord, ec);
    if (spare_folder_) std::filesystem::remove(*spare_folder_ / kKeptRecord, ec);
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
  // What the page reported since it loaded it saved, or the user let go. What it was handed back
  // and never reported it may not have restored yet (a close right after a reload): that is
  // written at the end as the page's own quit would have.
  std::erase_if(edits_, [&](const auto& entry) { return !unreported_.contains(entry.first); });
  waiting_.clear();
  typed_.clear();
  if (edits_.empty()) written_ = true;
  touched();
}

std::string HeldEdits::hold_caret(const Json& caret) {
  if (!caret.is_object()) return "the caret is not a record";
  auto count = [&](const char* key, std::size_t fallback) -> std::optional<std::size_t> {
    const Json* value = member(caret, key);
    if (!value) return fallback;
    if (!value->is_number_unsigned()) return std::nullopt;
    return value->get<std::size_t>();
  };
  auto keys = count_of(member(caret, "keys"));
  if (!keys) return "the caret's key count is not a count";
  HeldCaret out;
  out.keys = *keys;
  if (const Json* path = member(caret, "path"); path && !path->is_null()) {
    if (!path->is_string() || path->get_ref<const std::string&>().empty() ||
        path->get_ref<const std::string&>().front() != '/')
      return "the caret's path is not an absolute path";
    out.path = path->get<std::string>();
    auto from = count("from", 0), to = count("to", 0), unit = count("unit", 2), tab = count("tabSize", 4);
    if (!from || !to || !unit || !tab || *from > *to) return "the caret's place is not a range";
    out.from = *from;
    out.to = *to;
    out.unit = *unit;
    out.tab_size = *tab ? *tab : 4;
    if (const Json* indent = member(caret, "indent")) {
      auto text = indent->is_string() ? utf16_of(indent->get_ref<const std::string&>()) : std::nullopt;
      if (!text) return "the caret's indent unit is not text";
      out.indent = std::move(*text);
    } else {
      out.indent = std::u16string(out.unit, u' ');
    }
    if (const Json* plain = member(caret, "plain")) {
      if (!plain->is_boolean()) return "the caret's plain flag is not a boolean";
      out.plain = plain->get<bool>();
    }
    if (const Json* stamp = member(caret, "stamp")) {
      out.has_stamp = true;
      if (!read_stamp(*stamp, out.stamp)) return "the caret's stamp is not a record";
    }
    if (const Json* list = member(caret, "reindent")) {
      if (!list->is_array()) return "the caret's re-indent patterns are not a list";
      for (const Json& pattern : *list) {
        if (!pattern.is_string()) return "the caret's re-indent patterns are not a list";
        out.reindent.push_back(pattern.get<std::string>());
      }
    }
  }
  std::lock_guard lock(mutex_);
  // The page sends the same patterns with every key, on the loop that also hands the window's
  // keys on: they are built only when they change.
  if (!reindent_built_ || out.reindent != reindent_sources_) {
    std::vector<std::regex> patterns;
    for (const auto& source : out.reindent) {
      try {
        patterns.emplace_back(source, std::regex::ECMAScript);
      } catch (const std::regex_error&) {
        // A pattern the host cannot read: any typing may re-indent, none is applied.
        patterns.emplace_back(".?");
      }
    }
    reindent_ = std::move(patterns);
    reindent_sources_ = out.reindent;
    reindent_built_ = true;
    ++reindent_builds_;
  }
  caret_ordinal_ =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(out.keys) + key_shift_));
  while (!typed_.empty() && typed_.front().ordinal <= caret_ordinal_) typed_.pop_front();
  caret_ = std::move(out);
  touched();
  return {};
}

void HeldEdits::key_typed(std::uint64_t ordinal, TypedKey key) {
  std::lock_guard lock(mutex_);
  if (written_ || ordinal <= caret_ordinal_) return;
  if (typed_.size() >= kMostTyped) {
    spdlog::error("the page took none of {} keys; later ones are not kept", typed_.size());
    return;
  }
  typed_.push_back({ordinal, std::move(key)});
  touched();
}

void HeldEdits::set_key_shift(std::int64_t shift) {
  std::lock_guard lock(mutex_);
  key_shift_ = shift;
  touched();
}

void HeldEdits::take_typed_keys() {
  std::lock_guard lock(mutex_);
  apply_typed_keys();
  // The next page counts from zero, and has no caret until it says so.
  caret_.reset();
  caret_ordinal_ = 0;
  key_shift_ = 0;
  touched();
}

void HeldEdits::touched() {
  ++version_;
  changed_.notify_all();
}

void HeldEdits::apply_typed_keys(bool say) {
  while (!typed_.empty() && typed_.front().ordinal <= caret_ordinal_) typed_.pop_front();
  if (typed_.empty()) return;
  auto keys = std::move(typed_);
  typed_.clear();
  caret_ordinal_ = keys.back().ordinal;
  // Typed where no code editor had the focus (the tree, a terminal, a dialog): no text of ours.
  if (!caret_ || caret_->path.empty()) return;
  const std::string& path = caret_->path;
  auto held = edits_.find(path);
  std::vector<std::string> left;
  std::size_t applied = 0;
  // A tab with nothing unsaved yet: its text is the file's, as long as the file is as the page
  // read it.
  bool changes = std::any_of(keys.begin(), keys.end(), [](const Pending& p) {
    return p.key.kind != TypedKey::Kind::None && p.key.kind != TypedKey::Kind::Other;
  });
  if (held == edits_.end() && changes && caret_->has_stamp && caret_->stamp && disk_stamp(path) == caret_->stamp) {
    auto file = fs_ops::read_text_file(path, std::nullopt);
    auto text = file ? utf16_of(file->content) : std::nullopt;
    if (text) held = edits_.emplace(path, HeldEdit{std::move(*text), caret_->stamp, seen_[path]}).first;
  }
  if (held == edits_.end() || caret_->to > held->second.text.size()) {
    for (const auto& pending : keys)
      if (pending.key.kind != TypedKey::Kind::None) left.push_back(pending.key.name);
    if (left.empty()) return;
    if (say)
      spdlog::error("{} key(s) typed into {} reached no text the host holds: {}", left.size(), path,
                    joined_names(left));
    key_notes_[path] += "; keys typed that no text held took: " + joined_names(left);
    return;
  }
  KeyApplier applier(held->second.text, *caret_, reindent_);
  applier.set_selection(caret_->from != caret_->to);
  for (const auto& pending : keys) {
    if (left.empty() && applier.apply(pending.key)) {
      if (pending.key.kind != TypedKey::Kind::None) ++applied;
      continue;
    }
    // After a key whose effect is not certain, none is.
    if (pending.key.kind != TypedKey::Kind::None || !left.empty()) left.push_back(pending.key.name);
  }
  caret_->from = caret_->to = applier.at();
  std::string note;
  if (applied) note += "; " + std::to_string(applied) + " key(s) the page had not taken were added";
  if (!left.empty()) note += "; not applied, as their effect is not certain: " + joined_names(left);
  if (say) spdlog::warn("the page had not taken {} key(s) typed into {}{}", applied + left.size(), path, note);
  key_notes_[path] += note;
}

std::map<std::string, HeldEdits::Planned> HeldEdits::planned_writes() {
  // The keys go into copies: what the host holds stays as it is until the end.
  auto edits = edits_;
  auto typed = typed_;
  auto caret = caret_;
  auto ordinal = caret_ordinal_;
  auto notes = key_notes_;
  apply_typed_keys(false);
  std::map<std::string, Planned> planned;
  for (const auto& [path, edit] : edits_) {
    auto text = utf8_of(edit.text);
    if (text && disk_stamp(path) == edit.stamp) planned.emplace(path, Planned{std::move(*text), edit.stamp});
  }
  edits_ = std::move(edits);
  typed_ = std::move(typed);
  caret_ = std::move(caret);
  caret_ordinal_ = ordinal;
  key_notes_ = std::move(notes);
  return planned;
}

void HeldEdits::prepare_writes() {
  std::unique_lock lock(mutex_);
  std::optional<std::uint64_t> looked;
  while (!written_) {
    if (looked == version_) {
      changed_.wait(lock);
      continue;
    }
    looked = version_;
    auto planned = planned_writes();
    std::erase_if(prepared_, [&](const auto& entry) {
      auto plan = planned.find(entry.first);
      return plan == planned.end() || plan->second.bytes != entry.second.bytes ||
             plan->second.stamp != entry.second.stamp;
    });
    std::erase_if(planned, [&](const auto& entry) { return prepared_.contains(entry.first); });
    if (planned.empty()) continue;
    // The slow part, off the lock: the page's reports go on meanwhile.
    preparing_ = true;
    lock.unlock();
    std::map<std::string, Prepared> ready;
    for (auto& [path, plan] : planned) {
      auto write = fs_ops::prepare_user_file(path, plan.bytes);
      if (!write) {
        spdlog::warn("could not put the unsaved text of {} on disk ahead of the end: {}", path,
                     write.error().display());
        continue;
      }
      ready.emplace(path, Prepared{std::move(plan.bytes), plan.stamp, std::move(write).value()});
    }
    lock.lock();
    preparing_ = false;
    // Settled meanwhile (the page saved them itself): they go.
    if (!written_) {
      for (auto& [path, one] : ready) {
        spdlog::info("the unsaved text of {} is on disk beside it, ready to take its place", path);
        prepared_.insert_or_assign(path, std::move(one));
      }
    }
    changed_.notify_all();
  }
}

void HeldEdits::write_all() {
  std::unique_lock lock(mutex_);
  // A text being put on disk beside its file is waited for: that is most of its write.
  changed_.wait(lock, [&] { return !preparing_; });
  if (written_) {
    prepared_.clear();
    return;
  }
  apply_typed_keys();
  written_ = true;
  changed_.notify_all();
  Json record = Json::array();
  for (const auto& kept : kept_before_) record.push_back(Json{{"path", kept.path}, {"copy", kept.copy}});
  std::size_t before = record.size();
  for (const auto& [path, edit] : edits_) {
    auto text = utf8_of(edit.text);
    bool whole = text.has_value();
    // Not text (a change split a surrogate pair): not over the file, but kept, every unit of it.
    if (!whole) text = bytes_of(edit.text);
    if (!whole) {
      spdlog::error("the unsaved text of {} is not valid text; keeping its bytes in the unsaved folder", path);
    } else if (disk_stamp(path) == edit.stamp) {
      // Asked again just before the new text takes the file's place: a program that writes the
      // file meanwhile keeps what it wrote, and the text goes beside it.
      fs_ops::UserFileWrite how;
      how.still_current = [&] { return disk_stamp(path) == edit.stamp; };
      // Put on disk ahead, and still the text to write: it only moves into place.
      auto ready = prepared_.find(path);
      auto written = ready != prepared_.end() && ready->second.bytes == *text && ready->second.stamp == edit.stamp
                         ? fs_ops::commit_user_file(ready->second.write, path, how)
                         : fs_ops::write_user_file(path, *text, how);
      if (written) {
        spdlog::info("wrote the unsaved text of {} for the page, which did not close the window itself{}", path,
                     key_notes_[path]);
        continue;
      }
      spdlog::error("could not write the unsaved text of {}: {}", path, written.error().display());
    } else if (auto now = fs_ops::read_bounded(path, text->size() + 1); now && now->bytes == *text) {
      continue;  // saved by the page meanwhile, which had no time to say so
    }
    // Changed elsewhere since (a quit would have asked), or not writable: the text goes beside it,
    // or where its folder cannot take it (full, read-only, gone), to the data folder.
    std::filesystem::path file(path);
    std::vector<std::filesystem::path> folders;
    if (whole) folders.push_back(file.parent_path());
    if (record_folder_) folders.push_back(*record_folder_ / "unsaved");
    if (spare_folder_) folders.push_back(*spare_folder_);
    std::string kept;
    for (const auto& folder : folders) {
      if (spare_folder_ && folder == *spare_folder_ && !create_private_folder(folder)) continue;
      auto copy = copy_name(folder, file);
      fs_ops::UserFileWrite how;
      how.create_parents = folder != file.parent_path();
      auto written = fs_ops::write_user_file(copy.string(), *text, how);
      if (written) {
        kept = copy.string();
        break;
      }
      spdlog::warn("could not keep the unsaved text of {} as {}: {}", path, copy.string(), written.error().display());
    }
    if (kept.empty()) {
      spdlog::error("could not keep the unsaved text of {} anywhere: it is lost{}", path, key_notes_[path]);
      record.push_back(Json{{"path", path}, {"copy", ""}});
      continue;
    }
    spdlog::warn(
        "kept the unsaved text of {} as {}: {}{}", path, kept,
        whole ? "the file changed since the page last read it, or could not be written" : "it is not valid text",
        key_notes_[path]);
    record.push_back(Json{{"path", path}, {"copy", kept}});
  }
  // The list goes where the next start looks: the record folder, else (full too) the spare one.
  if (record.size() > before && record_folder_ && !write_record_list(*record_folder_ / kKeptRecord, record)) {
    if (!spare_folder_ || !write_record_list(*spare_folder_ / kKeptRecord, record))
      spdlog::error("could not record for the next start where the unsaved texts went");
  }
  prepared_.clear();
  spdlog::default_logger()->flush();
}

}  // namespace velto::gtk
