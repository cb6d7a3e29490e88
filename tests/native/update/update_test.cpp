/*
 * Exercises the update commands: checking a manifest, downloading an installer, starting it and
 * clearing leftover downloads. Commands are called by name through testing::TestApp and their JSON
 * answers compared, while servers on threads of their own answer over real loopback sockets. The
 * plain HTTP server counts connections, so a test can show that a refusal came before any traffic;
 * the TLS server can send a body that is too long or too slow to finish. Several tests change
 * process-wide state, such as the SIGPIPE handler, the clock, the environment or the startup
 * seams, and must put it back before the next test runs.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "app/startup.hpp"
#include "app/startup_seams.hpp"
#include "app/startup_steps.hpp"
#include "core/build_info.hpp"
#include "platform/steady_clock.hpp"
#include "test_support.hpp"
#include "update_module/commands.hpp"
#include "update_module/http_fetch.hpp"
#include "update_module/installer.hpp"
#include "update_module/leftover_downloads.hpp"
#include "update_module/version.hpp"

namespace velto {
namespace {

// A listening socket on a free loopback port.
int listen_on_loopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which asks the kernel for any free one; getsockname below reads back its
  // choice, so test runs side by side do not collide.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  // Connections queue from here on, so a client may connect before the server's thread has reached
  // accept.
  listen(fd, 16);
  return fd;
}

// A loopback HTTP server of the test's own: path → (status, body); counts requests. Plain HTTP
// reaches it only when it is named as admitted, as the product names none.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::map<std::string, std::pair<int, std::string>> routes, bool admitted = true)
      : routes_(std::move(routes)) {
    fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
    if (admitted) update::admit_plain_http_origin("127.0.0.1:" + std::to_string(port_));
  }
  // Shutting the listener down makes a blocked accept fail, and serve() returns on that; stop_
  // ends the loop when the thread was busy with a request instead. The join must finish before the
  // members that serve() uses are destroyed.
  ~LoopbackServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  // Counts accepted connections rather than complete requests, so even a client that connects and
  // sends nothing shows up here.
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++requests_;
      std::string request;
      char buf[4096];
      // A request may arrive in several reads, and the blank line marks the end of its head. A
      // client that closes early ends the loop as well.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, n);
      }
      // In "GET /new.json HTTP/1.1" the path starts at index 4 and the next space is at index 13,
      // so nine characters are taken: "/new.json".
      std::string path = request.substr(4, request.find(' ', 4) - 4);
      auto it = routes_.find(path);
      int status = it == routes_.end() ? 404 : it->second.first;
      // An unknown path still gets a body, which lets the download test see what becomes of an
      // error page.
      std::string body = it == routes_.end() ? "<html>not found</html>" : it->second.second;
      // With Connection: close each answer ends its connection, so every further request is a new
      // accept and adds one to the count.
      std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n";
      std::string all = head + body;
      (void)!write(c, all.data(), all.size());
      close(c);
    }
  }
  std::map<std::string, std::pair<int, std::string>> routes_;
  int fd_;
  int port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(UpdateVersion, ComparesFirstThreeNumericPieces) {
  struct Case {
    const char* offered;
    bool newer;
  } cases[] = {{"0.3.1", true},  {"0.4", true},    {"1.0.0-beta", true}, {"0.3.0.9", false}, {"0.2.9", false},
               {"v0.2.0", true}, {"0.3.0", false}, {"0.3.00", false},    {"+0.3.+1", true},  {"", false}};
  for (const auto& c : cases) EXPECT_EQ(update::is_newer_version(c.offered, "0.3.0"), c.newer) << c.offered;
  // The hash is eight lowercase hexadecimal digits, the form the made-up hashes of the next test
  // rely on.
  EXPECT_EQ(build_hash().size(), 8u);
  EXPECT_EQ(std::string(build_hash()).find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(UpdateCheck, ManifestsAndTestMode) {
  std::string own = std::string(build_hash());
  // Must differ from this build's own hash whatever that is, or the "same version, other build"
  // manifests would test nothing.
  std::string other = own == "00000000" ? "11111111" : "00000000";
  LoopbackServer server({
      {"/new.json", {200, R"({"version":"0.3.1","notes":"n","url":"","download_url":"https://x/d","size":5})"}},
      {"/same.json", {200, R"({"version":"0.3.0","build_hash":")" + other + R"("})"}},
      {"/same-own.json", {200, R"({"version":"0.3.0","build_hash":")" + own + R"("})"}},
      {"/same-nohash.json", {200, R"({"version":"0.3.0"})"}},
      {"/zeros.json", {200, R"({"version":"0.3.00","build_hash":")" + other + R"("})"}},
      {"/404.json", {404, R"({"version":"9.0.0","url":"https://u","download_url":"https://d"})"}},
  });
  testing::TestApp app;
  // Test mode adds one case to the version comparison: the same version with a different build
  // hash is an update. An equal hash or a missing one is not. "0.3.00" with another hash gives
  // none either, although it ties with 0.3.0 in numbers. The 404 case shows that the body is read
  // as a manifest whatever the HTTP status.
  struct Case {
    std::string path;
    bool test_mode;
    bool has_update;
  } cases[] = {
      {"/new.json", false, true},      {"/same.json", false, false},       {"/same.json", true, true},
      {"/same-own.json", true, false}, {"/same-nohash.json", true, false}, {"/zeros.json", true, false},
      {"/404.json", false, true},
  };
  for (const auto& c : cases) {
    Json env = app.invoke("check_update", {{"update_url", server.url(c.path)}, {"test_mode", c.test_mode}});
    ASSERT_TRUE(env["ok"].get<bool>()) << c.path << " " << env.dump();
    EXPECT_EQ(env["data"]["has_update"], c.has_update) << c.path << " test_mode=" << c.test_mode;
    EXPECT_EQ(env["data"]["current_version"], "0.3.0");
    EXPECT_EQ(env["data"]["test_mode"], c.test_mode);
  }
  // Leaves test_mode out, so the answer also shows its default, false.
  Json first = app.invoke("check_update", {{"update_url", server.url("/new.json")}});
  // Comparing whole dumps pins every field at once, so an added or lost field fails here. What the
  // manifest lacks, build_hash, pub_date and sha256, comes back as empty text, and its size of 5
  // appears as file_size.
  EXPECT_EQ(
      first["data"].dump(),
      Json::parse(
          R"({"version":"0.3.1","current_version":"0.3.0","current_build_hash":")" + own +
          R"(","remote_build_hash":"","notes":"n","pub_date":"","download_url":"https://x/d","file_size":5,"sha256":"","has_update":true,"test_mode":false})")
          .dump());
  // This manifest has both addresses and "url" wins; in /new.json above "url" is empty and
  // download_url is used in its place.
  EXPECT_EQ(app.invoke("check_update", {{"update_url", server.url("/404.json")}})["data"]["download_url"], "https://u");
}

TEST(UpdateCheck, InvalidManifestsAndRefusedAddresses) {
  // Each answer breaks one rule: null where text belongs, no version, a repeated key, a negative
  // size, no JSON at all, and 204800 opening brackets. The last must end in an ordinary error from
  // the depth limit instead of exhausting the stack.
  LoopbackServer server({
      {"/null-notes.json", {200, R"({"version":"1.0.0","notes":null})"}},
      {"/no-version.json", {200, R"({"notes":"x"})"}},
      {"/dup.json", {200, R"({"version":"1.0.0","version":"2.0.0"})"}},
      {"/neg.json", {200, R"({"version":"1.0.0","size":-1})"}},
      {"/html", {200, "<html>oops</html>"}},
      {"/deep.json", {200, std::string(200 * 1024, '[')}},
  });
  testing::TestApp app;
  for (const char* path : {"/null-notes.json", "/no-version.json", "/dup.json", "/neg.json", "/html", "/deep.json"}) {
    Json env = app.invoke("check_update", {{"update_url", server.url(path)}});
    EXPECT_FALSE(env["ok"].get<bool>()) << path;
    EXPECT_EQ(env["error"]["code"], "UPDATE_ERROR") << path;
  }
  EXPECT_NE(app.invoke("check_update", {{"update_url", server.url("/deep.json")}})["error"]["message"]
                .get<std::string>()
                .find("nesting deeper than 256 levels"),
            std::string::npos);
  // Taken after the manifest requests above, so that any further connection to this server shows
  // as a difference.
  int before = server.requests();
  // Plain HTTP off the loopback range is refused before any connection, even to our own server.
  Json env = app.invoke("check_update", {{"update_url", server.url("/html", "0.0.0.0")}});
  EXPECT_EQ(env["error"]["code"], "UPDATE_ERROR");
  EXPECT_EQ(env["error"]["key"], "ADDRESS_NOT_HTTPS");
  EXPECT_EQ(app.invoke("check_update", {{"update_url", "no address"}})["error"]["key"], "ADDRESS_INVALID");
  EXPECT_EQ(server.requests(), before);
  // The same server under another loopback name, and a loopback server no test admitted.
  Json other_name = app.invoke("check_update", {{"update_url", server.url("/no-version.json", "localhost")}});
  // The refusal quotes the full address, port and path included, so the user can see which one was
  // meant.
  EXPECT_EQ(other_name["error"]["message"],
            "only HTTPS addresses are allowed: " + server.url("/no-version.json", "localhost"));
  EXPECT_EQ(server.requests(), before);
  LoopbackServer unnamed({{"/u.json", {200, R"({"version":"9.9.9"})"}}}, false);
  Json refused = app.invoke("check_update", {{"update_url", unnamed.url("/u.json")}});
  EXPECT_EQ(refused["error"], Json({{"code", "UPDATE_ERROR"},
                                    {"message", "only HTTPS addresses are allowed: " + unnamed.url("/u.json")},
                                    {"key", "ADDRESS_NOT_HTTPS"},
                                    {"params", {{"address", unnamed.url("/u.json")}}}}));
  EXPECT_EQ(unnamed.requests(), 0);
  // A missing update_url rejects the call itself, unlike a bad address, which resolves with ok set
  // to false. call() is used because invoke() would report a rejection as a test failure.
  EXPECT_FALSE(app.call("check_update", {{"args", Json::object()}}).resolved);
}

TEST(UpdateDownload, VerifiesBeforeTheFileAppears) {
  testing::IsolatedHome home;
  const std::string installer = "#!/bin/sh\nexit 0\n";
  const std::string digest = update::sha256_hex(installer);
  LoopbackServer server({{"/setup.deb", {200, installer}}});
  testing::TestApp app;
  // The expected digest is given in capitals to show that the comparison ignores case.
  std::string upper = digest;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto folder = update::updates_folder();

  Json ok = app.invoke("download_update",
                       {{"url", server.url("/setup.deb")}, {"file_name", "setup.deb"}, {"expected_sha256", upper}});
  ASSERT_TRUE(ok["ok"].get<bool>()) << ok.dump();
  EXPECT_EQ(ok["data"]["file_path"], (folder / "setup.deb").string());
  EXPECT_EQ(ok["data"]["file_size"], installer.size());
  EXPECT_EQ(testing::read_text(folder / "setup.deb"), installer);
  // Only the owner may read, write or enter the folder, so other users cannot swap a file between
  // its check and its start.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The server answers 404 with an HTML page, yet the error is the checksum mismatch: the body is
  // hashed like any other, and the digest decides.
  Json wrong = app.invoke("download_update",
                          {{"url", server.url("/missing.deb")}, {"file_name", "bad.deb"}, {"expected_sha256", digest}});
  EXPECT_EQ(wrong["error"]["code"], "DOWNLOAD_ERROR");
  EXPECT_EQ(wrong["error"]["key"], "UPDATE_CHECKSUM_MISMATCH");
  EXPECT_EQ(wrong["error"]["params"]["expected"], digest);
  EXPECT_FALSE(std::filesystem::exists(folder / "bad.deb"));
  // The failed download must also have removed the temporary it wrote to; the prefix is the one
  // the cleanup at start looks for.
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_NE(e.path().filename().string().rfind(".download-", 0), 0u) << "temporary file left behind";

  int before = server.requests();
  // Names that climb out of the folder, contain a separator or carry a drive prefix are refused,
  // and so is a digest that is empty or absent. The address added below is a good one, so the
  // failure can only come from these arguments.
  for (Json args : {Json{{"file_name", "../evil.deb"}, {"expected_sha256", digest}},
                    Json{{"file_name", "a/b.deb"}, {"expected_sha256", digest}},
                    Json{{"file_name", ".."}, {"expected_sha256", digest}},
                    Json{{"file_name", "C:x.deb"}, {"expected_sha256", digest}},
                    Json{{"file_name", "ok.deb"}, {"expected_sha256", ""}}, Json{{"file_name", "ok.deb"}}}) {
    args["url"] = server.url("/setup.deb");
    EXPECT_EQ(app.invoke("download_update", args)["error"]["code"], "DOWNLOAD_ERROR") << args.dump();
  }
  EXPECT_EQ(server.requests(), before) << "argument checks must come before any request";
}

// A throwaway certificate for 127.0.0.1 and its key, made for the run; the fetches of this test
// trust it alone.
struct Throwaway {
  // Members are initialised in this order, and pem needs dir to exist first. The key and the
  // certificate are owned here and freed in the destructor.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  testing::TempDir dir;
  std::filesystem::path pem = dir / "server.pem";

  Throwaway() {
    // The field counts from zero, so 2 means X.509 version 3, the first one that allows the
    // extension added below.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Starting a minute in the past keeps the certificate valid if clocks differ slightly; it then
    // lasts an hour, longer than a run needs.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Subject and issuer are the same, which makes it self-signed: the one file serves as both the
    // server's certificate and the client's trust anchor.
    X509_set_issuer_name(certificate, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, certificate, certificate, nullptr, nullptr, 0);
    // A client that connects to an IP address matches it against this entry, so the address must
    // stand here as an IP and not as a DNS name.
    X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(certificate, names, -1);
    // X509_add_ext stored its own copy, so this one has to be freed here.
    X509_EXTENSION_free(names);
    // Signing comes last because the signature covers all the fields set above; a later change
    // would make it invalid.
    X509_sign(certificate, key, EVP_sha256());
    FILE* out = std::fopen(pem.c_str(), "w");
    PEM_write_X509(out, certificate);
    std::fclose(out);
    update::trust_only_certificates_in(pem.string());
  }
  // The trust setting is replaced first, while the PEM file still exists: dir is deleted only
  // after this body has run.
  ~Throwaway() {
    update::trust_only_certificates_in("");
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

// How an EndlessServer sends its body: pieces of `piece` bytes, `pause` apart, until `stop_after`
// bytes are out (or the client goes).
struct Drip {
  std::size_t piece = 64 * 1024;
  std::chrono::milliseconds pause{0};
  std::uint64_t stop_after = UINT64_MAX;
};

// A loopback HTTPS server whose answer never ends: a head (with or without a length, true or
// not), then the same piece again and again until the client goes.
class EndlessServer {
 public:
  // The context takes its own references to the certificate and key. As in LoopbackServer, the
  // context and the port are ready before the thread starts.
  EndlessServer(const Throwaway& identity, std::string head, Drip drip = {}) : head_(std::move(head)), drip_(drip) {
    tls_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(tls_, identity.certificate);
    SSL_CTX_use_PrivateKey(tls_, identity.key);
    fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listener down frees a thread still waiting in accept, but not one that is already
  // sending. That one stops when the client goes or stop_after is reached, so join waits for it,
  // and the context is freed only afterwards.
  ~EndlessServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    SSL_CTX_free(tls_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/setup.deb"; }
  // Body bytes handed to TLS so far, without the head. Atomic, because tests read it while the
  // server may still be writing.
  std::uint64_t sent() const { return sent_; }

 private:
  void serve() {
    // Serves a single connection and then ends, so each download needs a server of its own.
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    SSL* tls = SSL_new(tls_);
    SSL_set_fd(tls, c);
    if (SSL_accept(tls) == 1) {
      char buf[4096];
      // One read is enough to take the request, whose content does not matter: every path gets the
      // same answer.
      SSL_read(tls, buf, sizeof buf);
      std::string piece(drip_.piece, 'x');
      bool ok = SSL_write(tls, head_.data(), static_cast<int>(head_.size())) > 0;
      // The limit is checked between pieces, so the total can pass stop_after by less than one
      // piece. With stop_after at 0 only the head goes out. A failed write, the sign that the
      // client has gone, ends the loop.
      while (ok && sent_ < drip_.stop_after) {
        int n = SSL_write(tls, piece.data(), static_cast<int>(piece.size()));
        ok = n > 0;
        if (ok) sent_ += static_cast<std::uint64_t>(n);
        std::this_thread::sleep_for(drip_.pause);
      }
      // Sends the TLS closing alert, so that a body without a length ends cleanly instead of
      // looking cut off.
      SSL_shutdown(tls);
    }
    SSL_free(tls);
    close(c);
  }
  std::string head_;
  Drip drip_;
  SSL_CTX* tls_;
  int fd_;
  int port_;
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

// While it lives, a write to a server that has gone fails instead of ending the process.
struct IgnoredPipe {
  // Must be declared before the server it protects: locals are destroyed in reverse, so the
  // server's thread is joined before the old handler returns.
  void (*saved)(int) = signal(SIGPIPE, SIG_IGN);
  ~IgnoredPipe() { signal(SIGPIPE, saved); }
};

// The most memory this process has held since the last reset, in bytes.
std::uint64_t peak_since_reset() {
  // The kernel gives the line as "VmHWM:", blanks, a number and "kB"; stoull skips the blanks and
  // stops after the digits, and 1024 turns it into bytes. Without such a line the result is 0.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
// What the process holds in memory at this moment, in bytes, read like the peak above; it is the
// baseline the peak is compared with.
std::uint64_t resident_now() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A body that runs past the size the manifest gives ends the download there with a clear error:
// nothing is stored, no temporary file stays, and the body was never held in memory.
TEST(UpdateDownload, EndlessBodyStopsAtTheManifestsSize) {
  testing::IsolatedHome home;
  testing::TestApp app;
  Throwaway identity;
  // The server writes on until the client has gone; children started later keep the default.
  IgnoredPipe ignored_pipe;
  // 64 MiB, four times the 16 MiB of growth allowed below, so a body collected in memory up to
  // this size could not go unnoticed.
  constexpr std::uint64_t kSize = 64ull << 20;
  const std::string too_large = "UPDATE_TOO_LARGE";
  struct Case {
    const char* what;
    std::string head;
    std::string failure;
  };
  for (const Case& c :
       {Case{"no length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", too_large},
        Case{"a length past the size", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", too_large},
        // The client takes a false length at its word, and the digest then fails.
        Case{"a false small length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "UPDATE_CHECKSUM_MISMATCH"}}) {
    EndlessServer server(identity, c.head);
    // Writing 5 here resets the kernel's peak to the present use. Without it, a peak from an
    // earlier case or test would be counted against this one.
    std::ofstream("/proc/self/clear_refs") << "5";
    std::uint64_t before = resident_now();
    Json env = app.invoke("download_update", {{"url", server.url()},
                                              {"file_name", "setup.deb"},
                                              {"expected_sha256", std::string(64, '0')},
                                              {"expected_size", kSize}});
    EXPECT_EQ(env["error"]["code"], "DOWNLOAD_ERROR") << c.what;
    EXPECT_EQ(env["error"]["key"], c.failure) << c.what << ": " << env.dump();
    EXPECT_LT(peak_since_reset(), before + (16u << 20)) << c.what << ": the body was held in memory";
    // Twice the size leaves room for data already in socket buffers when the client stops, yet
    // shows that it stopped near the limit.
    EXPECT_LT(server.sent(), 2 * kSize) << c.what;
    auto folder = update::updates_folder();
    EXPECT_FALSE(std::filesystem::exists(folder / "setup.deb"));
    // The folder has to be entirely empty, so any entry at all is a failure, whatever its name.
    for (const auto& e : std::filesystem::directory_iterator(folder))
      ADD_FAILURE() << c.what << ": left behind " << e.path();
  }
}

// A size in the manifest lowers the cap but never raises it: 4 GiB in the manifest once let a
// body of 3 GiB be written to the cache.
TEST(UpdateDownload, TheManifestsSizeNeverRaisesTheCap) {
  testing::IsolatedHome home;
  testing::TestApp app;
  Throwaway identity;
  // The head announces 3 GiB, under the 4 GiB given as expected_size but over the cap of
  // 2147483648 bytes, which is 2 GiB. No body follows, so the refusal has to come from the
  // announced length.
  EndlessServer server(identity, "HTTP/1.1 200 OK\r\nContent-Length: 3221225472\r\n\r\n", Drip{.stop_after = 0});
  Json env = app.invoke("download_update", {{"url", server.url()},
                                            {"file_name", "setup.deb"},
                                            {"expected_sha256", std::string(64, '0')},
                                            {"expected_size", 4ull << 30}});
  // The key differs from UPDATE_TOO_LARGE, which reports a body past the manifest's own size.
  EXPECT_EQ(env["error"], Json({{"code", "DOWNLOAD_ERROR"},
                                {"message", "the download exceeds the limit of 2147483648 bytes"},
                                {"key", "DOWNLOAD_TOO_LARGE"},
                                {"params", {{"bytes", "2147483648"}}}}));
}

// A server dripping 2 KB/s, above the low-speed limit, once kept a download going with no end.
TEST(UpdateDownload, ADripStopsAtTheDeadline) {
  Throwaway identity;
  IgnoredPipe ignored_pipe;
  // Ends by itself after 8 s, so a fetch without a deadline fails this test instead of hanging it.
  EndlessServer server(identity, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
                       Drip{.piece = 200, .pause = std::chrono::milliseconds(100), .stop_after = 16000});
  // The deadline of 1.5 s falls well inside the drip: 16000 bytes in pieces of 200 are 80 pieces,
  // 100 ms apart, or about 8 s.
  update::FetchLimits limits{1u << 30};
  limits.deadline = std::chrono::milliseconds(1500);
  limits.past_deadline = "too slow";
  std::uint64_t taken = 0;
  auto started = std::chrono::steady_clock::now();
  auto fetched = update::http_get_to(server.url(), limits, [&](std::string_view piece) {
    taken += piece.size();
    return std::string();
  });
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(fetched.ok()) << "the whole drip was taken: " << taken;
  EXPECT_EQ(fetched.error().message, "too slow");
  // Rules out a fetch that failed before the body began, for instance in the handshake, which
  // would say nothing about the deadline.
  EXPECT_GT(taken, 0u) << "the drip was flowing";
  // Leaves 3.5 s of slack for a slow machine and still lies below the 8 s the drip would take.
  EXPECT_LT(took, std::chrono::seconds(5));
}

// A run killed part-way through a download (kill -9) left its temporary, 1.1 GB once, for ever.
// The next start removes such files, ours only, and none while another editor downloads.
TEST(UpdateDownload, LeftoversOfAnEarlierRunGoAtTheNextStart) {
  testing::IsolatedHome home;
  testing::TempDir elsewhere;
  const auto folder = update::updates_folder();
  std::filesystem::create_directories(folder);
  auto put = [&](const std::string& name, std::size_t size) { std::ofstream(folder / name) << std::string(size, 'x'); };
  // These two have the shape of a real temporary: the prefix and exactly six letters or digits.
  put(".download-Ab12Cd", 1 << 20);
  put(".download-zzzzzz", 10);
  // Near misses that must survive: an installer, too few or too many characters after the prefix,
  // and text before it. The last two names fit the pattern, but they become a link and a folder
  // below, and only regular files may go.
  const std::vector<std::string> kept = {"Velto_1.0_x64-setup.exe", ".download-abc",   ".download-abcdefg",
                                         "x.download-abcdef",       ".download-a.b-c", ".download-link01",
                                         ".download-dir001"};
  for (const auto& name : kept) put(name, 3);
  // The loop above made plain files of all the names, so these two have to go before the link and
  // the folder can take their place.
  std::filesystem::remove(folder / ".download-link01");
  std::filesystem::remove(folder / ".download-dir001");
  const auto outside = elsewhere.write("outside.txt", "mine");
  std::filesystem::create_symlink(outside, folder / ".download-link01");
  std::filesystem::create_directory(folder / ".download-dir001");

  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  };
  {
    // Held in a block of its own, so that the mark of a running download is gone before the second
    // cleanup, which is expected to remove files.
    auto downloading = update::DownloadInProgress::enter(folder);
    ASSERT_TRUE(downloading.ok());
    update::remove_leftover_downloads_at_start();
    EXPECT_EQ(names().count(".download-Ab12Cd"), 1u) << "a download in progress keeps every temporary";
  }
  update::remove_leftover_downloads_at_start();
  EXPECT_EQ(names(), std::set<std::string>(kept.begin(), kept.end()));
  // The link is still there and its target is untouched, so the cleanup neither removed the link
  // nor followed it.
  EXPECT_EQ(testing::read_text(outside), "mine");
}

// The process's deadline clock 2400 times as fast as the steady clock from the moment it is put in:
// 1.5 s of the test are 60 minutes of the download.
std::chrono::steady_clock::time_point g_fast_from;
// Agrees with the real clock at g_fast_from, so time does not jump when it is put in. Half a
// second later it is 1200 s, or 20 minutes, ahead of that start.
std::chrono::steady_clock::time_point fast_clock() {
  return g_fast_from + (std::chrono::steady_clock::now() - g_fast_from) * 2400;
}

// The 60 minutes are the command's own: a drip that would go on is stopped there with the text
// the dialog knows, and nothing stays in the updates folder. (The test's clock runs fast.)
TEST(UpdateDownload, TheCommandStopsADripAtItsDeadline) {
  testing::IsolatedHome home;
  testing::TestApp app;
  Throwaway identity;
  IgnoredPipe ignored_pipe;
  // 8 s of body, then a clean end: without a deadline the digest fails instead.
  EndlessServer server(identity, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
                       Drip{.piece = 200, .pause = std::chrono::milliseconds(100), .stop_after = 16000});
  // Has to be set before the clock is put in, since fast_clock counts from it.
  g_fast_from = std::chrono::steady_clock::now();
  platform::replace_steady_clock(fast_clock);
  Json env = app.invoke("download_update",
                        {{"url", server.url()}, {"file_name", "setup.deb"}, {"expected_sha256", std::string(64, '0')}});
  // Taken out straight after the command, so the checks and later tests do not run on fast time.
  platform::replace_steady_clock(nullptr);
  EXPECT_EQ(env["error"], Json({{"code", "DOWNLOAD_ERROR"},
                                {"message", "the download did not finish within 60 minutes and was stopped"},
                                {"key", "UPDATE_PAST_DEADLINE"},
                                {"params", {{"minutes", "60"}}}}));
  // Fewer bytes than the whole drip shows that the download was cut off while the body was still
  // coming.
  EXPECT_LT(server.sent(), 16000u);
  for (const auto& e : std::filesystem::directory_iterator(update::updates_folder()))
    ADD_FAILURE() << "left behind " << e.path();
}

// The start of the editor itself removes what a killed download left.
TEST(UpdateDownload, TheStartRemovesWhatKilledDownloadsLeft) {
  testing::IsolatedHome home;
  const auto folder = update::updates_folder();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / ".download-Ab12Cd") << std::string(1 << 20, 'x');
  std::ofstream(folder / "Velto_1.0_amd64.deb") << "kept";
  // The seams are global, so they are copied here and put back below; otherwise later tests would
  // start with these steps installed.
  StartupSeams saved = startup_seams;
  install_startup_steps();
  startup_seams.start_cli_server = nullptr;  // no bridge for this test
  {
    // The block ends the app before the seams are restored and the folder is read.
    testing::TestApp app;
    setup(app.handle());
  }
  startup_seams = saved;
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"Velto_1.0_amd64.deb"});
}

TEST(UpdateInstall, StartsOnlyVerifiedDownloads) {
  testing::IsolatedHome home;
  testing::TempDir elsewhere;
  // A fake default application for .deb files in the test's own XDG folders.
  auto marker = home.home() / "launched.txt";
  // The launcher puts the file's path in place of %f. The shell takes the word after its script as
  // $0 and the path as $1, so the marker file ends up holding the path that was opened.
  std::string desktop = "[Desktop Entry]\nType=Application\nName=Fake installer\nExec=sh -c 'echo \"$1\" > " +
                        marker.string() + "' sh %f\nMimeType=application/vnd.debian.binary-package;\n";
  std::filesystem::create_directories(home.home() / ".local/share/applications");
  std::ofstream(home.home() / ".local/share/applications/fake-installer.desktop") << desktop;
  std::ofstream(home.home() / ".config/mimeapps.list")
      << "[Default Applications]\napplication/vnd.debian.binary-package=fake-installer.desktop\n";

  // Begins as a Debian package does, with the archive signature and the name of its first member,
  // in case the type is judged by content.
  const std::string installer = "!<arch>\ndebian-binary\n";
  LoopbackServer server({{"/v.deb", {200, installer}}});
  testing::TestApp app;
  Json dl = app.invoke(
      "download_update",
      {{"url", server.url("/v.deb")}, {"file_name", "v.deb"}, {"expected_sha256", update::sha256_hex(installer)}});
  ASSERT_TRUE(dl["ok"].get<bool>()) << dl.dump();
  std::string path = dl["data"]["file_path"];

  // The same bytes as the verified installer, but in a file the download command never wrote:
  // matching content alone is not enough to be started.
  auto unverified = elsewhere.write("other.deb", installer);
  EXPECT_EQ(app.invoke("install_update", {{"file_path", unverified.string()}})["error"]["code"], "LAUNCH_ERROR");
  // A path that does not exist has an error of its own, kept apart from the refusal to launch.
  Json missing = app.invoke("install_update", {{"file_path", "/no/such/installer.deb"}});
  EXPECT_EQ(missing["error"]["code"], "FILE_NOT_FOUND");
  EXPECT_EQ(missing["error"]["params"], Json({{"path", "/no/such/installer.deb"}}));
  EXPECT_EQ(missing["error"]["key"], "INSTALLER_MISSING");

  Json started = app.invoke("install_update", {{"file_path", path}});
  ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
  // The desktop launcher runs through a session helper: a busy machine can take seconds.
  for (int i = 0; i < 1500 && !std::filesystem::exists(marker); ++i) usleep(20000);
  // The wait above lasts at most 1500 times 20 ms, or 30 s. If the marker never appears, read_text
  // gives empty text and this check fails.
  EXPECT_NE(testing::read_text(marker).find("v.deb"), std::string::npos);

  // Changed after verification: refused.
  std::ofstream(path, std::ios::app) << "tampered";
  // The same path was accepted a moment ago, so the file must be checked again at each start, not
  // just once after its download.
  EXPECT_EQ(app.invoke("install_update", {{"file_path", path}})["error"]["code"], "LAUNCH_ERROR");
}

}  // namespace
}  // namespace velto
