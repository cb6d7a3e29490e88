#pragma once
// The kernel's sandbox for Git queries: Git and everything it starts may execute only the git
// program found on PATH, the programs of its exec folder and their loader, and reach no one over
// TCP. A query that runs a filter of the user's own configuration (large-file storage installed
// for the user, say) needs that program, which Git starts through the shell: its sandbox only
// keeps the network rules.
#include <memory>
#include <string>

#include "platform/exec_sandbox.hpp"

namespace velto::git {

enum class QueryPrograms { git_only, with_users_filters };

// The sandbox for the git that PATH names now, made again when that changes; null where none can
// be had, and then `why_not` says why.
std::shared_ptr<const platform::ExecSandbox> query_sandbox(QueryPrograms programs = QueryPrograms::git_only,
                                                           std::string* why_not = nullptr);

}  // namespace velto::git
