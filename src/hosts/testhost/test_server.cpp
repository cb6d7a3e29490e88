#include "test_server.hpp"

#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include <cstring>

#include "platform/test_seams/write_faults.hpp"
#include "shell/assets.hpp"
#include "shell/call_body.hpp"
#include "shell/runtime.hpp"
#include "shell/secret.hpp"
#include "shell/slice_stream.hpp"

namespace velto::testhost {

struct TestServer::EventClient {
  SoupServerMessage* msg;
  bool open = true;
};

namespace {

using shell::random_token;
using shell::same_secret;

constexpr goffset kBodyLimit = goffset{64} << 20;

// The response body takes the text over without a copy (answers can hold whole files).
void respond_text(SoupServerMessage* msg, int status, std::string text,
                  const char* mime = "text/plain; charset=utf-8") {
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_headers_set_content_type(soup_server_message_get_response_headers(msg), mime, nullptr);
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
  g_bytes_unref(bytes);
}

void no_store(SoupServerMessage* msg) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
}

void handler(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
  static_cast<TestServer*>(self)->handle(msg, path);
}

// Every answer: no other page may frame it, and the connection ends with it. Idle keep-alive
// connections whose client had gone were never released, and a thousand of them left the host
// without descriptors.
void request_started(SoupServer*, SoupServerMessage* msg, gpointer) {
  auto* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
  soup_message_headers_replace(headers, "Connection", "close");
}

// The chunks of a large body as they arrive, kept by the message. Flattening them into one buffer
// would copy the whole body on the loop; the worker that reads the body joins them instead.
struct BodyChunks {
  std::vector<GBytes*> chunks;
  std::size_t since_pause = 0;
  ~BodyChunks() {
    for (GBytes* chunk : chunks) g_bytes_unref(chunk);
  }
};
constexpr const char* kBodyChunks = "velto-body-chunks";
// The server reads a body for as long as the client keeps sending: a large one is taken this much
// at a time, and what else waits on the loop (another call) runs in between.
constexpr std::size_t kReadBeforeYield = std::size_t{1} << 20;

void keep_chunks(SoupServerMessage* msg) {
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  g_object_set_data_full(G_OBJECT(msg), kBodyChunks, new std::shared_ptr<BodyChunks>(std::make_shared<BodyChunks>()),
                         [](gpointer p) { delete static_cast<std::shared_ptr<BodyChunks>*>(p); });
  g_signal_connect(msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage* m, GBytes* chunk, gpointer) {
                     auto* kept =
                         static_cast<std::shared_ptr<BodyChunks>*>(g_object_get_data(G_OBJECT(m), kBodyChunks));
                     if (!kept) return;
                     BodyChunks& body = **kept;
                     body.chunks.push_back(g_bytes_ref(chunk));
                     body.since_pause += g_bytes_get_size(chunk);
                     if (body.since_pause < kReadBeforeYield) return;
                     body.since_pause = 0;
                     soup_server_message_pause(m);
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         [](gpointer data) -> gboolean {
                           auto* paused = static_cast<SoupServerMessage*>(data);
                           soup_server_message_unpause(paused);
                           g_object_unref(paused);
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(m), nullptr);
                   }),
                   nullptr);
}

// The request body: its kept chunks, or the accumulated body in one piece.
shell::CallBody request_body(SoupServerMessage* msg, bool raw) {
  shell::CallBody body;
  body.raw = raw;
  if (auto* kept = static_cast<std::shared_ptr<BodyChunks>*>(g_object_get_data(G_OBJECT(msg), kBodyChunks))) {
    for (GBytes* chunk : (*kept)->chunks) {
      gsize size = 0;
      const char* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
      if (size) body.pieces.emplace_back(data, size);
    }
    body.owner = *kept;
    return body;
  }
  std::shared_ptr<GBytes> bytes(soup_message_body_flatten(soup_server_message_get_request_body(msg)), g_bytes_unref);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  if (size) body.pieces.emplace_back(data, size);
  body.owner = bytes;
  return body;
}

