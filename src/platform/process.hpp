#pragma once
// Runs a child process to its end and collects everything it printed.
#include <filesystem>
#include <memory>
#include <string>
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
};

struct ProcessOutput {
  std::string standard_output;
  std::string standard_error;
  int exit_code = 0;  // when `signal` is 0
  int signal = 0;     // the signal that ended the child, 0 when it exited
  bool succeeded() const { return signal == 0 && exit_code == 0; }
};

// Starts argv[0] (looked up on our PATH when it holds no slash) with standard input from
// /dev/null and no descriptor of ours but the two output pipes and those the options pass on,
// reads both outputs at once so neither can fill up, and waits for the end. The error says why
// the child could not be started (the errno of a failed chdir or exec) or waited for.
Result<ProcessOutput, std::error_code> run_process(const std::vector<std::string>& argv,
                                                   const ProcessOptions& options = {});

// The file execvp would start for `name`: `name` itself when it holds a slash, else the first
// executable regular file of that name in a folder of PATH; empty when there is none.
std::string find_program(const std::string& name);

// The same for a command line run by /bin/sh -c.
Result<ProcessOutput, std::error_code> run_shell_command(const std::string& command_line,
                                                         const ProcessOptions& options = {});

}  // namespace velto::platform
