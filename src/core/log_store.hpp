#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.hpp"

namespace velto {

struct LogEntry {
  std::uint64_t id = 0;
  std::int64_t timestamp = 0;  // ms since the Unix epoch
  std::string level;
  std::string source;
  std::string message;
};

// Text form (members id, timestamp, level, source, message), as events and get_logs carry it.
Json serialize_log_entry(const LogEntry& entry);
// Value form for the bridge: an array of objects whose members are sorted by name.
Json log_entries_to_value(const std::vector<LogEntry>& entries);

// The most of a message the store keeps; what is cut off is replaced by a marker that gives the
// message's whole size, so 1000 huge entries cannot pin gigabytes.
inline constexpr std::size_t kMaxLogMessageBytes = 64 * 1024;

// The in-memory log store: a queue of at most `limit` entries, numbered from 0 for the process.
class LogManager {
 public:
  explicit LogManager(std::size_t limit = 1000);

  // A message over kMaxLogMessageBytes is cut at a character boundary, with the marker after it.
  LogEntry add_log_entry(std::string level, std::string source, std::string message);
  std::vector<LogEntry> filter_log_entries(const std::optional<std::string>& level,
                                           const std::optional<std::string>& source, std::size_t limit) const;
  // Frees every entry's text; release_free_memory() after the lock gives the pages back.
  void clear();
  std::size_t size() const { return entries_.size(); }
  std::uint64_t next_id() const { return next_id_; }
  // Entries with an id above `after` (all of them without one), oldest first (for streaming).
  std::vector<LogEntry> entries_after(std::optional<std::uint64_t> after) const;
  std::optional<std::uint64_t> newest_id() const;

 private:
  // Oldest at the front; an entry that leaves is destroyed, so its text is freed with it.
  std::deque<LogEntry> entries_;
  std::size_t limit_;
  std::uint64_t next_id_ = 0;
};

// Hands memory the allocator keeps in reserve back to the system (after clearing the store).
void release_free_memory();

}  // namespace velto
