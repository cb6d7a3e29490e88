#pragma once

namespace velto {
// Connects the set-up hook's later steps (start-up hooks, the bridge) to their modules.
void install_startup_steps();
}  // namespace velto
