#include "desktop_env.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace velto::testing {
namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  fs::permissions(p, perms);
}

}  // namespace

GSubprocess* spawn(const std::vector<std::string>& argv, GSubprocessFlags flags, int child_fd_from, int child_fd_to) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
  if (child_fd_from >= 0 && child_fd_to == 1)
    g_subprocess_launcher_take_stdout_fd(launcher, child_fd_from);
  else if (child_fd_from >= 0)
    g_subprocess_launcher_take_fd(launcher, child_fd_from, child_fd_to);
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_clear_error(&error);
  g_object_unref(launcher);
  return process;
}

std::string read_line_from(int fd, int timeout_ms) {
  std::string line;
  auto until = g_get_monotonic_time() + timeout_ms * 1000LL;
  while (true) {
    int left = static_cast<int>((until - g_get_monotonic_time()) / 1000);
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return {};
    char c;
    if (::read(fd, &c, 1) != 1) return line;
    if (c == '\n') return line;
    line += c;
  }
}

DesktopEnvironment& DesktopEnvironment::get() {
  static DesktopEnvironment instance;
  return instance;
}

void DesktopEnvironment::start() {
  char pattern[] = "/tmp/velto-desktop-XXXXXX";
  root_ = ::mkdtemp(pattern);
  for (const char* sub : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(root_ / sub);
  fs::permissions(root_ / "runtime", fs::perms::owner_all);
  setenv("HOME", (root_ / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
  setenv("XDG_DATA_DIRS", "/usr/share", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GIO_USE_VFS", "local", 1);
  unsetenv("WAYLAND_DISPLAY");

  // The default handler for folders and files: records its argument, one line per call.
  fs::path recorder = root_ / "record.sh";
  write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root_ / "opened.txt").string() + "'\n",
             fs::perms(0755));
  write_file(root_ / "data/applications/velto-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                 " %f\nMimeType=inode/directory;text/plain;application/octet-stream;\nNoDisplay=true\n");
  write_file(root_ / "config/mimeapps.list",
             "[Default Applications]\ninode/directory=velto-recorder.desktop\ntext/plain=velto-recorder.desktop\n"
             "application/octet-stream=velto-recorder.desktop\n");

  // A session bus of our own with nothing activatable on it.
  write_file(root_ / "bus.conf",
             "<busconfig><type>session</type><listen>unix:path=" + (root_ / "runtime/bus").string() +
                 "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  int bus_pipe[2];
  if (::pipe2(bus_pipe, O_CLOEXEC) == 0) {
    bus_ = spawn({"dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(), "--nofork", "--print-address=3"},
                 G_SUBPROCESS_FLAGS_STDERR_SILENCE, bus_pipe[1], 3);
    bus_address_ = read_line_from(bus_pipe[0], 10000);
    ::close(bus_pipe[0]);
    if (!bus_address_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
  }

  // Always a private display, even when one is set: the tests must not touch a real clipboard.
  int display_pipe[2];
  if (::pipe2(display_pipe, O_CLOEXEC) != 0) {
    skip_reason_ = "no pipe for Xvfb";
    return;
  }
  xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                GSubprocessFlags(G_SUBPROCESS_FLAGS_STDERR_SILENCE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE),
                display_pipe[1], 3);
  std::string number = xvfb_ ? read_line_from(display_pipe[0], 15000) : "";
  ::close(display_pipe[0]);
  if (number.empty()) {
    skip_reason_ = "Xvfb could not be started (is it installed?)";
    return;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    skip_reason_ = "gtk_init_check failed on the private display :" + number;
    return;
  }
  display_ok_ = true;
}

void DesktopEnvironment::stop() {
  for (GSubprocess* p : {xvfb_, bus_}) {
    if (!p) continue;
    g_subprocess_send_signal(p, SIGTERM);
    g_subprocess_wait(p, nullptr, nullptr);
    g_object_unref(p);
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::vector<std::string> DesktopEnvironment::opened() const {
  std::ifstream in(root_ / "opened.txt");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void DesktopEnvironment::clear_opened() const {
  std::error_code ec;
  fs::remove(root_ / "opened.txt", ec);
}

}  // namespace velto::testing
