// The editor window's entry, in the library the executable opens when no "--cli" is given: the
// command-line client then never loads the GUI libraries.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "app/startup_steps.hpp"
#include "editor_entry.hpp"
#include "hosts/desktop/desktop_host.hpp"
#include "platform/process.hpp"
#include "platform/threads.hpp"
#include "shell/config.hpp"

namespace {

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// Relative resource paths (sounds) are resolved against the executable's folder.
std::filesystem::path executable_folder(const char* argv0) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) exe = std::filesystem::absolute(argv0, ec);
  return exe.parent_path();
}

}  // namespace

extern "C" int velto_editor_main(int argc, char** argv) {
  // Before any thread of ours exists: each would otherwise get a 64 MiB arena of its own.
  velto::platform::bound_malloc_arenas();
  // The watcher is a copy of this process: started now it holds a few pages, not the copies of
  // the libraries' and the window's memory that a later start keeps once we change them.
  velto::platform::watch_child_groups();
  const std::vector<std::string> args(argv, argv + argc);
  // "--debug" attaches a console on the original platform. A Linux process already writes to
  // the streams its launcher gave it, so the switch is recognised and nothing more is needed.
  (void)std::find(args.begin(), args.end(), "--debug");

  velto::init_diagnostic_log();
  try {
    auto core = velto::make_app_core(g_main_context_default(), executable_folder(argv[0]));
    velto::AppHandle app(core);
    velto::register_states(app);
    velto::shell::AppContext context = velto::shell::build_context_on_config_thread();
    velto::shell::CommandRouter router = [app](std::string_view name, velto::Payload payload,
                                               velto::shell::Responder& responder) {
      return velto::command_dispatcher(app, name, std::move(payload), responder);
    };
    velto::install_startup_steps();
    return velto::run_desktop_host(app, context, std::move(router), [app] { velto::setup(app); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fatal("error while running Velto");
  }
}
