#include "git_module/commands.hpp"

namespace velto {

CommandTable git_commands() { return {}; }

}  // namespace velto
