// The shell's plugin commands against payloads of every shape the page can send.
#include "shell/invoke.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "shell/acl.hpp"

namespace velto::shell {
namespace {

// Records what reached the window and answers every dialog at once.
struct RecordingHost : WindowHost {
  std::vector<std::string> calls;
  void minimize() override { calls.push_back("minimize"); }
  void toggle_maximize() override { calls.push_back("toggle_maximize"); }
  void internal_toggle_maximize() override { calls.push_back("internal_toggle_maximize"); }
  void close() override { calls.push_back("close"); }
  bool is_maximized() override { return false; }
  void start_dragging() override { calls.push_back("start_dragging"); }
  void dialog_open(const Json& options, std::function<void(Json)> done) override {
    calls.push_back("open " + options.dump());
    done(nullptr);
  }
  void dialog_message(const Json& options, std::function<void(bool)> done) override {
    calls.push_back("message " + options.dump());
    done(true);
  }
  bool open_external(const std::string& target, std::string&) override {
    calls.push_back("external " + target);
    return true;
  }
};

struct Harness {
  RecordingHost host;
  Invoker invoker{AppHandle(), [](std::string_view, Payload, Responder&) { return false; }, host};

  Reply call(std::string_view key, Payload payload) {
    Reply got{false, "no answer"};
    invoker.invoke(key, std::move(payload), CallOrigin{}, Responder(AppHandle(), [&](Reply r) { got = std::move(r); }));
    return got;
  }
};

TEST(PluginCommands, PayloadsThatAreNoObjectAreRefusedWithTheDecodersText) {
  struct Case {
    const char* key;
    Payload payload;
    const char* rejection;
  };
  const std::vector<Case> cases = {
      {"plugin:dialog|open", Payload::from_json(Json::array({1})),
       "invalid args `options` for command `open`: command open missing required key options"},
      {"plugin:dialog|open", Payload::from_json(nullptr),
       "invalid args `options` for command `open`: command open missing required key options"},
      {"plugin:dialog|open", Payload::bytes_payload("x"),
       "invalid args `options` for command `open`: command open expected a value for key options but the IPC call "
       "used a bytes payload"},
      {"plugin:dialog|open", Payload::from_json({{"options", Json::array({1})}}),
       "invalid args `options` for command `open`: invalid type: sequence, expected struct OpenDialogOptions"},
      {"plugin:dialog|message", Payload::from_json("text"),
       "invalid args `message` for command `message`: command message missing required key message"},
      {"plugin:dialog|message", Payload::from_json({{"message", 5}}),
       "invalid args `message` for command `message`: invalid type: integer `5`, expected a string"},
      {"plugin:shell|open", Payload::from_json(Json::array({"https://example.org"})),
       "invalid args `path` for command `open`: command open missing required key path"},
      {"plugin:shell|open", Payload::from_json({{"path", {{"x", 1}}}}),
       "invalid args `path` for command `open`: invalid type: map, expected a string"},
  };
  Harness h;
  for (const auto& c : cases) {
    Reply r = h.call(c.key, c.payload);
    EXPECT_FALSE(r.resolved) << c.key << " " << c.payload.value.dump();
    EXPECT_EQ(r.body, c.rejection) << c.key << " " << c.payload.value.dump();
  }
  EXPECT_EQ(h.host.calls, std::vector<std::string>{});

  EXPECT_TRUE(h.call("plugin:dialog|open", Payload::from_json({{"options", {{"directory", true}}}})).resolved);
  EXPECT_TRUE(h.call("plugin:dialog|message", Payload::from_json({{"message", "hi"}})).resolved);
  EXPECT_TRUE(h.call("plugin:shell|open", Payload::from_json({{"path", "https://example.org"}})).resolved);
  EXPECT_EQ(h.host.calls, (std::vector<std::string>{R"(open {"directory":true})", R"(message {"message":"hi"})",
                                                    "external https://example.org"}));
}

// A long link (its check once overflowed the stack from about 26,000 characters) is refused with
// its length, logged, and never reaches the window's opener.
TEST(PluginCommands, TheOpenerRefusesAnAddressLongerThanItsBound) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  sink->set_pattern("%l %v");
  spdlog::default_logger()->sinks().push_back(sink);
  Harness h;
  for (std::size_t size : {std::size_t{30'000}, std::size_t{1'000'000}}) {
    const std::string target = "https://example.invalid/" + std::string(size - 24, 'a');
    Reply r = h.call("plugin:shell|open", Payload::from_json({{"path", target}}));
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.body,
              "Not allowed to open an address of " + std::to_string(size) + " bytes: the opener takes at most 16384");
  }
  spdlog::default_logger()->sinks().pop_back();
  EXPECT_EQ(sink->last_formatted(),
            (std::vector<std::string>{"warning opener refused an address of 30000 bytes: longer than 16384\n",
                                      "warning opener refused an address of 1000000 bytes: longer than 16384\n"}));
  EXPECT_EQ(h.host.calls, std::vector<std::string>{});
}

// Every granted command answers once, whatever the payload; none may end the process.
TEST(PluginCommands, EveryGrantedCommandAnswersAnyPayload) {
  const std::vector<Payload> payloads = {Payload::from_json(Json::array({1})),
                                         Payload::from_json(nullptr),
                                         Payload::from_json("x"),
                                         Payload::from_json(7),
                                         Payload::bytes_payload("\x01"),
                                         Payload::from_json(Json::object())};
  Harness h;
  for (const std::string& key : acl_granted_keys())
    for (const auto& p : payloads) EXPECT_NE(h.call(key, p).body, "no answer") << key << " " << p.value.dump();
}

}  // namespace
}  // namespace velto::shell
