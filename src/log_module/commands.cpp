#include "log_module/commands.hpp"

#include "core/app_state.hpp"
#include "ipc/declare.hpp"
#include "ipc/envelope.hpp"
#include "shell/app_handle.hpp"

namespace velto {
namespace {

struct GetLogsArgs {
  std::optional<std::string> level;
  std::optional<std::string> source;
  std::uint64_t limit = 200;
};

struct LogFrontendArgs {
  std::string level;
  std::string message;
};

constexpr auto kGetLogsArgs =
    declare<GetLogsArgs>("GetLogsArgs", optional("level", &GetLogsArgs::level),
                         optional("source", &GetLogsArgs::source), with_default_not_null("limit", &GetLogsArgs::limit));
constexpr auto kLogFrontendArgs = declare<LogFrontendArgs>(
    "LogFrontendArgs", required("level", &LogFrontendArgs::level), required("message", &LogFrontendArgs::message));

Reply get_logs(CommandContext& ctx) {
  std::string rejection;
  auto args = decode(ctx, kGetLogsArgs, rejection);
  if (!args) return Reply::reject(rejection);
  std::vector<LogEntry> entries;
  {
    auto state = ctx.app.state<SharedAppState>()->lock();
    entries = state->log_store.filter_log_entries(args->level, args->source, args->limit);
  }
  Json data = Json::array();
  for (const auto& e : entries) data.push_back(serialize_log_entry(e));
  return Reply::answer(success_response(data));
}

Reply clear_logs(CommandContext& ctx) {
  {
    auto state = ctx.app.state<SharedAppState>()->lock();
    state->log_store.clear();
  }
  release_free_memory();
  return Reply::answer(success_response(true));
}

// Stored as given, without an event: the page already shows what it logged itself.
Reply log_frontend(CommandContext& ctx) {
  std::string rejection;
  auto args = decode(ctx, kLogFrontendArgs, rejection);
  if (!args) return Reply::reject(rejection);
  {
    auto state = ctx.app.state<SharedAppState>()->lock();
    state->log_store.add_log_entry(std::move(args->level), "frontend", std::move(args->message));
  }
  return Reply::answer(success_response(true));
}

const CommandSpec kCommands[] = {
    {"get_logs", Mode::Sync, get_logs, describe<kGetLogsArgs>, "LogEntry[]"},
    {"clear_logs", Mode::Sync, clear_logs, no_args, "void"},
    {"log_frontend", Mode::Sync, log_frontend, describe<kLogFrontendArgs>, "void"},
};

}  // namespace

CommandTable log_commands() { return kCommands; }

}  // namespace velto
