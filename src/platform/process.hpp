#pragma once
// Runs a child process to its end and collects everything it printed.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ipc/result.hpp"

namespace velto::platform {

class ExecSandbox;

struct ProcessOptions {
  std::filesystem::path working_dir;                             // empty: ours
  std::vector<std::pair<std::string, std::string>> environment;  // added to or replacing ours
  // The child enters it before it executes, so it and everything it starts stay inside; null:
  // no limit.
  std::shared_ptr<const ExecSandbox> sandbox = nullptr;
  int standard_input = -1;  // a descriptor the child reads as its standard input; -1: /dev/null
  int descriptor_3 = -1;    // a descriptor the child gets as its descriptor 3; -1: none
  // A child that may never end on its own: past `time_limit` (zero: none), or once `cancelled`
  // turns true, its whole process group is ended. Either puts it in a process group of its own.
  std::chrono::milliseconds time_limit{0};
  std::shared_ptr<const std::atomic<bool>> cancelled = nullptr;
  // The child leads a process group of its own, which is ended when the child has ended and
  // when we end, however we end (a watcher process ends it after us).
  bool own_group = false;
};

struct ProcessOutput {
  std::string standard_output;
  std::string standard_error;
  int exit_code = 0;       // when `signal` is 0
  int signal = 0;          // the signal that ended the child, 0 when it exited
  bool timed_out = false;  // ended at its time limit
  bool cancelled = false;  // ended because it was cancelled
  bool succeeded() const { return signal == 0 && exit_code == 0; }
};

// Starts argv[0] (looked up on our PATH when it holds no slash) with standard input from
// /dev/null and no descriptor of ours but the two output pipes and those the options pass on,
// reads both outputs at once so neither can fill up, and waits for the end. The error says why
// the child could not be started (the errno of a failed chdir or exec) or waited for.
Result<ProcessOutput, std::error_code> run_process(const std::vector<std::string>& argv,
                                                   const ProcessOptions& options = {});

// Where the last run_process on this thread that could not start its child failed ("changing to
// the working folder", "executing the program", …); null when it did not get that far, or
// started it. For the log.
const char* start_failure_step();

// The step of start_failure_step at which the child changes to its working folder.
inline constexpr std::string_view kWorkingFolderStep = "changing to the working folder";

// Starts the watcher that ends the process groups of the children still running when we end
// (see ProcessOptions::own_group), if it is not running yet. Best called early, while the process
// is small; the first child with a group of its own starts it otherwise. The watcher is a forked
// copy of this process that executes `program` (velto-groups) when one is named and can be run:
// a copy that stays would hold every page the two share until we change them.
void watch_child_groups(const std::filesystem::path& program = {});

// The file execvp would start for `name`: `name` itself when it holds a slash, else the first
// executable regular file of that name in a folder of PATH; empty when there is none.
std::string find_program(const std::string& name);

// The same for a command line run by /bin/sh -c.
Result<ProcessOutput, std::error_code> run_shell_command(const std::string& command_line,
                                                         const ProcessOptions& options = {});

}  // namespace velto::platform
