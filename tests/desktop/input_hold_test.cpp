// The host's held input with real GDK events and a page whose count of taken keys the test gives:
// what passes, what waits, in which order it reaches the view, and when it goes anyway.
#include "input_hold.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace velto::gtk {
namespace {

constexpr guint16 kKeycode = 38;

// An event of the step's kind (k key press, u key release, c click, m motion) at the given time.
// Made by hand, not by gdk_event_new: copying an event GDK made looks for its display.
GdkEvent make_event(char kind, guint32 time) {
  GdkEvent event{};
  event.type = kind == 'k'   ? GDK_KEY_PRESS
               : kind == 'u' ? GDK_KEY_RELEASE
               : kind == 'c' ? GDK_BUTTON_PRESS
                             : GDK_MOTION_NOTIFY;
  if (kind == 'k' || kind == 'u') {
    event.key.time = time;
    event.key.hardware_keycode = kKeycode;
  } else if (kind == 'c') {
    event.button.time = time;
    event.button.button = 1;
  } else {
    event.motion.time = time;
  }
  return event;
}

std::string name_of(const GdkEvent* event) {
  switch (event->type) {
    case GDK_KEY_PRESS:
      return "k" + std::to_string(event->key.time);
    case GDK_KEY_RELEASE:
      return "u" + std::to_string(event->key.time);
    case GDK_BUTTON_PRESS:
      return "c" + std::to_string(event->button.time);
    default:
      return "m" + std::to_string(event->motion.time);
  }
}

// Runs the steps and tells what happened, one word per event or release:
//   k<t> u<t> c<t> m<t>  the view receives that event: "pass k1" or "hold c2"
//   K<t>                 the engine hands the press at t back (the same event again)
//   a<n>                 the page answers that it took n presses
//   w                    wait until the page is asked again
//   s<n>                 the page keeps answering n until the held input goes
//   f                    a frame of the page took a key press
//   x                    a close waits for the keys typed before it
//   r                    the page reloads; g the view goes
// Replayed events come as "replay c2", each release as "released".
std::string run(const std::string& steps) {
  std::vector<std::string> said;
  std::function<void(std::int64_t)> pending;
  InputHold* hold_ptr = nullptr;
  InputHold hold([&](std::function<void(std::int64_t)> answer) { pending = std::move(answer); },
                 [&](GdkEvent* event) {
                   // The view's handler sees a replayed event again and must let it through.
                   said.push_back((hold_ptr->take(event) ? "re-held " : "replay ") + name_of(event));
                 });
  hold_ptr = &hold;
  hold.set_released([&] { said.push_back("released"); });
  auto answer = [&](std::int64_t count) {
    if (!pending) return said.push_back("no question");
    auto reply = std::move(pending);
    pending = nullptr;
    reply(count);
  };
  auto wait_for_question = [&] {
    gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while (!pending && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
  };

  std::istringstream words(steps);
  for (std::string step; words >> step;) {
    char kind = step[0];
    auto number = step.size() > 1 ? std::stoll(step.substr(1)) : 0;
    if (kind == 'K') kind = 'k';
    if (kind == 'k' || kind == 'u' || kind == 'c' || kind == 'm') {
      GdkEvent event = make_event(kind, static_cast<guint32>(number));
      said.push_back((hold.take(&event) ? "hold " : "pass ") + name_of(&event));
    } else if (kind == 'a') {
      answer(number);
    } else if (kind == 'w') {
      wait_for_question();
    } else if (kind == 's') {
      gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
      while (said.empty() || said.back() != "released") {
        if (g_get_monotonic_time() > until) return "never released";
        wait_for_question();
        answer(number);
      }
    } else if (kind == 'f') {
      hold.frame_took();
    } else if (kind == 'x') {
      hold.wait_for_keys();
    } else if (kind == 'r') {
      hold.page_reloaded();
    } else if (kind == 'g') {
      hold.view_gone();
    }
  }
  std::string out;
  for (const auto& word : said) out += (out.empty() ? "" : ", ") + word;
  return out;
}

TEST(DesktopInputHold, ClicksWaitForTheKeysTypedBeforeThem) {
  struct Case {
    const char* steps;
    const char* happened;
  };
  const Case cases[] = {
      // Keys pass at once; so does a click when the page has every key.
      {"k1 u1 c2", "pass k1, pass u1, hold c2"},
      {"c1 m2", "pass c1, pass m2"},
      {"k1 c2 a1", "pass k1, hold c2, replay c2, released"},
      // Behind a held click everything waits, and reaches the view in its order.
      {"k1 c2 k3 m4 u5 a1 w a2",
       "pass k1, hold c2, hold k3, hold m4, hold u5, replay c2, replay k3, replay m4, "
       "replay u5, released"},
      // A press the engine hands back is no second key to wait for.
      {"k1 K1 c2 a1", "pass k1, pass k1, hold c2, replay c2, released"},
      // A page that failed to answer is asked again.
      {"k1 c2 a-1 w a1", "pass k1, hold c2, replay c2, released"},
      // A new page counts from zero and takes what was held.
      {"k1 c2 r c3", "pass k1, hold c2, replay c2, released, pass c3"},
      // Held input goes with the view.
      {"k1 c2 g", "pass k1, hold c2, released"},
      // Keys taken in a frame (a preview) count at once; the page's late answer then changes nothing.
      {"k1 c2 f a0", "pass k1, hold c2, replay c2, released"},
      // A close waits for the keys as a click does.
      {"k1 x a0 w a1", "pass k1, released"},
      {"k1 x f", "pass k1, released"},
      // A page that takes no more keys for a while (an input method kept one) lets the click go.
      {"k1 k2 c3 s1", "pass k1, pass k2, hold c3, replay c3, released"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.steps), c.happened) << c.steps;
}

}  // namespace
}  // namespace velto::gtk
