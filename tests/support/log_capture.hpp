/*
 * Hangs one shared ring-buffer sink on the loggers of the given targets and takes it off again on
 * destruction, so an instance must outlive the code whose log it reads.
 */
#pragma once
// Collects what chosen diagnostic-log targets write, as "target level message" lines.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/log_targets.hpp"

namespace velto::testing {

class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string> targets) : targets_(std::move(targets)) {
    sink_->set_pattern("%n %l %v");
    for (const auto& target : targets_) log::module(target)->sinks().push_back(sink_);
  }
  ~LogCapture() {
    for (const auto& target : targets_) {
      auto& sinks = log::module(target)->sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
  }
  // A copy would share the sink, and its destructor would detach it from the loggers while the
  // original still needs it.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto line : sink_->last_formatted()) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      out.push_back(std::move(line));
    }
    return out;
  }

 private:
  std::vector<std::string> targets_;
  // Keeps the latest 64 messages; older ones are overwritten.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

}  // namespace velto::testing