// Runs once the request's headers are read: a body over the bound, or of no stated length, is
// refused. The server still drains what the client sends (and answers after it), but keeps none
// of it.
void early_handler(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  auto* headers = soup_server_message_get_request_headers(msg);
  SoupEncoding encoding = soup_message_headers_get_encoding(headers);
  if (encoding == SOUP_ENCODING_NONE) return;
  if (encoding == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(headers) <= kBodyLimit) {
    if (soup_message_headers_get_content_length(headers) > goffset{shell::kLoopDecodeLimit}) keep_chunks(msg);
    return;
  }
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  if (encoding == SOUP_ENCODING_CONTENT_LENGTH)
    respond_text(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "request bodies are limited to 64 MiB");
  else
    respond_text(msg, SOUP_STATUS_LENGTH_REQUIRED, "request bodies need a Content-Length");
}

void send_scheme_response(SoupServerMessage* msg, shell::SchemeResponse r) {
  auto* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  no_store(msg);
  soup_server_message_set_status(msg, r.status, nullptr);
  if (r.file) {
    // Read whole: the files of the tests are small, and a stream would need chunked replies.
    std::string error;
    std::string body(r.file->length, '\0');
    gsize got = 0;
    GError* failure = nullptr;
    GInputStream* stream = r.file->length ? shell::open_slice_stream(*r.file, error) : nullptr;
    if (stream && !g_input_stream_read_all(stream, body.data(), body.size(), &got, nullptr, &failure)) {
      error = failure ? failure->message : "read failed";
      g_clear_error(&failure);
    }
    if (stream) g_object_unref(stream);
    if (!error.empty()) return respond_text(msg, 500, error);
    body.resize(got);
    return respond_text(msg, r.status, std::move(body), r.mime.c_str());
  }
  soup_server_message_set_response(msg, r.mime.c_str(), SOUP_MEMORY_COPY, r.body.data(), r.body.size());
}

// Here local files are served at /__velto/asset/ of the page's own origin, not under the asset
// scheme: the Markdown preview's policy, which admits the scheme, admits that folder in its place.
void admit_local_files(shell::SchemeResponse& r, unsigned port) {
  const std::string source = "http://127.0.0.1:" + std::to_string(port) + "/__velto/asset/";
  for (auto& [name, value] : r.headers) {
    if (name != "Content-Security-Policy") continue;
    for (auto at = value.find(" asset:"); at != std::string::npos; at = value.find(" asset:", at + source.size()))
      value.replace(at + 1, 6, source);
  }
}

}  // namespace

TestServer::TestServer(AppHandle app, const shell::AppContext& context, shell::CommandRouter router)
    : app_(std::move(app)), context_(context), token_(random_token()) {
  invoker_ = std::make_unique<shell::Invoker>(app_, std::move(router), *this);
  set_event_sink(*app_.core(), this);
}

TestServer::~TestServer() {
  if (keep_alive_) g_source_remove(keep_alive_);
  set_event_sink(*app_.core(), nullptr);
  if (server_) g_object_unref(server_);
}

bool TestServer::listen(unsigned port, std::string& error) {
  server_ = soup_server_new("server-header", "velto-testhost", nullptr);
  soup_server_add_early_handler(server_, nullptr, early_handler, this, nullptr);
  soup_server_add_handler(server_, nullptr, handler, this, nullptr);
  g_signal_connect(server_, "request-started", G_CALLBACK(request_started), nullptr);
  GError* err = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  g_object_unref(loopback);
  gboolean ok = soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &err);
  g_object_unref(address);
  if (!ok) {
    error = err ? err->message : "listen failed";
    g_clear_error(&err);
    return false;
  }
  // A page that closed its event stream is only noticed when something is written to it.
  keep_alive_ = g_timeout_add_seconds(
      1,
      +[](gpointer self) -> gboolean {
        static_cast<TestServer*>(self)->keep_alive();
        return G_SOURCE_CONTINUE;
      },
      this);
  GSList* uris = soup_server_get_uris(server_);
  if (uris) port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return true;
}

bool TestServer::has_bearer(SoupServerMessage* msg) const {
  const char* auth = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Authorization");
  if (!auth) return false;
  std::string a(auth);
  return a.rfind("Bearer ", 0) == 0 && same_secret(a.substr(7), token_);
}

