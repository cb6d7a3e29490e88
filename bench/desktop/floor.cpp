// The floor the desktop host adds to: a bare GTK window with a WebKitGTK view that loads a
// one-line page from a custom scheme and posts one message at once and one after its first paint.
// Prints when each arrives. With a file as argument it serves that page instead and also prints
// every text message; with a second one it serves that file as a PDF at any path ending in ".pdf".
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

constexpr char kPage[] =
    "<!doctype html><script>webkit.messageHandlers.floor.postMessage(1);"
    "requestAnimationFrame(() => setTimeout(() => webkit.messageHandlers.painted.postMessage(1), 0))</script>";

void print_now(const char* what) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::fprintf(stderr, "floor: %s at %lld\n", what, static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}
std::string page = kPage;
std::string document;

bool gpu_usable() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (e.path().filename().string().rfind("renderD", 0) != 0) continue;
    int fd = ::open(e.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1) {
    std::ostringstream text;
    text << std::ifstream(argv[1], std::ios::binary).rdbuf();
    page = text.str();
  }
  if (argc > 2) {
    std::ostringstream text;
    text << std::ifstream(argv[2], std::ios::binary).rdbuf();
    document = text.str();
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "floor",
      [](WebKitURISchemeRequest* request, gpointer) {
        std::string_view path = webkit_uri_scheme_request_get_path(request);
        const bool pdf = !document.empty() && path.size() > 4 && path.substr(path.size() - 4) == ".pdf";
        const std::string& body = pdf ? document : page;
        GInputStream* stream =
            g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()),
                                         pdf ? "application/pdf" : "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     if (jsc_value_is_string(value)) {
                       char* text = jsc_value_to_string(value);
                       std::fprintf(stderr, "floor: message %s\n", text);
                       g_free(text);
                       return;
                     }
                     print_now("first message");
                   }),
                   nullptr);
  g_signal_connect(
      content, "script-message-received::painted",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { print_now("first paint"); }),
      nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  WebKitSettings* settings = webkit_settings_new();
  // The host's own choice on a machine without a GPU, so both sides render the same way.
  if (!gpu_usable())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/");
  gtk_main();
  return 0;
}
