#pragma once
// The kernel's sandbox for Git queries: Git and everything it starts may execute only the git
// program found on PATH, the programs of its exec folder and their loader, and reach no one over
// TCP. A query that runs a filter of the user's own configuration (large-file storage installed
// for the user, say) may also execute the shell, through which Git starts it, and the program
// that filter's command line names (with its loader, or the interpreter of a script), found once
// on PATH; nothing else.
#include <memory>
#include <string>
#include <vector>

#include "platform/exec_sandbox.hpp"

namespace velto::git {

// The sandbox for the git that PATH names now, and for the command lines of the user's own
// filters that the query may run (none: Git's own programs only), made again when either
// changes; null where none can be had, and then `why_not` says why.
std::shared_ptr<const platform::ExecSandbox> query_sandbox(const std::vector<std::string>& users_filters = {},
                                                           std::string* why_not = nullptr);

// The program a command line run by the shell starts first, as the shell finds it: its first
// word, unquoted, after any variable assignments, looked up on PATH; empty when there is none.
std::string first_program(std::string_view command_line);

}  // namespace velto::git