bool TestServer::authorised(SoupServerMessage* msg, bool allow_query_token) {
  auto* headers = soup_server_message_get_request_headers(msg);
  const std::string port = std::to_string(port_);
  const char* host = soup_message_headers_get_one(headers, "Host");
  if (!host || (std::string(host) != "127.0.0.1:" + port && std::string(host) != "localhost:" + port)) return false;
  if (const char* origin = soup_message_headers_get_one(headers, "Origin")) {
    std::string o(origin);
    if (o != "http://127.0.0.1:" + port && o != "http://localhost:" + port) return false;
  }
  if (allow_query_token || has_bearer(msg)) return true;
  if (const char* cookie = soup_message_headers_get_list(headers, "Cookie")) {
    std::string c(cookie);
    std::size_t pos = 0;
    while (pos < c.size()) {
      auto end = c.find(';', pos);
      std::string part = c.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? c.size() : end + 1;
      while (!part.empty() && part.front() == ' ') part.erase(0, 1);
      if (part.rfind("velto_token=", 0) == 0 && same_secret(part.substr(12), token_)) return true;
    }
  }
  return false;
}

void TestServer::handle(SoupServerMessage* msg, const char* raw_path) {
  std::string path = raw_path ? raw_path : "/";
  std::string method = soup_server_message_get_method(msg);
  GUri* uri = soup_server_message_get_uri(msg);
  const char* query = g_uri_get_query(uri);

  // The entry URL carries the token once; it becomes a cookie and the page loads without it.
  if (method == "GET" && path == "/" && query) {
    GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
    const char* given = params ? static_cast<const char*>(g_hash_table_lookup(params, "token")) : nullptr;
    bool good = given && same_secret(given, token_) && authorised(msg, true);
    if (params) g_hash_table_unref(params);
    if (given) {
      if (!good) return respond_text(msg, 403, "forbidden");
      auto* headers = soup_server_message_get_response_headers(msg);
      std::string cookie = "velto_token=" + token_ + "; HttpOnly; SameSite=Strict; Path=/";
      soup_message_headers_append(headers, "Set-Cookie", cookie.c_str());
      soup_message_headers_append(headers, "Location", "/");
      no_store(msg);
      soup_server_message_set_status(msg, 302, nullptr);
      return;
    }
  }
  if (preview_picture(msg, path)) return serve_asset(msg, path);
  if (!authorised(msg, false)) return respond_text(msg, 403, "forbidden");
  // Any form, one in a preview included, can post with the page's cookie, but none can set a
  // header or a JSON body type.
  if (method != "GET" && method != "HEAD" && !has_bearer(msg) && !has_json_body(msg))
    return respond_text(msg, 403, "posts need the Bearer header or a JSON body");

  const std::string ipc = "/__velto/ipc/", asset = "/__velto/asset/", test = "/__velto/test/";
  if (path.rfind(ipc, 0) == 0) {
    if (method != "POST") return respond_text(msg, 405, "commands are POST requests");
    bool ok = true;
    std::string command = shell::percent_decode(path.substr(ipc.size()), ok);
    if (!ok) return respond_text(msg, 400, "command name cannot be decoded");
    return handle_ipc(msg, command);
  }
  if (path == "/__velto/events") return handle_events(msg);
  if (path.rfind(test, 0) == 0) return handle_test_fixture(msg, path.substr(test.size()));
  if (method != "GET" && method != "HEAD") return respond_text(msg, 405, "method not allowed");
  if (path.rfind(asset, 0) == 0) {
    // Local files go to the editor's own page only, never to another page that names them.
    auto* headers = soup_server_message_get_request_headers(msg);
    const char* site = soup_message_headers_get_one(headers, "Sec-Fetch-Site");
    if (site && std::string_view(site) != "same-origin") return respond_text(msg, 403, "forbidden");
    return serve_asset(msg, path);
  }
  auto page = shell::serve_app_scheme(*context_.assets, path);
  if (path == shell::kMarkdownPreviewPath) admit_local_files(page, port_);
  send_scheme_response(msg, std::move(page));
}

void TestServer::serve_asset(SoupServerMessage* msg, const std::string& path) {
  const char* range = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");
  auto r = shell::serve_asset_scheme(std::string_view(path).substr(std::string_view("/__velto/asset/").size()),
                                     range ? std::optional<std::string_view>(range) : std::nullopt);
  // The PDF viewer frames them; browsers take this over X-Frame-Options.
  r.headers.emplace_back("Content-Security-Policy", "frame-ancestors 'self'");
  send_scheme_response(msg, std::move(r));
}

