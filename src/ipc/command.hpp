#pragma once
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ipc/payload.hpp"

namespace velto {

class AppHandle;

// How the dispatcher runs a command: at once on the event-loop thread, as a task on the runtime's
// workers, (Blocking) on the runtime's blocking pool, for work that may take minutes, or (Git) on
// the runtime's Git pool, so that Git runs never hold the workers the file commands need.
enum class Mode { Sync, Task, Blocking, Git };

// The one answer of a call: the envelope's JSON text, or a rejection of the call itself. A
// command that runs on the event loop can hand the long part of its work to the runtime with
// later(): the call is answered by what that work gives, when it is done.
struct Reply {
  bool resolved = true;
  std::string body;
  std::function<Reply()> rest;

  static Reply answer(std::string json) { return {true, std::move(json), {}}; }
  static Reply reject(std::string text) { return {false, std::move(text), {}}; }
  static Reply later(std::function<Reply()> work) { return {true, {}, std::move(work)}; }
};

struct CommandContext {
  std::string_view name;
  const Payload& payload;
  const AppHandle& app;
};

using Handler = Reply (*)(CommandContext&);

struct RecordInfo;

// `args` describes the declared argument record (see ipc/declare.hpp; no_args for a command that
// takes none), `answer` is the page's type of what the command answers. The page's generated
// client and the tests that must cover every command are made from them.
struct CommandSpec {
  std::string_view name;
  Mode mode;
  Handler handler;
  RecordInfo (*args)() = nullptr;
  std::string_view answer = "unknown";
};

// Each module exports its table as a span of CommandSpec (see src/app/command_table.cpp).
using CommandTable = std::span<const CommandSpec>;

}  // namespace velto
