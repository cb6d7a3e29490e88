#pragma once
// SIGINT and SIGTERM heard on the main loop, each one on its own. GLib's signal source folds the
// signals that come before it is dispatched into one call, so two SIGTERMs sent close together to
// a busy editor would read as one, and the second would not end it at once.
#include <csignal>
#include <functional>
#include <vector>

namespace velto::gtk {

class CountedSignals {
 public:
  // One instance at a time: the handlers it installs are the process's.
  CountedSignals(std::vector<int> signals, std::function<void()> each);
  ~CountedSignals();
  CountedSignals(const CountedSignals&) = delete;
  CountedSignals& operator=(const CountedSignals&) = delete;

 private:
  std::vector<int> signals_;
  std::vector<struct sigaction> before_;
  std::function<void()> each_;
  unsigned source_ = 0;
  int read_end_ = -1;
};

}  // namespace velto::gtk
