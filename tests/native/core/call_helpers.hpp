#pragma once
// Calls with a payload parsed from text, so members given twice reach the decoder as they
// would from a page.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "ipc/payload.hpp"
#include "shell/invoke.hpp"
#include "test_support.hpp"

namespace velto::testing {

// Unknown names answer like the shell does for them.
inline Reply call_payload(TestApp& app, const std::string& name, Payload payload) {
  std::optional<Reply> got;
  shell::Responder responder(app.handle(), [&](Reply r) { got = std::move(r); });
  if (!command_dispatcher(app.handle(), name, std::move(payload), responder))
    responder.respond(Reply::reject("Command " + name + " not found"));
  while (!got) app.pump(5);
  return *got;
}

inline Reply call_text(TestApp& app, const std::string& name, const std::string& payload_text) {
  auto payload = Payload::parse(payload_text);
  EXPECT_TRUE(payload.ok()) << payload_text;
  return call_payload(app, name, payload.ok() ? std::move(payload.value()) : Payload{});
}

// The `data` of a successful envelope; fails the test otherwise.
inline Json data_of(const Reply& reply) {
  EXPECT_TRUE(reply.resolved) << reply.body;
  if (!reply.resolved) return nullptr;
  Json envelope = Json::parse(reply.body);
  EXPECT_EQ(envelope.value("ok", false), true) << reply.body;
  return envelope.value("data", Json());
}

}  // namespace velto::testing
