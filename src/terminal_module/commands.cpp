#include "terminal_module/commands.hpp"

#include "ipc/declare.hpp"
#include "ipc/envelope.hpp"
#include "terminal_module/admin_terminal.hpp"
#include "terminal_module/session_commands.hpp"
#include "terminal_module/shell_program.hpp"

namespace velto {
namespace {

using terminal::CreateTerminalArgs;
using terminal::ResizeTerminalArgs;
using terminal::TerminalIdArgs;
using terminal::WriteTerminalArgs;

struct OpenAdminTerminalArgs {
  std::string cwd;
};

// A null shell, cols or rows is a type error, not the default.
constexpr auto kCreateTerminalArgs = declare<CreateTerminalArgs>(
    "CreateTerminalArgs", required("cwd", &CreateTerminalArgs::cwd, kPath),
    with_default_not_null("shell", &CreateTerminalArgs::shell, kPathOrRelative),
    optional("title", &CreateTerminalArgs::title), with_default_not_null("cols", &CreateTerminalArgs::cols),
    with_default_not_null("rows", &CreateTerminalArgs::rows), optional("env", &CreateTerminalArgs::env));
constexpr auto kWriteTerminalArgs = declare<WriteTerminalArgs>(
    "WriteTerminalArgs", required("id", &WriteTerminalArgs::id), required("data", &WriteTerminalArgs::data));
constexpr auto kResizeTerminalArgs = declare<ResizeTerminalArgs>(
    "ResizeTerminalArgs", required("id", &ResizeTerminalArgs::id), required("cols", &ResizeTerminalArgs::cols),
    required("rows", &ResizeTerminalArgs::rows));
constexpr auto session_record(std::string_view name) {
  return declare<TerminalIdArgs>(name, required("id", &TerminalIdArgs::id));
}
constexpr auto kCloseTerminalArgs = session_record("CloseTerminalArgs");
constexpr auto kPauseTerminalArgs = session_record("PauseTerminalArgs");
constexpr auto kResumeTerminalArgs = session_record("ResumeTerminalArgs");
constexpr auto kOpenAdminTerminalArgs =
    declare<OpenAdminTerminalArgs>("OpenAdminTerminalArgs", required("cwd", &OpenAdminTerminalArgs::cwd, kPath));

Reply create_terminal_command(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kCreateTerminalArgs, refused);
  if (!args) return refused;
  return Reply::answer(terminal::create_terminal(ctx.app, *args));
}

Reply list_terminals_command(CommandContext& ctx) { return Reply::answer(terminal::list_terminals(ctx.app)); }

Reply write_terminal_command(CommandContext& ctx) {
  std::string rejection;
  auto args = decode(ctx, kWriteTerminalArgs, rejection);
  if (!args) return Reply::reject(rejection);
  return Reply::answer(terminal::write_terminal(ctx.app, *args));
}

Reply resize_terminal_command(CommandContext& ctx) {
  std::string rejection;
  auto args = decode(ctx, kResizeTerminalArgs, rejection);
  if (!args) return Reply::reject(rejection);
  return Reply::answer(terminal::resize_terminal(ctx.app, *args));
}

// The commands whose only argument is the session id.
template <std::string (*Run)(const AppHandle&, const TerminalIdArgs&)>
Reply session_command(CommandContext& ctx, const decltype(kCloseTerminalArgs)& declared) {
  std::string rejection;
  auto args = decode(ctx, declared, rejection);
  if (!args) return Reply::reject(rejection);
  return Reply::answer(Run(ctx.app, *args));
}

std::string pause_output(const AppHandle& app, const TerminalIdArgs& args) {
  return terminal::pause_terminal_output(app, args, true);
}
std::string resume_output(const AppHandle& app, const TerminalIdArgs& args) {
  return terminal::pause_terminal_output(app, args, false);
}

Reply close_terminal_command(CommandContext& ctx) {
  return session_command<terminal::close_terminal>(ctx, kCloseTerminalArgs);
}
Reply pause_terminal_command(CommandContext& ctx) { return session_command<pause_output>(ctx, kPauseTerminalArgs); }
Reply resume_terminal_command(CommandContext& ctx) { return session_command<resume_output>(ctx, kResumeTerminalArgs); }

Reply open_admin_terminal_command(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kOpenAdminTerminalArgs, refused);
  if (!args) return refused;
  return Reply::answer(terminal::open_admin_terminal(args->cwd));
}

Reply get_system_sdk_vars_command(CommandContext&) { return Reply::answer(terminal::get_system_sdk_vars()); }

// What "the user's default shell" and "the user's folder" are on this machine, for the settings
// page and for terminals opened without a workspace.
Reply get_terminal_defaults_command(CommandContext&) {
  return Reply::answer(success_response(Json{{"shell", terminal::user_shell()}, {"home", terminal::user_home()}}));
}

constexpr CommandSpec kCommands[] = {
    {"create_terminal", Mode::Sync, create_terminal_command, describe<kCreateTerminalArgs>, "TerminalInfo"},
    {"list_terminals", Mode::Sync, list_terminals_command, no_args, "TerminalInfo[]"},
    {"get_system_sdk_vars", Mode::Sync, get_system_sdk_vars_command, no_args, "unknown"},
    {"get_terminal_defaults", Mode::Sync, get_terminal_defaults_command, no_args, "TerminalDefaults"},
    {"write_terminal", Mode::Sync, write_terminal_command, describe<kWriteTerminalArgs>, "boolean"},
    {"resize_terminal", Mode::Sync, resize_terminal_command, describe<kResizeTerminalArgs>, "void"},
    {"close_terminal", Mode::Sync, close_terminal_command, describe<kCloseTerminalArgs>, "void"},
    {"pause_terminal", Mode::Sync, pause_terminal_command, describe<kPauseTerminalArgs>, "boolean"},
    {"resume_terminal", Mode::Sync, resume_terminal_command, describe<kResumeTerminalArgs>, "boolean"},
    {"open_admin_terminal", Mode::Sync, open_admin_terminal_command, describe<kOpenAdminTerminalArgs>, "void"},
};

}  // namespace

CommandTable terminal_commands() { return kCommands; }

}  // namespace velto
