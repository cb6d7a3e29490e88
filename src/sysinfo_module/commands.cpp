#include "sysinfo_module/commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "ipc/declare.hpp"
#include "ipc/envelope.hpp"
#include "shell/app_handle.hpp"
#include "sysinfo_module/sysinfo_state.hpp"

namespace velto {

std::shared_ptr<SysInfoState> make_sysinfo_state() {
  sysinfo::SystemReader reader;
  reader.refresh_memory();
  reader.refresh_processors();
  auto state = std::make_shared<SysInfoState>();
  state->processor_count = std::max<std::size_t>(reader.processor_count(), 1);
  state->process_id = static_cast<std::uint32_t>(::getpid());
  reader.refresh_process(static_cast<pid_t>(state->process_id));
  state->reader = std::make_shared<shell::Mutexed<sysinfo::SystemReader>>(std::move(reader));
  return state;
}

namespace {

// The shortest decimal that reads back as the same 32-bit value ("12.3", not 12.300000190734863).
Json single_precision(float value) {
  char text[32];
  auto written = std::to_chars(text, text + sizeof text - 1, value);
  *written.ptr = '\0';
  return Json(std::strtod(text, nullptr));
}

Reply get_system_info(CommandContext& ctx) {
  auto info = ctx.app.state<SysInfoState>();
  float cpu = 0;
  std::uint64_t used = 0, total = 0, resident = 0, private_bytes = 0;
  {
    auto reader = info->reader->lock();
    reader->refresh_memory();
    reader->refresh_processors();
    reader->refresh_process(static_cast<pid_t>(info->process_id));
    total = reader->total_memory();
    used = total - reader->available_memory();
    if (const auto& process = reader->process()) {
      double share = process->cpu_percent / static_cast<double>(info->processor_count);
      cpu = static_cast<float>(std::clamp(share, 0.0, 100.0));
      resident = process->resident_bytes;
      private_bytes = process->private_bytes;
    }
  }
  Json data = Json::object();
  data["cpuUsage"] = single_precision(cpu);
  data["memoryUsed"] = used;
  data["memoryTotal"] = total;
  data["processMemory"] = resident;
  data["virtualMemory"] = private_bytes;
  data["cpuCores"] = static_cast<std::uint64_t>(info->processor_count);
  return Reply::answer(success_response(data));
}

// Reads `message` at the top level of the call, not under `args`.
Reply ping(CommandContext& ctx) {
  std::string rejection;
  const Json* member = payload_member(ctx, "message", rejection);
  if (!member) return Reply::reject(rejection);
  std::string message, err;
  if (!decode_value(*member, message, err)) return Reply::reject(invalid_args_text("message", ctx.name, err));
  return Reply::answer(success_response("pong: " + message));
}

const CommandSpec kCommands[] = {
    {"get_system_info", Mode::Sync, get_system_info, no_args, "SystemInfo"},
    {"ping", Mode::Task, ping},
};

}  // namespace

CommandTable sysinfo_commands() { return kCommands; }

}  // namespace velto
