#include "log_module/log_store.hpp"

#include <glib.h>

#include <chrono>

namespace velto {
namespace {

// Full Unicode lower-casing, not only A to Z.
std::string lower(const std::string& s) {
  gchar* down = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
  std::string out = down ? down : s;
  g_free(down);
  return out;
}

}  // namespace

Json serialize_log_entry(const LogEntry& e) {
  return Json{
      {"id", e.id}, {"timestamp", e.timestamp}, {"level", e.level}, {"source", e.source}, {"message", e.message}};
}

Json log_entries_to_value(const std::vector<LogEntry>& entries) {
  // The value form keeps its members sorted by name.
  Json out = Json::array();
  for (const auto& e : entries)
    out.push_back(Json{
        {"id", e.id}, {"level", e.level}, {"message", e.message}, {"source", e.source}, {"timestamp", e.timestamp}});
  return out;
}

LogManager::LogManager(std::size_t limit) : ring_(limit == 0 ? 1 : limit) {}

LogEntry LogManager::add_log_entry(std::string level, std::string source, std::string message) {
  LogEntry entry;
  entry.id = next_id_++;
  entry.timestamp =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  entry.level = std::move(level);
  entry.source = std::move(source);
  entry.message = std::move(message);
  if (count_ < ring_.size()) {
    ring_[(head_ + count_) % ring_.size()] = entry;
    ++count_;
  } else {
    ring_[head_] = entry;  // overwrite the oldest
    head_ = (head_ + 1) % ring_.size();
  }
  return entry;
}

std::vector<LogEntry> LogManager::filter_log_entries(const std::optional<std::string>& level,
                                                     const std::optional<std::string>& source,
                                                     std::size_t limit) const {
  std::vector<LogEntry> out;
  if (limit == 0) return out;
  std::optional<std::string> want_level = level ? std::optional(lower(*level)) : std::nullopt;
  std::optional<std::string> want_source = source ? std::optional(lower(*source)) : std::nullopt;
  for (std::size_t i = count_; i-- > 0;) {
    const LogEntry& e = at(i);
    if (want_level && lower(e.level) != *want_level) continue;
    if (want_source && lower(e.source).find(*want_source) == std::string::npos) continue;
    out.push_back(e);
    if (out.size() >= limit) break;
  }
  return out;
}

void LogManager::clear() {
  head_ = 0;
  count_ = 0;
}

std::vector<LogEntry> LogManager::entries_after(std::uint64_t after) const {
  std::vector<LogEntry> out;
  for (std::size_t i = 0; i < count_; ++i)
    if (at(i).id > after) out.push_back(at(i));
  return out;
}

std::optional<std::uint64_t> LogManager::newest_id() const {
  if (count_ == 0) return std::nullopt;
  return at(count_ - 1).id;
}

}  // namespace velto
