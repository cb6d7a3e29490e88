/*
 * Merges the modules' command tables into one list and finds commands in it by exact name. The
 * list is built on first use and only read afterwards, so the pointers and span handed out stay
 * valid until static destruction.
 */
#include <algorithm>
#include <array>
#include <vector>

#include "app/dispatcher.hpp"
#include "cli_module/commands.hpp"
#include "fs_module/commands.hpp"
#include "git_module/commands.hpp"
#include "hooks_module/commands.hpp"
#include "log_module/commands.hpp"
#include "search_module/commands.hpp"
#include "settings_module/settings_commands.hpp"
#include "sysinfo_module/commands.hpp"
#include "terminal_module/commands.hpp"
#include "update_module/commands.hpp"

namespace velto {
namespace {

constexpr std::size_t kMaxName = 32;

// The union of the module tables, grouped by name length so a lookup compares only
// the few names of the call's length.
struct Index {
  std::vector<CommandSpec> commands;
  std::array<std::vector<const CommandSpec*>, kMaxName + 1> by_length;

  Index() {
    for (CommandTable table :
         {log_commands(), sysinfo_commands(), settings_commands(), fs_commands(), search_commands(), git_commands(),
          terminal_commands(), hooks_commands(), update_commands(), cli_commands()})
      commands.insert(commands.end(), table.begin(), table.end());
    // Runs only once the list is complete: a later insert could reallocate it and leave these
    // pointers dangling. A name over 32 characters stays listed but cannot be found.
    for (const auto& c : commands)
      if (c.name.size() <= kMaxName) by_length[c.name.size()].push_back(&c);
  }
};

const Index& index() {
  static const Index instance;
  return instance;
}

}  // namespace

std::span<const CommandSpec> all_commands() { return index().commands; }

const CommandSpec* find_command(std::string_view name) {
  // Keeps the subscript in range: the slots run from 0 to 32.
  if (name.size() > kMaxName) return nullptr;
  // Of two equal names, the one from the earlier table wins.
  for (const CommandSpec* c : index().by_length[name.size()])
    if (c->name == name) return c;
  return nullptr;
}

}  // namespace velto
