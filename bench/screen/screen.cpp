// The real-window benchmarks' eye and hand on one clock: sends keys and clicks through XTest and
// watches the X server's damage reports for the moment the screen shows the answer. Reads one
// request a line on standard input and answers each with one line: the milliseconds from the
// moment the input was sent to the screen change asked for, or "timeout".
//
//   window <id>                       coordinates below are the window's (default: the root's)
//   <action> | <x> <y> <w> <h> <mode> [arguments] [timeout <ms>]
//
// Actions: `key <spec>` (a key name or modifiers joined with "+": a, Return, ctrl+c, ctrl+End),
// `type <spec> <count> <ms>` (the key <count> times, <ms> apart, timed from the last), `click <x> <y>`
// (the primary button), `none` (timed from reading the request).
// Modes, for damage that meets the rectangle:
//   first                  the first such damage
//   bright <level>         the first after which the rectangle holds a pixel whose three
//                          channels are all at least the level (0-255), once it has held none
//                          (what was there before the answer may be bright too)
//   quiet <width> <ms>     the last damage at least <width> pixels wide before <ms> pass
//                          without one (a cursor's blink is narrower and does not count)
//   changed                the first after which the rectangle's pixels differ from what it
//                          held when the input was sent (a window that repaints whole reports
//                          damage everywhere for a change anywhere)
//   still <ms>             the last after which the rectangle's pixels differ from what they were
//                          before it, before <ms> pass without such a change
// `settle <ms>` after the mode first waits (up to two seconds) until the rectangle has had no damage
// for <ms>, so a paint still owed to the input before cannot pass for this input's answer.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool meets(const XRectangle& r) const {
    return r.x < x + w && x < r.x + r.width && r.y < y + h && y < r.y + r.height;
  }
};

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

Display* dpy = nullptr;
Window root = 0;
Window target = 0;
int damage_event = 0;
Damage damage = 0;

// The window's origin on the screen, asked each time: a window may move between requests.
void origin(int& ox, int& oy) {
  ox = oy = 0;
  if (target == 0 || target == root) return;
  Window child = 0;
  XTranslateCoordinates(dpy, target, root, 0, 0, &ox, &oy, &child);
}

std::vector<KeyCode> keycodes(const std::string& spec) {
  std::vector<KeyCode> codes;
  std::stringstream parts(spec);
  std::string part;
  while (std::getline(parts, part, '+')) {
    if (part == "ctrl")
      part = "Control_L";
    else if (part == "shift")
      part = "Shift_L";
    else if (part == "alt")
      part = "Alt_L";
    KeySym sym = XStringToKeysym(part.c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (code == 0) return {};
    codes.push_back(code);
  }
  return codes;
}

// Everything the server reported so far is old news.
void drain() {
  XSync(dpy, False);
  while (XPending(dpy)) {
    XEvent event;
    XNextEvent(dpy, &event);
  }
  XDamageSubtract(dpy, damage, None, None);
  XSync(dpy, False);
  while (XPending(dpy)) {
    XEvent event;
    XNextEvent(dpy, &event);
  }
}

bool bright(const Rect& area, int level) {
  XImage* image = XGetImage(dpy, root, area.x, area.y, static_cast<unsigned>(area.w), static_cast<unsigned>(area.h),
                            AllPlanes, ZPixmap);
  if (!image) return false;
  bool found = false;
  for (int y = 0; y < area.h && !found; ++y) {
    for (int x = 0; x < area.w; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      if (static_cast<int>((p >> 16) & 0xff) >= level && static_cast<int>((p >> 8) & 0xff) >= level &&
          static_cast<int>(p & 0xff) >= level) {
        found = true;
        break;
      }
    }
  }
  XDestroyImage(image);
  return found;
}

// The rectangle's pixels, row by row.
std::vector<char> pixels(const Rect& area) {
  std::vector<char> out;
  XImage* image = XGetImage(dpy, root, area.x, area.y, static_cast<unsigned>(area.w), static_cast<unsigned>(area.h),
                            AllPlanes, ZPixmap);
  if (!image) return out;
  const size_t row = static_cast<size_t>(area.w) * static_cast<size_t>(image->bits_per_pixel / 8);
  out.resize(row * static_cast<size_t>(area.h));
  for (int y = 0; y < area.h; ++y)
    std::memcpy(out.data() + row * static_cast<size_t>(y), image->data + static_cast<size_t>(y) * image->bytes_per_line,
                row);
  XDestroyImage(image);
  return out;
}

// Hands each damage report to `seen` with its time, and asks `settled` between reports, until
// either says done (true) or the deadline passes (false).
template <typename Seen, typename Settled>
bool watch(double deadline, Seen seen, Settled settled) {
  const int fd = ConnectionNumber(dpy);
  for (;;) {
    while (XPending(dpy)) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type != damage_event + XDamageNotify) continue;
      if (seen(reinterpret_cast<XDamageNotifyEvent*>(&event)->area, now_ms())) return true;
    }
    if (settled()) return true;
    const double left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, left > 20 ? 20 : static_cast<int>(left) + 1);
  }
}

