#pragma once
#include <cstdint>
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

// The in-memory log store: a ring of at most `limit` entries, numbered from 0 for the process.
class LogManager {
 public:
  explicit LogManager(std::size_t limit = 1000);

  LogEntry add_log_entry(std::string level, std::string source, std::string message);
  std::vector<LogEntry> filter_log_entries(const std::optional<std::string>& level,
                                           const std::optional<std::string>& source, std::size_t limit) const;
  void clear();
  std::size_t size() const { return count_; }
  std::uint64_t next_id() const { return next_id_; }
  // Entries with an id above `after`, oldest first (for streaming).
  std::vector<LogEntry> entries_after(std::uint64_t after) const;
  std::optional<std::uint64_t> newest_id() const;

 private:
  const LogEntry& at(std::size_t i) const { return ring_[(head_ + i) % ring_.size()]; }
  std::vector<LogEntry> ring_;
  std::size_t head_ = 0, count_ = 0;
  std::uint64_t next_id_ = 0;
};

}  // namespace velto
