#pragma once
// The one reading of a path's text that every command shares, so that the file a command reads
// is the file the next one writes.
#include <string>
#include <string_view>

namespace velto {

// `path` with "." and ".." resolved by their text, before any link is looked at, and without
// repeated or trailing slashes: "link/", "link/." and "link/sub/.." all name the link itself,
// never the folder it points to, and "link/.." the folder that holds the link. "/.." is "/", a
// relative path keeps its leading ".." and one that resolves to nothing is "."; "" stays "".
std::string lexical_path(std::string_view path);

}  // namespace velto
