#pragma once
// A limit the kernel enforces (Linux's Landlock) on a child process and everything it starts:
// it may execute only the files and folders named (or anything, where execution is not limited),
// and, as far as the kernel's Landlock goes, neither connect nor bind a TCP socket, nor signal or
// reach the abstract sockets of processes outside the limit. Reading and writing files are not
// limited.
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "ipc/result.hpp"
#include "platform/unique_fd.hpp"

namespace velto::platform {

// What the kernel executes besides an ELF program itself: its loader (empty for a program that
// needs none). Nullopt for a file that is no ELF program, such as a script, whose interpreter
// would have to be allowed, and with it whatever that interpreter is told to run.
std::optional<std::filesystem::path> program_loader(const std::filesystem::path& program);

// The highest Landlock ABI version the kernel offers; 0 when it offers none (too old a kernel,
// or Landlock switched off).
int landlock_abi();

class ExecSandbox {
 public:
  // Allows executing each of `executables`: a file, or a folder and everything below it; nullopt
  // leaves execution unlimited, which only a kernel with network rules (ABI 4) makes worth a
  // limit. Fails with ENOTSUP where the kernel offers no Landlock, or none worth it.
  static Result<std::shared_ptr<const ExecSandbox>, std::error_code> create(
      const std::optional<std::vector<std::filesystem::path>>& executables);

  int abi() const { return abi_; }
  bool limits_execution() const { return limits_execution_; }
  bool limits_network() const { return abi_ >= 4; }

  // Puts the calling thread inside the limit for good (processes it starts afterwards inherit
  // it): 0, or the errno of the failure. Calls nothing but the kernel, so a child started with
  // vfork's sharing of memory may call it before it executes.
  int enter() const noexcept;

 private:
  ExecSandbox(UniqueFd ruleset, int abi, bool limits_execution)
      : ruleset_(std::move(ruleset)), abi_(abi), limits_execution_(limits_execution) {}
  UniqueFd ruleset_;
  int abi_ = 0;
  bool limits_execution_ = true;
};

}  // namespace velto::platform