// A picture the Markdown preview shows. Its frame is sandboxed: its requests come from no origin
// ("null"), carry no cookie and name no page, so only that much is served without the page's
// cookie: a GET for an image element of a file whose type is a picture, never a document.
bool TestServer::preview_picture(SoupServerMessage* msg, const std::string& path) const {
  const std::string_view prefix = "/__velto/asset/";
  if (path.rfind(prefix, 0) != 0 || std::string_view(soup_server_message_get_method(msg)) != "GET") return false;
  auto* headers = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(headers, "Host");
  const char* dest = soup_message_headers_get_one(headers, "Sec-Fetch-Dest");
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  if (!host || std::string_view(host) != "127.0.0.1:" + std::to_string(port_)) return false;
  if (!dest || std::string_view(dest) != "image" || !origin || std::string_view(origin) != "null") return false;
  bool ok = true;
  std::string file = shell::percent_decode(std::string_view(path).substr(prefix.size()), ok);
  return ok && shell::mime_for_path(file).rfind("image/", 0) == 0;
}

bool TestServer::has_json_body(SoupServerMessage* msg) {
  const char* type = soup_message_headers_get_content_type(soup_server_message_get_request_headers(msg), nullptr);
  return type && g_ascii_strcasecmp(type, "application/json") == 0;
}

void TestServer::handle_ipc(SoupServerMessage* msg, const std::string& command) {
  // The answer comes later: from the command, and for a large body after it is read off the loop.
  soup_server_message_pause(msg);
  g_object_ref(msg);
  auto finish = [msg](int status, std::string text, const char* mime) {
    respond_text(msg, status, std::move(text), mime);
    no_store(msg);
    soup_server_message_unpause(msg);
    g_object_unref(msg);
  };
  auto dispatch = [this, command, finish](Payload payload) {
    shell::Responder responder(app_, [finish](Reply reply) {
      if (reply.resolved)
        finish(200, std::move(reply.body), "application/json");
      else
        finish(400, std::move(reply.body), "text/plain; charset=utf-8");
    });
    invoker_->invoke(command, std::move(payload), shell::CallOrigin{}, std::move(responder));
  };
  const char* type = soup_message_headers_get_content_type(soup_server_message_get_request_headers(msg), nullptr);
  bool raw = type && std::strcmp(type, "application/octet-stream") == 0;
  auto decoded = [alive = std::weak_ptr<bool>(alive_), msg, dispatch, finish](Result<Payload, std::string> payload) {
    if (alive.expired()) return g_object_unref(msg);  // read after the server was gone: nobody to answer
    if (!payload) return finish(400, "invalid JSON body: " + payload.error(), "text/plain; charset=utf-8");
    dispatch(std::move(payload.value()));
  };
  shell::decode_call_body(app_, request_body(msg, raw), std::move(decoded));
}

void TestServer::handle_events(SoupServerMessage* msg) {
  auto* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
  no_store(msg);
  soup_server_message_set_status(msg, 200, nullptr);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_body_set_accumulate(body, FALSE);
  static const char hello[] = ": connected\n\n";
  soup_message_body_append(body, SOUP_MEMORY_STATIC, hello, sizeof hello - 1);

  auto client = std::make_shared<EventClient>(EventClient{msg});
  event_clients_.push_back(client);
  // The page's event stream ended: it was reloaded or closed, and lets go of what it held.
  struct Watch {
    std::weak_ptr<EventClient> client;
    std::shared_ptr<AppCore> core;
  };
  auto* watch = new Watch{client, app_.core()};
  g_signal_connect_data(
      msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
        auto* w = static_cast<Watch*>(data);
        if (auto c = w->client.lock()) c->open = false;
        notify_page_release(*w->core, "");
      }),
      watch, [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, static_cast<GConnectFlags>(0));
}

void TestServer::deliver_answered_event(const std::string& name, const std::string& payload_json,
                                        const std::string& answer_json) {
  // Both texts are JSON already: they go into the frame's record as they are.
  deliver_event("velto:answered", "{\"event\":" + to_compact_json(Json(name)) + ",\"payload\":" + payload_json +
                                      ",\"answer\":" + answer_json + "}");
}

