#pragma once
// Release numbers compared as the update check compares them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto::update {

// The numeric pieces of a version text: pieces that are not plain unsigned numbers are dropped.
std::vector<std::uint64_t> version_numbers(std::string_view version);
// True when `offered` is newer than `current`, comparing the first three positions only.
bool is_newer_version(std::string_view offered, std::string_view current);

}  // namespace velto::update
