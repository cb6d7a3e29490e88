#include "update_module/commands.hpp"

namespace velto {

CommandTable update_commands() { return {}; }

}  // namespace velto
