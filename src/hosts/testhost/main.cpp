// velto-testhost: the app served over loopback HTTP for browser tests. Never installed.
#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "app/startup_steps.hpp"
#include "platform/threads.hpp"
#include "shell/config.hpp"
#include "test_server.hpp"

int main(int argc, char** argv) {
  velto::platform::bound_malloc_arenas();
  unsigned port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      unsigned long value = std::strtoul(argv[++i], &end, 10);
      if (!end || *end || value > 65535) {
        std::cerr << "velto-testhost: --port needs a number from 0 to 65535\n";
        return 2;
      }
      port = static_cast<unsigned>(value);
    }
  }
  velto::init_diagnostic_log();
  // The clipboard commands need GTK on this (the event-loop) thread; without a display they
  // answer their "cannot open" error instead.
  if (std::getenv("DISPLAY")) gtk_init_check(nullptr, nullptr);
  velto::shell::AppContext context = velto::shell::build_context_on_config_thread();
  auto core = velto::make_app_core(g_main_context_default(), std::filesystem::path(argv[0]).parent_path());
  velto::AppHandle app(core);
  velto::register_states(app);

  velto::shell::CommandRouter router = [app](std::string_view name, velto::Payload payload,
                                             velto::shell::Responder& responder) {
    return velto::command_dispatcher(app, name, std::move(payload), responder);
  };
  velto::testhost::TestServer server(app, context, router);
  std::string error;
  if (!server.listen(port, error)) {
    std::cerr << "velto-testhost: cannot listen on 127.0.0.1:" << port << ": " << error << "\n";
    return 1;
  }
  velto::install_startup_steps();
  velto::setup(app);
  std::cout << "velto-testhost listening on http://127.0.0.1:" << server.port() << "/?token=" << server.token()
            << std::endl;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
