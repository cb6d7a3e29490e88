#pragma once
// What a query adds to Git's configuration so that no program that a repository, or one of its
// submodules, configures for itself runs while its work tree is read.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velto::git {

// Runs Git in a folder as a query without the overrides below; nullopt when Git fails.
using PlainQuery =
    std::function<std::optional<std::string>(const std::string& dir, const std::vector<std::string>& args)>;

// The overrides for a query run in `dir`, as a configuration file to be included after every
// other file (or, when no such file can be written, as the entries themselves): the filter drivers that the
// repository's own configuration, or that of a checked-out submodule below it (nested too), defines are set back to
// what the user's and the system's configuration say of them, or to nothing. Empty when there is nothing to undo, or no
// repository at `dir`. The files Git reads its configuration from are looked at on each call and
// read again only when one of them, or the index naming the submodules, has changed.
struct QueryOverrides {
  std::string file;
  std::vector<std::pair<std::string, std::string>> entries;
};
QueryOverrides query_overrides(const std::string& dir, const PlainQuery& run);

// The configuration text that sets the given filter settings ("filter.<name>.<setting>" and its
// value), as the overrides file holds it.
std::string overrides_text(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace velto::git
