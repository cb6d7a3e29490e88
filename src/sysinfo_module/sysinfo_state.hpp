#pragma once
#include <memory>
#include <mutex>

#include "shell/state_manager.hpp"
#include "sysinfo_module/system_reader.hpp"

namespace velto {

// The system-information reader behind a mutex of its own (taken only by get_system_info,
// never together with the application state's lock), the program's id and processor count.
struct SysInfoState {
  std::shared_ptr<shell::Mutexed<sysinfo::SystemReader>> reader;
  std::uint32_t process_id = 0;
  std::size_t processor_count = 1;
};

// Builds the state with a first refresh, so the first call measures the use since start-up.
std::shared_ptr<SysInfoState> make_sysinfo_state();

}  // namespace velto
