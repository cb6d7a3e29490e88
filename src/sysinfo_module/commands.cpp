#include "sysinfo_module/commands.hpp"

namespace velto {

CommandTable sysinfo_commands() { return {}; }

}  // namespace velto
