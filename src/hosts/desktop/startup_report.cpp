#include "startup_report.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace velto::gtk {
namespace {

long long realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

StartupReport::StartupReport(WebKitWebView* view) {
  const char* on = std::getenv("VELTO_REPORT_MOUNTED");
  on_ = on && *on && std::string_view(on) != "0";
  if (!on_) return;
  // Before the page loads: the page then marks its mount and reports its start-up.
  const char* allow[] = {"velto://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new("window.__VELTO_PROBES__ = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

void StartupReport::observe(std::string_view command, const Payload& payload) {
  if (!on_) return;
  if (!first_seen_) {
    first_seen_ = true;
    std::fprintf(stderr, "velto: first command %.*s at %lld\n", static_cast<int>(command.size()), command.data(),
                 realtime_ns());
  }
  if (!payload.value.is_object()) return;
  if (command == "log_frontend") {
    report_marks(payload);
    return;
  }
  if (command != "ping") return;
  auto message = payload.value.find("message");
  if (message == payload.value.end() || !message->is_string()) return;
  if (*message == "painted" && !painted_) {
    painted_ = true;
    std::fprintf(stderr, "velto: page painted at %lld\n", realtime_ns());
    std::fflush(stderr);
  }
  if (mounted_ || *message != "mounted") return;
  mounted_ = true;
  std::fprintf(stderr, "velto: page mounted\n");
  std::fflush(stderr);
}

// The page's start-up marks, as it sends them to the log.
void StartupReport::report_marks(const Payload& payload) {
  auto args = payload.value.find("args");
  if (args == payload.value.end() || !args->is_object()) return;
  auto message = args->find("message");
  if (message == args->end() || !message->is_string()) return;
  const auto& text = message->get_ref<const std::string&>();
  if (text.rfind("[Startup] ", 0) != 0) return;
  std::fprintf(stderr, "velto: page start-up %s\n", text.c_str() + 10);
  std::fflush(stderr);
}

}  // namespace velto::gtk