void TestServer::deliver_event(const std::string& name, const std::string& payload_json) {
  std::string frame = "event: " + name + "\ndata: " + payload_json + "\n\n";
  std::erase_if(event_clients_, [](const auto& c) { return !c->open; });
  for (const auto& c : event_clients_) {
    soup_message_body_append(soup_server_message_get_response_body(c->msg), SOUP_MEMORY_COPY, frame.data(),
                             frame.size());
    soup_server_message_unpause(c->msg);
  }
}

void TestServer::keep_alive() {
  static const char comment[] = ": keep-alive\n\n";
  std::erase_if(event_clients_, [](const auto& c) { return !c->open; });
  for (const auto& c : event_clients_) {
    soup_message_body_append(soup_server_message_get_response_body(c->msg), SOUP_MEMORY_STATIC, comment,
                             sizeof comment - 1);
    soup_server_message_unpause(c->msg);
  }
}

Json TestServer::next_answer() {
  if (answers_.empty()) return "cancelled";
  Json a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

void TestServer::dialog_open(const Json& options, std::function<void(Json)> done) {
  dialogs_.push_back(Json{{"kind", "open"}, {"options", options}});
  Json answer = next_answer();
  done(answer == "cancelled" ? Json(nullptr) : answer);
}

void TestServer::dialog_message(const Json& options, std::function<void(bool)> done) {
  dialogs_.push_back(Json{{"kind", "message"}, {"options", options}});
  Json answer = next_answer();
  if (answer == "hold") {
    held_.push_back(std::move(done));
    return;
  }
  done(answer.is_boolean() ? answer.get<bool>() : (answer.is_string() && answer != "cancelled"));
}

bool TestServer::open_external(const std::string& target, std::string&) {
  opened_.push_back(target);
  return true;
}

namespace {
// A fixture's small JSON body, whole.
std::string fixture_text(SoupServerMessage* msg) {
  std::shared_ptr<GBytes> bytes(soup_message_body_flatten(soup_server_message_get_request_body(msg)), g_bytes_unref);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data ? data : "", size);
}
}  // namespace

void TestServer::handle_test_fixture(SoupServerMessage* msg, const std::string& what) {
  std::string method = soup_server_message_get_method(msg);
  if (what == "dialog-answers" && method == "POST") {
    auto parsed = Payload::parse(fixture_text(msg));
    if (!parsed || !parsed->value.is_array()) return respond_text(msg, 400, "expected a JSON array of answers");
    for (auto& a : parsed->value) answers_.push_back(a);
    return respond_text(msg, 200, to_compact_json(Json{{"queued", answers_.size()}}), "application/json");
  }
  // Answers the oldest held message box: the body is true or false.
  if (what == "dialog-release" && method == "POST") {
    auto parsed = Payload::parse(fixture_text(msg));
    if (!parsed || !parsed->value.is_boolean()) return respond_text(msg, 400, "expected true or false");
    if (held_.empty()) return respond_text(msg, 409, "no message box is held");
    auto done = std::move(held_.front());
    held_.pop_front();
    done(parsed->value.get<bool>());
    return respond_text(msg, 200, to_compact_json(Json{{"held", held_.size()}}), "application/json");
  }
  if (what == "failing-writes" && method == "POST") {
    auto parsed = Payload::parse(fixture_text(msg));
    std::vector<std::string> paths;
    if (parsed && parsed->value.is_array())
      for (const auto& p : parsed->value)
        if (p.is_string()) paths.push_back(p.get<std::string>());
    if (!parsed || !parsed->value.is_array() || paths.size() != parsed->value.size())
      return respond_text(msg, 400, "expected a JSON array of paths");
    fs_ops::set_failing_writes_for_tests(paths);
    return respond_text(msg, 200, to_compact_json(Json{{"failing", paths.size()}}), "application/json");
  }
  if (what == "opened") return respond_text(msg, 200, to_compact_json(Json(opened_)), "application/json");
  if (what == "window-ops") return respond_text(msg, 200, to_compact_json(Json(window_ops_)), "application/json");
  if (what == "dialogs") return respond_text(msg, 200, to_compact_json(dialogs_), "application/json");
  if (what == "runtime") {
    const auto& runtime = app_.runtime();
    Json sizes{{"workers", runtime.workers()}, {"blocking", runtime.blocking()}, {"git", runtime.git()}};
    return respond_text(msg, 200, to_compact_json(sizes), "application/json");
  }
  respond_text(msg, 404, "unknown test fixture");
}

}  // namespace velto::testhost
