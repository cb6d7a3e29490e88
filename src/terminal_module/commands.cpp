#include "terminal_module/commands.hpp"

namespace velto {

CommandTable terminal_commands() { return {}; }

}  // namespace velto
