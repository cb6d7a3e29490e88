// Loaded into each web process of the editor: ends the process as soon as the editor that started
// it has gone, however it went (a kill included) and whatever the page's own thread is doing. A
// previewed file's script that never ends holds that thread, and the engine's own check then
// waits ten seconds, spinning a core all the while.
//
// The editor holds a FIFO open for as long as it lives and names it here; its end, the last
// writer's, is the hang-up this thread waits for.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <thread>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
  auto* variant = const_cast<GVariant*>(data);
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING)) return;
  int fd = ::open(g_variant_get_string(variant, nullptr), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  // Anything but a FIFO in its place (a regular file is always readable) would keep the thread
  // spinning: then there is no watch, and the engine's own check stands.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    g_warning("the editor's life line is not a FIFO; this web process does not watch it");
    ::close(fd);
    return;
  }
  std::thread([fd] {
    pollfd watch{fd, POLLIN, 0};
    for (;;) {
      int ready = ::poll(&watch, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (watch.revents & (POLLHUP | POLLERR | POLLNVAL))) ::_exit(0);
      char drop[64];
      // Nobody writes; a stray byte is let go. No bytes at all: the last writer has gone.
      ssize_t got = ::read(fd, drop, sizeof drop);
      if (got == 0) ::_exit(0);
    }
  }).detach();
}
