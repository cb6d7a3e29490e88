#pragma once
// How a query runs in a repository: with the overrides that switch off each program the
// repository, or one of its submodules, configures for itself, or, where the user trusts the
// repository, as Git runs it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.hpp"

namespace velto::git {

// What a plain query hands its child besides the arguments: a descriptor to read as standard
// input, one to pass as descriptor 3 (-1: none).
struct PlainInput {
  int standard_input = -1;
  int descriptor_3 = -1;
};

// Runs Git in a folder as a query without the overrides below; nullopt when Git fails.
using PlainQuery = std::function<std::optional<std::string>(
    const std::string& dir, const std::vector<std::string>& args, const PlainInput& input)>;

using ConfigEntries = std::vector<std::pair<std::string, std::string>>;

// Where a query finds the overrides file: the child's descriptor 3, which it opens afresh.
inline constexpr std::string_view kOverridesPath = "/dev/fd/3";

// The overrides for a query in `dir`, as a configuration file to be included after every other
// (or, where no such file can be made that Git reads back as meant, as the entries themselves):
// the filter drivers that the repository's own configuration, or that of a checked-out submodule
// at any depth below it, defines are set back to what the user's and the system's configuration
// say of them, or to nothing. The names are Git's own, as its configuration listing and its
// attribute check give them. Empty when there is nothing to undo, or no repository at `dir`.
// What they are made from (the configuration files, the index, the submodules' .git entries,
// the attribute files where they count) is looked at on each call and read again only when it
// has changed.
struct QueryOverrides {
  std::shared_ptr<const platform::UniqueFd> file;  // a sealed file in memory
  ConfigEntries entries;
  // The command lines of the filters the user's own configuration (not the repository's) gives,
  // which the query runs as the user chose.
  std::vector<std::string> users_filters;
};
QueryOverrides query_overrides(const std::string& dir, const PlainQuery& run);

// The configuration text that sets the given entries ("<section>.<subsection>.<key>" and its
// value), quoted as Git reads it back.
std::string overrides_text(const ConfigEntries& entries);

// The repositories the user trusts, as the settings hold them: each the `trust` text that
// repository_programs gave for it when the user chose to trust it. An entry of another form
// (a path alone, as earlier builds kept) trusts nothing. The commands pass them on before they
// run Git. None at start.
void set_trusted_repositories(const std::vector<std::string>& entries);

// Whether the repository holding `dir` is one the user trusts: the same Git folder (as the
// kernel names it, and the same folder, not one made since at its path) with the same work
// tree. A repository whose own configuration names its work tree is never trusted.
bool trusted_repository(const std::string& dir, const PlainQuery& run);

// The kinds of programs a repository's own configuration (or one of its checked-out
// submodules') can have Git run, which a query does not run until the user trusts it, in this
// order: its filter drivers, its file-system monitor program, text conversions, external diffs,
// hooks (its hooks folder or core.hooksPath), signing programs, an ssh command, credential
// helpers, and promisor remotes (a fetch of a missing object, with the remote's programs).
inline constexpr std::string_view kProgramKinds[] = {"filter",        "fsmonitor",  "textconv",   "externalDiff",
                                                     "hooks",         "gpgProgram", "sshCommand", "credentialHelper",
                                                     "promisorRemote"};

struct RepositoryPrograms {
  std::string top;  // the canonical top folder
  std::vector<std::string> kinds;
  // What the settings keep to trust it (its identity, as set_trusted_repositories reads it);
  // empty for a repository that cannot be trusted.
  std::string trust;
  bool trusted = false;
};
std::optional<RepositoryPrograms> repository_programs(const std::string& dir, const PlainQuery& run);

// Removes the override folders that runs of earlier builds left behind (velto-git-XXXXXX in the
// temporary folder, of our own user, holding only override files, unchanged for an hour); the
// overrides are files in memory now.
void remove_leftover_override_folders();

}  // namespace velto::git
