#include "fs_module/commands.hpp"

namespace velto {

CommandTable fs_commands() { return {}; }

}  // namespace velto