std::string answer(const std::string& request) {
  auto bar = request.find('|');
  if (bar == std::string::npos) return "error: no '|'";
  std::stringstream act(request.substr(0, bar)), want(request.substr(bar + 1));
  std::string action, mode, word;
  act >> action;
  Rect area;
  want >> area.x >> area.y >> area.w >> area.h >> mode;
  if (!want || area.w <= 0 || area.h <= 0) return "error: bad rectangle";
  int ox = 0, oy = 0;
  origin(ox, oy);
  area.x += ox;
  area.y += oy;
  int level = 0, min_width = 0;
  double quiet_ms = 0, timeout_ms = 10000, settle_ms = 0;
  if (mode == "bright")
    want >> level;
  else if (mode == "quiet")
    want >> min_width >> quiet_ms;
  else if (mode == "still")
    want >> quiet_ms;
  else if (mode != "first" && mode != "changed")
    return "error: unknown mode " + mode;
  while (want >> word) {
    if (word == "timeout")
      want >> timeout_ms;
    else if (word == "settle")
      want >> settle_ms;
  }

  std::vector<KeyCode> codes;
  int cx = 0, cy = 0, count = 1;
  double every_ms = 0;
  if (action == "key" || action == "type") {
    act >> word;
    codes = keycodes(word);
    if (codes.empty()) return "error: unknown key " + word;
    if (action == "type" && !(act >> count >> every_ms && count >= 1 && every_ms >= 0))
      return "error: type needs a count and an interval";
  } else if (action == "click") {
    act >> cx >> cy;
    cx += ox;
    cy += oy;
    XTestFakeMotionEvent(dpy, -1, cx, cy, CurrentTime);
  } else if (action != "none") {
    return "error: unknown action " + action;
  }

  const auto press = [&] {
    for (KeyCode code : codes) XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
    XFlush(dpy);
  };
  // Waits out a paint still owed to the input before.
  if (settle_ms > 0) {
    drain();
    double calm_since = now_ms();
    watch(
        calm_since + 2000,
        [&](const XRectangle& r, double at) {
          XDamageSubtract(dpy, damage, None, None);
          if (area.meets(r)) calm_since = at;
          return false;
        },
        [&] { return now_ms() - calm_since >= settle_ms; });
  }
  // All but the last of a typed run at their pace; what they changed before the last is old news,
  // and the wait for the last key includes reading what the screen holds.
  double pressed = 0;
  for (int i = 1; i < count; ++i) {
    pressed = now_ms();
    press();
    if (i + 1 < count) usleep(static_cast<useconds_t>(std::max(0.0, every_ms - (now_ms() - pressed)) * 1000));
  }
  drain();
  bool dark = mode == "bright" && !bright(area, level);
  std::vector<char> before = mode == "changed" || mode == "still" ? pixels(area) : std::vector<char>();
  if ((mode == "changed" || mode == "still") && before.empty()) return "error: cannot read the rectangle";
  if (count > 1) {
    drain();
    usleep(static_cast<useconds_t>(std::max(0.0, every_ms - (now_ms() - pressed)) * 1000));
  }
  const double start = now_ms();
  if (action == "key" || action == "type") {
    press();
  } else if (action == "click") {
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  }
  XFlush(dpy);

  const double deadline = start + timeout_ms;
  double last = -1;
  // VELTO_SCREEN_TRACE lists every damage report with its time, to see what keeps an area changing.
  static const bool trace = std::getenv("VELTO_SCREEN_TRACE") != nullptr;
  if (trace) {
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    std::fprintf(
        stderr, "request %s at %.2f\n", request.c_str(),
        static_cast<double>(wall.tv_sec) * 1000.0 + static_cast<double>(wall.tv_nsec) / 1e6 - (now_ms() - start));
  }
  bool ok = watch(
      deadline,
      [&](const XRectangle& r, double at) {
        // Re-armed at each report, so the next change is reported too.
        XDamageSubtract(dpy, damage, None, None);
        if (trace)
          std::fprintf(stderr, "  %8.2f %4d %4d %4dx%-4d%s\n", at - start, r.x - ox, r.y - oy, r.width, r.height,
                       area.meets(r) ? " *" : "");
        if (!area.meets(r)) return false;
        if (mode == "first") {
          last = at;
          return true;
        }
        if (mode == "changed") {
          if (pixels(area) == before) return false;
          last = at;
          return true;
        }
        if (mode == "still") {
          std::vector<char> now = pixels(area);
          if (now == before) return false;
          before = std::move(now);
          last = at;
          return false;
        }
        if (mode == "bright") {
          if (!bright(area, level)) {
            dark = true;
            return false;
          }
          if (!dark) return false;
          last = at;
          return true;
        }
        if (r.width >= min_width) last = at;
        return false;
      },
      [&] { return (mode == "quiet" || mode == "still") && last >= 0 && now_ms() - last >= quiet_ms; });
  if (!ok || last < 0) return "timeout";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", last - start);
  return text;
}

}  // namespace

int main() {
  dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "screen: cannot open the display\n");
    return 1;
  }
  int error_base = 0, major = 0, minor = 0, event_base = 0;
  if (!XDamageQueryExtension(dpy, &damage_event, &error_base) ||
      !XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "screen: the X server lacks DAMAGE or XTEST\n");
    return 1;
  }
  root = DefaultRootWindow(dpy);
  target = root;
  damage = XDamageCreate(dpy, root, XDamageReportRawRectangles);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("window ", 0) == 0) {
      target = static_cast<Window>(std::stoul(line.substr(7), nullptr, 0));
      std::cout << "ok" << std::endl;
      continue;
    }
    std::cout << answer(line) << std::endl;
  }
  XDamageDestroy(dpy, damage);
  XCloseDisplay(dpy);
  return 0;
}
