#include "log_module/commands.hpp"

namespace velto {

CommandTable log_commands() { return {}; }

}  // namespace velto
