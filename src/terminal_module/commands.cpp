#include "terminal_module/commands.hpp"

#include "ipc/args.hpp"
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

Reply create_terminal_command(CommandContext& ctx) {
  Reply refused;
  auto args = decode_args<CreateTerminalArgs>(
      ctx, "CreateTerminalArgs", 6,
      [](RecordReader& r, CreateTerminalArgs& a) {
        // A null shell, cols or rows is a type error, not the default.
        r.required("cwd", a.cwd, kPath)
            .with_default("shell", a.shell, std::string("cmd.exe"), false, kPathOrRelative)
            .optional("title", a.title)
            .with_default("cols", a.cols, std::uint16_t{120}, false)
            .with_default("rows", a.rows, std::uint16_t{30}, false)
            .optional("env", a.env);
      },
      refused);
  if (!args) return refused;
  return Reply::answer(terminal::create_terminal(ctx.app, *args));
}

Reply list_terminals_command(CommandContext& ctx) { return Reply::answer(terminal::list_terminals(ctx.app)); }

Reply write_terminal_command(CommandContext& ctx) {
  std::string rejection;
  auto args = decode_args<WriteTerminalArgs>(
      ctx, "WriteTerminalArgs", 2,
      [](RecordReader& r, WriteTerminalArgs& a) { r.required("id", a.id).required("data", a.data); }, rejection);
  if (!args) return Reply::reject(rejection);
  return Reply::answer(terminal::write_terminal(ctx.app, *args));
}

Reply resize_terminal_command(CommandContext& ctx) {
  std::string rejection;
  auto args = decode_args<ResizeTerminalArgs>(
      ctx, "ResizeTerminalArgs", 3,
      [](RecordReader& r, ResizeTerminalArgs& a) {
        r.required("id", a.id).required("cols", a.cols).required("rows", a.rows);
      },
      rejection);
  if (!args) return Reply::reject(rejection);
  return Reply::answer(terminal::resize_terminal(ctx.app, *args));
}

// The commands whose only argument is the session id.
template <std::string (*Run)(const AppHandle&, const TerminalIdArgs&)>
Reply session_command(CommandContext& ctx, const char* record) {
  std::string rejection;
  auto args = decode_args<TerminalIdArgs>(
      ctx, record, 1, [](RecordReader& r, TerminalIdArgs& a) { r.required("id", a.id); }, rejection);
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
  return session_command<terminal::close_terminal>(ctx, "CloseTerminalArgs");
}
Reply pause_terminal_command(CommandContext& ctx) { return session_command<pause_output>(ctx, "PauseTerminalArgs"); }
Reply resume_terminal_command(CommandContext& ctx) { return session_command<resume_output>(ctx, "ResumeTerminalArgs"); }

Reply open_admin_terminal_command(CommandContext& ctx) {
  Reply refused;
  auto args = decode_args<OpenAdminTerminalArgs>(
      ctx, "OpenAdminTerminalArgs", 1,
      [](RecordReader& r, OpenAdminTerminalArgs& a) { r.required("cwd", a.cwd, kPath); }, refused);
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
    {"create_terminal", Mode::Sync, create_terminal_command},
    {"list_terminals", Mode::Sync, list_terminals_command},
    {"get_system_sdk_vars", Mode::Sync, get_system_sdk_vars_command},
    {"get_terminal_defaults", Mode::Sync, get_terminal_defaults_command},
    {"write_terminal", Mode::Sync, write_terminal_command},
    {"resize_terminal", Mode::Sync, resize_terminal_command},
    {"close_terminal", Mode::Sync, close_terminal_command},
    {"pause_terminal", Mode::Sync, pause_terminal_command},
    {"resume_terminal", Mode::Sync, resume_terminal_command},
    {"open_admin_terminal", Mode::Sync, open_admin_terminal_command},
};

}  // namespace

CommandTable terminal_commands() { return kCommands; }

}  // namespace velto
