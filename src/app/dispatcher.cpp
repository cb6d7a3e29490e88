#include "app/dispatcher.hpp"

#include <spdlog/spdlog.h>

#include <memory>

namespace velto {
namespace {

template <class Work>
Reply guarded(std::string_view name, Work work) {
  try {
    return work();
  } catch (const std::exception& e) {
    // Exceptions never cross into the shell: the call still gets its one answer.
    spdlog::error("command {} failed unexpectedly: {}", name, e.what());
    return Reply::reject(std::string("command ") + std::string(name) + " failed: " + e.what());
  }
}

Reply run_guarded(const CommandSpec& spec, const AppHandle& app, const Payload& payload) {
  CommandContext ctx{spec.name, payload, app};
  return guarded(spec.name, [&] { return spec.handler(ctx); });
}

// The rest of a command's work, where it handed some over: at once on this thread.
Reply finish(std::string_view name, Reply reply) {
  while (reply.rest) {
    auto rest = std::move(reply.rest);
    reply = guarded(name, rest);
  }
  return reply;
}

// The folder a Git command runs in, as its call names it: the runs of one folder take turns for a
// share of the Git pool. Spelled differently, a folder gets a share of its own per spelling; the
// page spells its folders one way.
std::string git_folder(const Payload& payload) {
  if (payload.is_bytes || !payload.value.is_object()) return {};
  auto args = payload.value.find("args");
  if (args == payload.value.end() || !args->is_object()) return {};
  auto folder = args->find("repo_path");
  return folder != args->end() && folder->is_string() ? folder->get<std::string>() : std::string();
}

}  // namespace

bool command_dispatcher(const AppHandle& app, std::string_view name, Payload payload, shell::Responder& responder) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  if (spec->mode == Mode::Sync) {
    Reply reply = run_guarded(*spec, app, payload);
    if (!reply.rest) {
      responder.respond(std::move(reply));
      return true;
    }
    // The long part leaves the event loop; the call is answered from the runtime.
    auto call = std::make_shared<std::pair<Reply, shell::Responder>>(std::move(reply), std::move(responder));
    app.runtime().spawn([spec, call] { call->second.respond(finish(spec->name, std::move(call->first))); });
    return true;
  }
  auto task = std::make_shared<std::pair<Payload, shell::Responder>>(std::move(payload), std::move(responder));
  auto run = [spec, app, task] { task->second.respond(finish(spec->name, run_guarded(*spec, app, task->first))); };
  if (spec->mode == Mode::Blocking)
    app.runtime().spawn_blocking(std::move(run));
  else if (spec->mode == Mode::Git)
    app.runtime().spawn_git(git_folder(task->first), std::move(run));
  else
    app.runtime().spawn(std::move(run));
  return true;
}

Reply run_command_now(const AppHandle& app, std::string_view name, const Payload& payload) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return Reply::reject("Command " + std::string(name) + " not found");
  return finish(spec->name, run_guarded(*spec, app, payload));
}

}  // namespace velto
