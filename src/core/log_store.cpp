#include "core/log_store.hpp"

#include <glib.h>
#include <malloc.h>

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

std::string cut_message(std::string message) {
  if (message.size() <= kMaxLogMessageBytes) return message;
  std::size_t cut = kMaxLogMessageBytes;
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  // A new string: the cut one would keep the whole buffer.
  return message.substr(0, cut) + "… [cut: " + std::to_string(message.size()) + " bytes in all]";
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

LogManager::LogManager(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

LogEntry LogManager::add_log_entry(std::string level, std::string source, std::string message) {
  LogEntry entry;
  entry.id = next_id_++;
  entry.timestamp =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  entry.level = std::move(level);
  entry.source = std::move(source);
  entry.message = cut_message(std::move(message));
  entries_.push_back(entry);
  if (entries_.size() > limit_) entries_.pop_front();
  return entry;
}

std::vector<LogEntry> LogManager::filter_log_entries(const std::optional<std::string>& level,
                                                     const std::optional<std::string>& source,
                                                     std::size_t limit) const {
  std::vector<LogEntry> out;
  if (limit == 0) return out;
  std::optional<std::string> want_level = level ? std::optional(lower(*level)) : std::nullopt;
  std::optional<std::string> want_source = source ? std::optional(lower(*source)) : std::nullopt;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    const LogEntry& e = *it;
    if (want_level && lower(e.level) != *want_level) continue;
    if (want_source && lower(e.source).find(*want_source) == std::string::npos) continue;
    out.push_back(e);
    if (out.size() >= limit) break;
  }
  return out;
}

void LogManager::clear() {
  entries_.clear();
  entries_.shrink_to_fit();
}

void release_free_memory() { malloc_trim(0); }

std::vector<LogEntry> LogManager::entries_after(std::optional<std::uint64_t> after) const {
  // Ids grow from front to back: the new ones are a tail of the queue.
  auto first = entries_.end();
  while (first != entries_.begin() && (!after || std::prev(first)->id > *after)) --first;
  return std::vector<LogEntry>(first, entries_.end());
}

std::optional<std::uint64_t> LogManager::newest_id() const {
  if (entries_.empty()) return std::nullopt;
  return entries_.back().id;
}

}  // namespace velto
