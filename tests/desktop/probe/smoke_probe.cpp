#include "smoke_probe.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/test_seams/write_faults.hpp"
#include "probe_scripts.hpp"

namespace velto::probe {
namespace {

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Pending {
  SmokeProbe* probe;
  const char* label;
};

}  // namespace

SmokeProbe::SmokeProbe(WebKitWebView* view, GtkWindow* window)
    : view_(view),
      window_(window),
      probe_(env_on("VELTO_SMOKE_PROBE")),
      timing_calls_(std::atoi(env_text("VELTO_SMOKE_PINGS").c_str())),
      open_first_(env_text("VELTO_SMOKE_OPEN")),
      open_second_(env_text("VELTO_SMOKE_OPEN_SECOND")) {
  if (std::string file = env_text("VELTO_BENCH_SCRIPT"); !file.empty()) {
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    bench_script_ = text.str();
  }
  // A save that fails on purpose, whatever the file system: the close question must name its error.
  if (std::string path = env_text("VELTO_SMOKE_FAILING_WRITE"); !path.empty())
    fs_ops::set_failing_writes_for_tests({path});
  if (std::string path = env_text("VELTO_SMOKE_SLOW_WRITE"); !path.empty())
    fs_ops::set_slow_writes_for_tests(
        {path}, std::chrono::milliseconds(std::atoi(env_text("VELTO_SMOKE_SLOW_WRITE_MS").c_str())));
  const bool timing = timing_calls_ > 0 || !open_first_.empty() || !bench_script_.empty();
  if (!probe_ && !timing) return;
  cancel_ = g_cancellable_new();
  if (!probe_) return;
  signal_source_ = g_unix_signal_add(
      SIGUSR1,
      [](gpointer self) -> gboolean {
        static_cast<SmokeProbe*>(self)->resize_requested();
        return G_SOURCE_CONTINUE;
      },
      this);
}

bool SmokeProbe::needs_mount() {
  return env_on("VELTO_SMOKE_PROBE") || std::atoi(env_text("VELTO_SMOKE_PINGS").c_str()) > 0 ||
         !env_text("VELTO_SMOKE_OPEN").empty() || !env_text("VELTO_BENCH_SCRIPT").empty();
}

SmokeProbe::~SmokeProbe() {
  if (signal_source_) g_source_remove(signal_source_);
  if (timer_) g_source_remove(timer_);
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
}

// The mount and the start-up marks are printed by the host's own report, which the probe's main
// switches on; the probe starts its steps at the mount.
void SmokeProbe::page_call(std::string_view command, const Payload& payload) {
  if (!cancel_ || command != "ping" || !payload.value.is_object()) return;
  auto message = payload.value.find("message");
  if (message == payload.value.end() || !message->is_string()) return;
  if (!bench_script_.empty() && message->get<std::string>().rfind("bench:", 0) == 0) {
    std::fprintf(stderr, "velto: %s\n", message->get<std::string>().c_str());
    std::fflush(stderr);
    return;
  }
  if (mounted_ || *message != "mounted") return;
  mounted_ = true;
  if (timing_calls_ > 0) {
    GVariantBuilder timing;
    g_variant_builder_init(&timing, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&timing, "{sv}", "calls", g_variant_new_int32(timing_calls_));
    run_script("timing", kTimingScript.data(), g_variant_builder_end(&timing));
  }
  if (!bench_script_.empty()) run_script("bench", bench_script_.c_str(), nullptr);
  if (!open_first_.empty()) {
    std::string marker = env_text("VELTO_SMOKE_OPEN_MARKER");
    GVariantBuilder open;
    g_variant_builder_init(&open, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&open, "{sv}", "first", g_variant_new_string(open_first_.c_str()));
    g_variant_builder_add(&open, "{sv}", "second", g_variant_new_string(open_second_.c_str()));
    g_variant_builder_add(&open, "{sv}", "marker", g_variant_new_string(marker.c_str()));
    run_script("open", kOpenScript.data(), g_variant_builder_end(&open));
  }
  if (!probe_) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "value", g_variant_new_string(env_text("VELTO_SMOKE_VALUE").c_str()));
  g_variant_builder_add(&args, "{sv}", "asset", g_variant_new_string(env_text("VELTO_SMOKE_ASSET").c_str()));
  g_variant_builder_add(&args, "{sv}", "dialogs", g_variant_new_string(env_text("VELTO_SMOKE_DIALOGS").c_str()));
  g_variant_builder_add(&args, "{sv}", "html", g_variant_new_string(env_text("VELTO_SMOKE_HTML").c_str()));
  g_variant_builder_add(&args, "{sv}", "edit", g_variant_new_string(env_text("VELTO_SMOKE_EDIT").c_str()));
  g_variant_builder_add(&args, "{sv}", "markdown", g_variant_new_string(env_text("VELTO_SMOKE_MARKDOWN").c_str()));
  g_variant_builder_add(&args, "{sv}", "pdf", g_variant_new_string(env_text("VELTO_SMOKE_PDF").c_str()));
  run_script("checks", kChecksScript.data(), g_variant_builder_end(&args));
}

void SmokeProbe::run_script(const char* label, const char* body, void* arguments) {
  webkit_web_view_call_async_javascript_function(
      view_, body, -1, static_cast<GVariant*>(arguments), nullptr, nullptr, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) {
          if (!cancelled) std::fprintf(stderr, "velto: probe %s failed: %s\n", pending->label, error->message);
          g_error_free(error);
        }
        if (!cancelled) pending->probe->step_done(pending->label, value);
        if (value) g_object_unref(value);
        delete pending;
      },
      new Pending{this, label});
}

void SmokeProbe::step_done(const char* label, void* result) {
  if (result) {
    char* text = jsc_value_to_string(static_cast<JSCValue*>(result));
    std::fprintf(stderr, "velto: probe %s %s\n", label, text ? text : "null");
    g_free(text);
  }
  std::fflush(stderr);
  std::string_view step(label);
  if (step == "checks")
    checks_done();
  else if (step == "events" && env_on("VELTO_SMOKE_CLOSE"))
    run_script("close", kCloseScript.data(), nullptr);
}

void SmokeProbe::checks_done() {
  checks_done_ = true;
  if (resize_wanted_) resize_step();
}

void SmokeProbe::resize_requested() {
  resize_wanted_ = true;
  if (checks_done_) resize_step();
}

// Asks GTK itself for a size below the minimum; the geometry hints must hold it at 800×600.
void SmokeProbe::resize_step() {
  if (resized_) return;
  resized_ = true;
  gtk_window_resize(window_, 400, 300);
  timer_ = g_timeout_add(
      1000,
      [](gpointer self) -> gboolean {
        auto* probe = static_cast<SmokeProbe*>(self);
        probe->timer_ = 0;
        probe->run_script("events", kEventsScript.data(), nullptr);
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace velto::probe
