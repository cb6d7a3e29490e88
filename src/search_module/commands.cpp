#include "search_module/commands.hpp"

namespace velto {

CommandTable search_commands() { return {}; }

}  // namespace velto
