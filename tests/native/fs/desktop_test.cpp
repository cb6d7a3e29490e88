/*
 * Checks the clipboard and open commands against a private display and session bus that are
 * started once for the whole test program. Clipboard behaviour is looked at from two sides: inside
 * this process, through TestApp and raw GTK reads, and across processes, through a host program
 * driven over HTTP. The open commands are judged by what a recording handler wrote down and by
 * what a fake file manager on the bus was asked to show. GTK, the handlers and D-Bus all answer
 * asynchronously, so the tests poll with wait_until, which keeps the default main context turning.
 * A thread that waited without turning it would leave other programs' clipboard requests to this
 * process unanswered.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "desktop_env.hpp"
#include "platform/clipboard.hpp"
#include "test_support.hpp"

namespace velto {
namespace {
namespace fs = std::filesystem;
using testing::DesktopEnvironment;
using testing::TempDir;
using testing::TestApp;
using testing::wait_until;

// Ties the private desktop to the test program's lifetime: it is up before the first test and
// taken down after the last, so the tests share one display, one bus and one clipboard.
class DesktopSetUp : public ::testing::Environment {
 public:
  void SetUp() override { DesktopEnvironment::get().start(); }
  void TearDown() override { DesktopEnvironment::get().stop(); }
};
// Runs during static initialisation, before the tests start, which is when an environment has to
// be registered. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new DesktopSetUp);

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body; in a
// helper it would leave only the helper.
#define REQUIRE_DISPLAY() \
  if (!DesktopEnvironment::get().has_display()) GTEST_SKIP() << DesktopEnvironment::get().skip_reason()

std::string raw_target(const char* target) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target, FALSE));
  if (!data) return "<none>";
  // GTK reports a failed retrieval as length -1; clamped to 0, it becomes an empty string and not
  // a huge size.
  std::string out(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                  std::max(0, gtk_selection_data_get_length(data)));
  gtk_selection_data_free(data);
  return out;
}

// Offers what a browser puts on the clipboard for a copied link.
void offer_web_address(const std::string& address) {
  // Static because the callback below has no captures and runs whenever somebody asks for the
  // content, long after this function has returned.
  static std::string offered;
  offered = address;
  // The last number of each entry comes back as `info` in the callback: 0 asks for the URI list, 1
  // for the text.
  static const GtkTargetEntry targets[] = {
      {const_cast<gchar*>("text/uri-list"), 0, 0},
      {const_cast<gchar*>("UTF8_STRING"), 0, 1},
  };
  // Only the offer is made here; the bytes are produced anew for each request.
  gtk_clipboard_set_with_data(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, G_N_ELEMENTS(targets),
      [](GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
        if (info == 1) {
          gtk_selection_data_set_text(data, offered.c_str(), -1);
          return;
        }
        std::string list = offered + "\r\n";
        // The 8 is the unit size in bits, so the length counts bytes. GTK copies the data, so the
        // local string may go away afterwards.
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(list.data()), static_cast<gint>(list.size()));
      },
      nullptr, nullptr);
}

TEST(Clipboard, FilesAndTextRoundTrip) {
  REQUIRE_DISPLAY();
  TempDir dir;
  TestApp app;
  std::string a = dir.write("a b.txt", "a").string(), b = dir.write("数据.txt", "b").string();
  // The sequence number is compared only with later readings, so the test does not depend on where
  // it starts.
  std::uint32_t before = app.invoke("inspect_clipboard", Json::object())["data"]["seq"];

  ASSERT_EQ(app.invoke("set_clipboard_files", {{"files", {a, b}}, {"is_cut", false}})["data"], true);
  Json files = app.invoke("inspect_clipboard", Json::object());
  EXPECT_EQ(files["data"]["kind"], "file");
  EXPECT_FALSE(files["data"].contains("text"));
  EXPECT_EQ(files["data"]["files"], Json({a, b}));
  std::uint32_t after_set = files["data"]["seq"];
  EXPECT_GT(after_set, before);
  EXPECT_EQ(app.invoke("inspect_clipboard", Json::object())["data"]["seq"], after_set);  // stable while unchanged

  // What other programs read: both targets, the URIs escaped.
  std::string uri_a = "file://" + dir.path().string() + "/a%20b.txt";
  // Escaping works on the UTF-8 bytes: 数 is E6 95 B0 and 据 is E6 8D AE, so two characters become
  // six escapes.
  std::string uri_b = "file://" + dir.path().string() + "/%E6%95%B0%E6%8D%AE.txt";
  EXPECT_EQ(raw_target("x-special/gnome-copied-files"), "copy\n" + uri_a + "\n" + uri_b);
  EXPECT_EQ(raw_target("text/uri-list"), uri_a + "\r\n" + uri_b + "\r\n");

  ASSERT_TRUE(app.invoke("set_clipboard_files", {{"files", {a}}, {"is_cut", true}})["ok"]);
  // Read through the platform layer because the cut mark is checked on its result, not on the
  // command's answer.
  auto cut = platform::read_clipboard();
  ASSERT_TRUE(cut.ok());
  EXPECT_TRUE(cut->files.is_cut);
  EXPECT_EQ(cut->files.paths, std::vector<std::string>{a});
  std::uint32_t after_cut = app.invoke("inspect_clipboard", Json::object())["data"]["seq"];
  EXPECT_GT(after_cut, after_set);

  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "plain words", -1);
  Json text = app.invoke("inspect_clipboard", Json::object());
  // The number must be exactly one higher: one change of the clipboard counts once, however many
  // targets it offers.
  EXPECT_EQ(text["data"].dump(),
            Json({{"kind", "text"}, {"text", "plain words"}, {"files", Json::array()}, {"seq", after_cut + 1}}).dump());
  // A web address copied in a browser comes as a URI list and as text: it is text, no file list.
  offer_web_address("https://example.invalid/page?q=1");
  Json link = app.invoke("inspect_clipboard", Json::object());
  EXPECT_EQ(link["data"]["kind"], "text") << link;
  EXPECT_EQ(link["data"]["text"], "https://example.invalid/page?q=1");
  EXPECT_EQ(link["data"]["files"], Json::array());

  // Text of length zero must count as an empty clipboard, not as text with an empty value.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "", -1);
  Json empty = app.invoke("inspect_clipboard", Json::object());
  EXPECT_EQ(empty["data"]["kind"], "empty");
  EXPECT_FALSE(empty["data"].contains("text"));

  struct Case {
    std::string data;
    std::vector<std::string> paths;
    bool cut;
  } parsed[] = {
      {"cut\nfile:///x/a%20b\nfile:///y", {"/x/a b", "/y"}, true},
      {"copy\r\nfile:///x\r\n", {"/x"}, false},
      {"copy\nhttps://example.invalid/a\nfile:///z", {"/z"}, false},
  };
  for (const auto& c : parsed) {
    auto files = platform::parse_gnome_copied_files(c.data);
    EXPECT_EQ(files.paths, c.paths) << c.data;
    EXPECT_EQ(files.is_cut, c.cut) << c.data;
  }
  // Lines starting with # are comments in a URI list, and the blank line between the two files
  // adds no path.
  EXPECT_EQ(platform::parse_uri_list("# comment\r\nfile:///a\r\n\r\nfile:///b").paths,
            (std::vector<std::string>{"/a", "/b"}));
}

// velto-testhost on the private display, spoken to over loopback HTTP.
class TestHost {
 public:
  // Starts the host and waits up to 30 seconds for the line that names its port and token. On a
  // timeout port_ stays 0, which running() reports, so callers must check it before ipc().
  TestHost() {
    // Its output goes to a file: a pipe left unread could fill up and stall the host.
    char log_path[] = "/tmp/velto-testhost-XXXXXX";
    // The name is removed at once; the file itself lives on as long as a descriptor to it is open,
    // so no clean-up is needed even after a crash.
    log_fd_ = ::mkstemp(log_path);
    ::unlink(log_path);
    // The host gets a duplicate as its standard output, so log_fd_ remains this object's own to
    // read and close.
    process_ = testing::spawn({VELTO_TESTHOST}, G_SUBPROCESS_FLAGS_STDERR_SILENCE, ::dup(log_fd_), 1);
    static const std::regex listening("listening on http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]+)");
    wait_until(
        [&] {
          char buf[4096];
          // Both descriptors share one file offset, which the host's writes advance. pread leaves
          // it alone, where a seek and read would move the place the host writes to next. Each
          // round therefore rereads the file from its start.
          ssize_t n = ::pread(log_fd_, buf, sizeof buf - 1, 0);
          std::string out(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
          std::smatch m;
          if (!std::regex_search(out, m, listening)) return false;
          port_ = std::stoi(m[1]);
          token_ = m[2];
          return true;
        },
        30000);
  }
  // Waiting after the signal makes sure the host is gone, and its hold on the clipboard with it,
  // before the next test begins.
  ~TestHost() {
    if (log_fd_ >= 0) ::close(log_fd_);
    if (!process_) return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  bool running() const { return port_ > 0; }

  // POSTs a command; our own main loop keeps running meanwhile, because the host may ask this
  // process for the clipboard's content while it answers.
  Json ipc(const std::string& command, const Json& args) {
    std::string body = Json{{"args", args}}.dump();
    // "Connection: close" lets the client take the end of the stream as the end of the answer,
    // without interpreting its length.
    std::string request = "POST /__velto/ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nAuthorization: Bearer " + token_ + "\r\nContent-Type: application/json\r\n" +
                          "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::string response;
    std::atomic<bool> done = false;
    // The blocking socket calls run on a thread of their own so that this one can turn the main
    // loop. `response` belongs to that thread until it is joined.
    std::thread client([&] {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        (void)!::write(fd, request.data(), request.size());
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) response.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
      done = true;
    });
    wait_until([&] { return done.load(); }, 30000);
    // Must come before `response` is touched, and before the locals captured by reference go out
    // of scope.
    client.join();
    std::size_t split = response.find("\r\n\r\n");
    // Anything but a 200 answer is handed back whole under "http", so a failing expectation can
    // print what the host said.
    if (split == std::string::npos || response.find(" 200 ") == std::string::npos) return Json{{"http", response}};
    // With exceptions off, a malformed body gives a discarded value instead of throwing.
    return Json::parse(response.substr(split + 4), nullptr, false);
  }

 private:
  GSubprocess* process_ = nullptr;
  int log_fd_ = -1;
  int port_ = 0;
  std::string token_;
};

TEST(Clipboard, ThroughTheTestHost) {
  REQUIRE_DISPLAY();
  TempDir dir;
  // An unescaped ? would start a query in a URI and cut the path short, so this name shows that
  // escaping holds on the whole way.
  std::string source = dir.write("moved?.txt", "content").string();
  fs::create_directory(dir / "dest");
  TestHost host;
  ASSERT_TRUE(host.running()) << "velto-testhost did not start";

  std::uint32_t before = host.ipc("inspect_clipboard", Json::object())["data"]["seq"];
  ASSERT_EQ(host.ipc("set_clipboard_files", {{"files", {source}}, {"is_cut", true}}),
            Json({{"ok", true}, {"data", true}}));
  Json inspected = host.ipc("inspect_clipboard", Json::object());
  EXPECT_EQ(inspected["data"]["kind"], "file") << inspected;
  EXPECT_EQ(inspected["data"]["files"], Json({source}));
  std::uint32_t after_set = inspected["data"]["seq"];
  EXPECT_GT(after_set, before);

  // Another program (this test) sees the host's files, marked as cut.
  auto seen = platform::read_clipboard();
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(seen->files.paths, std::vector<std::string>{source});
  EXPECT_TRUE(seen->files.is_cut);

  // A paste of a cut still copies: the source stays where it is.
  Json pasted = host.ipc("paste_clipboard_files", {{"dest_dir", (dir / "dest").string()}});
  EXPECT_EQ(pasted["data"], Json({{"pasted", {(dir / "dest/moved?.txt").string()}}, {"failed", Json::array()}}));
  EXPECT_EQ(testing::read_text(source), "content");
  EXPECT_EQ(testing::read_text(dir / "dest/moved?.txt"), "content");

  // When another program takes the clipboard, the host's sequence number moves on.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "from elsewhere", -1);
  // This process now owns the clipboard, so the host can answer only if ipc() keeps the loop here
  // running.
  Json text = host.ipc("inspect_clipboard", Json::object());
  EXPECT_EQ(text["data"]["kind"], "text") << text;
  EXPECT_EQ(text["data"]["text"], "from elsewhere");
  EXPECT_GT(text["data"]["seq"].get<std::uint32_t>(), after_set);
}

// A file manager on the private bus that records what it was asked to show; one that holds its
// answers keeps every caller waiting until answer_held().
class FakeFileManager {
 public:
  // Returns once the serving thread has set ready_, by which time its context and loop exist and
  // the name has been requested.
  explicit FakeFileManager(bool hold_answers = false) : hold_(hold_answers) {
    thread_ = std::thread([this] { serve(); });
    wait_until([&] { return ready_.load(); });
  }
  // The order matters: held calls are answered while the loop still runs, then the loop is
  // stopped, and only then can the thread be joined.
  ~FakeFileManager() {
    answer_held();
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  // The replies are given on the serving thread, whose loop must be running. The callback keeps
  // the mutex throughout, so an empty held_ means that every held call has been answered. With
  // nothing held, the wait ends at once.
  void answer_held() {
    g_main_context_invoke(
        context_,
        [](gpointer self) -> gboolean {
          auto* me = static_cast<FakeFileManager*>(self);
          std::lock_guard lock(me->mutex_);
          // Returning a value consumes the invocation, so clearing the list afterwards only drops
          // pointers that are no longer ours.
          for (auto* invocation : me->held_) g_dbus_method_invocation_return_value(invocation, nullptr);
          me->held_.clear();
          return G_SOURCE_REMOVE;
        },
        this);
    wait_until([&] {
      std::lock_guard lock(mutex_);
      return held_.empty();
    });
  }

 private:
  void serve() {
    GMainContext* context = g_main_context_new();
    context_ = context;
    // GDBus delivers calls on the context that is the thread's default when the object is
    // registered. Without this push they would go to the default context and not to the loop run
    // below.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // A connection of its own, not the process-wide shared one, so the fake is a separate peer on
    // the bus and can be closed without affecting others.
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(DesktopEnvironment::get().bus_address().c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    static const char kXml[] =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
        "</method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* me = static_cast<FakeFileManager*>(self);
          GVariantIter* uris;
          const gchar* startup;
          // The & borrows the string from the parameters; only the iterator has to be freed. The
          // format must match the argument types in the XML above.
          g_variant_get(params, "(as&s)", &uris, &startup);
          const gchar* uri;
          // shown_ and held_ are filled under one lock, so a test that sees the URI in shown() can
          // count on the call being held already.
          std::lock_guard lock(me->mutex_);
          while (g_variant_iter_next(uris, "&s", &uri)) me->shown_.emplace_back(uri);
          g_variant_iter_free(uris);
          if (me->hold_)
            me->held_.push_back(invocation);
          else
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // Registered before the name is requested, so a caller that finds the name also finds the
    // object.
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    GVariant* owned =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    ready_ = true;
    g_main_loop_run(loop_);
    // Closing the connection gives up the bus name, so the next manager can take it.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  const bool hold_;
  std::vector<GDBusMethodInvocation*> held_;
  std::thread thread_;
  // This and loop_ are written by the serving thread before it sets ready_; other threads read
  // them only after the constructor has waited for that flag.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> ready_ = false;
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

TEST(DesktopOpen, DefaultHandlersAndTheFileManager) {
  DesktopEnvironment& desktop = DesktopEnvironment::get();
  TempDir dir;
  TestApp app;
  // Characters a command interpreter would act on reach the handler as one literal argument.
  std::string tricky = dir.write("a & b ^c; $(id) `id`.txt", "text").string();
  desktop.clear_opened();
  ASSERT_EQ(app.invoke("open_with_default_app", {{"path", tricky}})["data"], true);
  // The command's success only means that the handler was launched; it records its argument in its
  // own time.
  EXPECT_TRUE(wait_until([&] { return !desktop.opened().empty(); }));
  EXPECT_EQ(desktop.opened(), std::vector<std::string>{tricky});

  desktop.clear_opened();
  std::string folder = (dir / "folder").string();
  fs::create_directory(folder);
  ASSERT_EQ(app.invoke("open_in_explorer", {{"path", folder}})["data"], true);
  EXPECT_TRUE(wait_until([&] { return !desktop.opened().empty(); }));
  EXPECT_EQ(desktop.opened(), std::vector<std::string>{folder});

  // No file manager on the bus: the file's folder opens instead, once the bus has said so (the
  // answer arrives on the loop the command ran on).
  desktop.clear_opened();
  ASSERT_EQ(app.invoke("open_in_explorer", {{"path", tricky}})["data"], true);
  // The comma operator pumps the app on every round and then yields the check, so the bus's
  // refusal can arrive and trigger the fallback.
  EXPECT_TRUE(wait_until([&] { return app.pump(), !desktop.opened().empty(); }));
  EXPECT_EQ(desktop.opened(), std::vector<std::string>{dir.path().string()});

  if (desktop.bus_address().empty()) GTEST_SKIP() << "no private session bus (dbus-daemon missing?)";
  {
    FakeFileManager manager;
    desktop.clear_opened();
    ASSERT_EQ(app.invoke("open_in_explorer", {{"path", tricky}})["data"], true);
    ASSERT_TRUE(wait_until([&] { return app.pump(), manager.shown().size() == 1; }));
    // Decoded before comparing, so the test asks for the right file and not for one particular way
    // of escaping it.
    gchar* shown_path = g_filename_from_uri(manager.shown()[0].c_str(), nullptr, nullptr);
    EXPECT_STREQ(shown_path, tricky.c_str()) << manager.shown()[0];
    g_free(shown_path);
    // Leaves time for a folder opened by mistake to be recorded; checked at once, the list could
    // be empty just because the handler was slow.
    app.pump(200);
    EXPECT_TRUE(desktop.opened().empty());
  }
  {
    // A file manager slow to answer holds neither the command nor, with it, the window up: the
    // command is back before the answer, which, when it comes, shows the file. (A command that
    // waited would have given up on the call and opened the folder instead.)
    FakeFileManager slow(true);
    ASSERT_EQ(app.invoke("open_in_explorer", {{"path", tricky}})["data"], true);
    ASSERT_TRUE(wait_until([&] { return app.pump(), slow.shown().size() == 1; }));
    slow.answer_held();
    // Here running out of time is the success: nothing may be opened for a full second. The
    // message is evaluated only on failure, when opened() has an element to show.
    EXPECT_FALSE(wait_until([&] { return app.pump(), !desktop.opened().empty(); }, 1000)) << desktop.opened()[0];
  }

  std::string missing = (dir / "missing").string();
  EXPECT_EQ(app.invoke("open_in_explorer", {{"path", missing}})["error"],
            Json({{"code", "PATH_NOT_FOUND"},
                  {"message", "the path does not exist: " + missing},
                  {"key", "PATH_MISSING"},
                  {"params", {{"path", missing}}}}));
  // Both commands share the error code, but the message and key tell a missing file from a missing
  // path.
  EXPECT_EQ(app.invoke("open_with_default_app", {{"path", missing}})["error"],
            Json({{"code", "PATH_NOT_FOUND"},
                  {"message", "the file does not exist: " + missing},
                  {"key", "FILE_MISSING"},
                  {"params", {{"path", missing}}}}));
}

}  // namespace
}  // namespace velto
