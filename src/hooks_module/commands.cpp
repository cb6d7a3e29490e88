#include "hooks_module/commands.hpp"

namespace velto {

CommandTable hooks_commands() { return {}; }

}  // namespace velto
