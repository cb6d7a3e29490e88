#include "app/startup_steps.hpp"

#include "app/startup_seams.hpp"
#include "cli_module/server.hpp"
#include "git_module/runner.hpp"
#include "hooks_module/runner.hpp"
#include "update_module/leftover_downloads.hpp"

namespace velto {

void install_startup_steps() {
  startup_seams.start_app_start_hooks = &hooks::start_app_start_hooks;
  startup_seams.start_cli_server = &cli::start_cli_server;
  startup_seams.remove_leftover_downloads = &update::remove_leftover_downloads_at_start;
  startup_seams.prepare_git_queries = &git::prepare_queries;
}

}  // namespace velto
