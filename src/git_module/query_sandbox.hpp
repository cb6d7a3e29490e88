#pragma once
// The kernel's sandbox for Git queries: Git and everything it starts may execute only the git
// program found on PATH, the programs of its exec folder and their loader.
#include <memory>
#include <string>

#include "platform/exec_sandbox.hpp"

namespace velto::git {

// The sandbox for the git that PATH names now, made again when that changes; null where none can
// be had, and then `why_not` says why.
std::shared_ptr<const platform::ExecSandbox> query_sandbox(std::string* why_not = nullptr);

}  // namespace velto::git
