#include "ipc/settings_commands.hpp"

namespace velto {

CommandTable settings_commands() { return {}; }

}  // namespace velto
