#include "counted_signals.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>

namespace velto::gtk {
namespace {

// The handler's end of the pipe: one byte per signal, read on the main loop.
volatile sig_atomic_t write_end = -1;

extern "C" void count_signal(int) {
  int saved = errno;
  char one = 1;
  if (write_end >= 0) (void)!::write(write_end, &one, 1);
  errno = saved;
}

}  // namespace

CountedSignals::CountedSignals(std::vector<int> signals, std::function<void()> each)
    : signals_(std::move(signals)), each_(std::move(each)) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_end_ = ends[0];
  write_end = ends[1];
  source_ = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, ends[0], G_IO_IN,
      [](int fd, GIOCondition, gpointer self) -> gboolean {
        char bytes[64];
        ssize_t n;
        while ((n = ::read(fd, bytes, sizeof bytes)) > 0)
          for (ssize_t i = 0; i < n; ++i) static_cast<CountedSignals*>(self)->each_();
        return G_SOURCE_CONTINUE;
      },
      this, nullptr);
  struct sigaction counted {};
  counted.sa_handler = count_signal;
  counted.sa_flags = SA_RESTART;
  sigemptyset(&counted.sa_mask);
  for (int signal : signals_) {
    struct sigaction before {};
    ::sigaction(signal, &counted, &before);
    before_.push_back(before);
  }
}

CountedSignals::~CountedSignals() {
  for (std::size_t i = 0; i < before_.size(); ++i) ::sigaction(signals_[i], &before_[i], nullptr);
  if (!source_) return;
  g_source_remove(source_);
  ::close(write_end);
  write_end = -1;
  ::close(read_end_);
}

}  // namespace velto::gtk
