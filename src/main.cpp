// The editor's entry: client mode for "--cli", otherwise the editor window. The window and
// everything behind it live in a library opened only then, so a client call loads no GUI library.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_module/client.hpp"
#include "editor_entry.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // Client mode takes the whole command line; no log, state or window is set up for it.
  if (std::find(args.begin(), args.end(), "--cli") != args.end()) return velto::run_cli_client(args);

  // Found through the executable's run path: beside it in a build folder, lib/velto once installed.
  void* editor = dlopen(VELTO_EDITOR_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
  if (!editor) {
    std::fprintf(stderr, "error while running Velto: cannot load the editor: %s\n", dlerror());
    return 1;
  }
  auto* entry = reinterpret_cast<int (*)(int, char**)>(dlsym(editor, VELTO_EDITOR_ENTRY));
  if (!entry) {
    std::fprintf(stderr, "error while running Velto: %s\n", dlerror());
    return 1;
  }
  return entry(argc, argv);
}
