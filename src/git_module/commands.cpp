#include "git_module/commands.hpp"

#include "core/app_state.hpp"
#include "git_module/changes.hpp"
#include "git_module/gitignore.hpp"
#include "git_module/status.hpp"
#include "ipc/declare.hpp"
#include "ipc/envelope.hpp"
#include "shell/app_handle.hpp"

namespace velto {
namespace {

constexpr std::string_view kGitError = "GIT_ERROR";

struct RepoArgs {
  std::string repo_path;
};

struct PathsArgs {
  std::string repo_path;
  std::vector<std::string> file_paths;
};

struct CommitArgs {
  std::string repo_path;
  std::string message;
  std::optional<std::vector<std::string>> paths;
};

struct FileArgs {
  std::string repo_path;
  std::string file_path;
};

struct DiffArgs {
  std::string repo_path;
  std::string file_path;
  bool staged = false;
};

// The paths of the files a command names are Git's names, relative to the top as git_status
// lists them (an untracked folder Git lists whole ends in "/"): checked like every path, and
// handed to Git as they are. The folder Git runs in is a path of this system, read as every
// command reads them; a file the .gitignore commands name is read the same way, and may also be
// relative to the top.
constexpr auto repo_record(std::string_view name) {
  return declare<RepoArgs>(name, required("repo_path", &RepoArgs::repo_path, kPath));
}
constexpr auto paths_record(std::string_view name) {
  return declare<PathsArgs>(name, required("repo_path", &PathsArgs::repo_path, kPath),
                            required("file_paths", &PathsArgs::file_paths, kPathAsGiven));
}
// One file, read by the rule of every path: "link/../f" is "f", as Git reads it in a pathspec.
constexpr auto file_record(std::string_view name) {
  return declare<FileArgs>(name, required("repo_path", &FileArgs::repo_path, kPath),
                           required("file_path", &FileArgs::file_path, kPathOrRelative));
}
constexpr auto kGitStatusArgs = repo_record("GitStatusArgs");
constexpr auto kGitBranchArgs = repo_record("GitBranchArgs");
constexpr auto kGitCancelArgs = repo_record("GitCancelArgs");
constexpr auto kGitAddArgs = paths_record("GitAddArgs");
constexpr auto kGitCheckoutArgs = paths_record("GitCheckoutArgs");
constexpr auto kGitShowArgs = file_record("GitShowArgs");
constexpr auto kGitignoreArgs = file_record("GitignoreArgs");
constexpr auto kGitDiffArgs =
    declare<DiffArgs>("GitDiffArgs", required("repo_path", &DiffArgs::repo_path, kPath),
                      required("file_path", &DiffArgs::file_path, kPathAsGiven), required("staged", &DiffArgs::staged));
constexpr auto kGitCommitArgs =
    declare<CommitArgs>("GitCommitArgs", required("repo_path", &CommitArgs::repo_path, kPath),
                        required("message", &CommitArgs::message), optional("paths", &CommitArgs::paths, kPathAsGiven));

// Every command passes on the repositories the settings trust now, before it runs Git.
template <Handler handler>
Reply trusting(CommandContext& ctx) {
  std::vector<std::string> tops;
  if (auto state = ctx.app.state<SharedAppState>()) tops = state->lock()->settings.trusted_repositories;
  git::set_trusted_repositories(tops);
  return handler(ctx);
}

template <class T>
Reply answer(const Result<T, Fault>& result) {
  if (!result) return Reply::answer(fault_response(kGitError, result.error()));
  if constexpr (std::is_same_v<T, Unit>)
    return Reply::answer(success_response(true));
  else
    return Reply::answer(success_response(Json(result.value())));
}

Reply status_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitStatusArgs, refused);
  if (!a) return refused;
  auto entries = git::git_status(a->repo_path);
  if (!entries) return Reply::answer(fault_response(kGitError, entries.error()));
  Json list = Json::array();
  for (const auto& e : *entries) list.push_back(git::to_json(e));
  return Reply::answer(success_response(list));
}

Reply branch_status_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitStatusArgs, refused);
  if (!a) return refused;
  return Reply::answer(success_response(git::to_json(git::git_branch_status(a->repo_path))));
}

Reply is_repo_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitStatusArgs, refused);
  if (!a) return refused;
  return Reply::answer(success_response(git::git_is_repo(a->repo_path)));
}

Reply repo_root_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitStatusArgs, refused);
  if (!a) return refused;
  return answer(git::repo_root(a->repo_path));
}

Reply operation_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitStatusArgs, refused);
  if (!a) return refused;
  return answer(git::git_operation(a->repo_path));
}

Reply branch_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitBranchArgs, refused);
  if (!a) return refused;
  return answer(git::git_branch(a->repo_path));
}

Reply diff_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitDiffArgs, refused);
  if (!a) return refused;
  return answer(git::git_diff(a->repo_path, a->file_path, a->staged));
}

Reply add_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitAddArgs, refused);
  if (!a) return refused;
  return answer(git::git_add(a->repo_path, a->file_paths));
}

Reply commit_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitCommitArgs, refused);
  if (!a) return refused;
  return answer(git::git_commit(a->repo_path, a->message, a->paths));
}

Reply show_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitShowArgs, refused);
  if (!a) return refused;
  return answer(git::git_show(a->repo_path, a->file_path));
}

Reply repo_programs_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitStatusArgs, refused);
  if (!a) return refused;
  auto programs = git::repo_programs(a->repo_path);
  if (!programs) return Reply::answer(success_response(Json(nullptr)));
  // `trust` is what the settings keep once the user trusts it; null where it cannot be trusted.
  return Reply::answer(
      success_response(Json{{"path", programs->top},
                            {"programs", programs->kinds},
                            {"trusted", programs->trusted},
                            {"trust", programs->trust.empty() ? Json(nullptr) : Json(programs->trust)}}));
}

Reply cancel_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitCancelArgs, refused);
  if (!a) return refused;
  return Reply::answer(success_response(git::cancel_actions(a->repo_path)));
}

Reply add_to_gitignore_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitignoreArgs, refused);
  if (!a) return refused;
  return answer(git::git_add_to_gitignore(a->repo_path, a->file_path));
}

Reply remove_from_gitignore_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitignoreArgs, refused);
  if (!a) return refused;
  return answer(git::git_remove_from_gitignore(a->repo_path, a->file_path));
}

Reply checkout_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode(ctx, kGitCheckoutArgs, refused);
  if (!a) return refused;
  return answer(git::git_checkout(a->repo_path, a->file_paths));
}

// Every Git command runs on the Git pool: each Git run holds its thread there until Git ends or
// its time limit ends it, and never a worker that the file commands need.
const CommandSpec kCommands[] = {
    {"git_status", Mode::Git, trusting<status_cmd>, describe<kGitStatusArgs>, "GitFileStatus[]"},
    {"git_branch_status", Mode::Git, trusting<branch_status_cmd>, describe<kGitStatusArgs>, "BranchStatus"},
    {"git_is_repo", Mode::Git, trusting<is_repo_cmd>, describe<kGitStatusArgs>, "boolean"},
    // The top of the work tree: the paths of the other commands are relative to it, also when
    // the workspace is a folder below it.
    {"git_repo_root", Mode::Git, trusting<repo_root_cmd>, describe<kGitStatusArgs>, "string"},
    {"git_diff", Mode::Git, trusting<diff_cmd>, describe<kGitDiffArgs>, "string"},
    {"git_add", Mode::Git, trusting<add_cmd>, describe<kGitAddArgs>, "void"},
    {"git_commit", Mode::Git, trusting<commit_cmd>, describe<kGitCommitArgs>, "string"},
    // The merge, cherry-pick or revert that the next commit concludes, so the panel can say so.
    {"git_operation", Mode::Git, trusting<operation_cmd>, describe<kGitStatusArgs>, "string"},
    {"git_branch", Mode::Git, trusting<branch_cmd>, describe<kGitBranchArgs>, "string"},
    {"git_show", Mode::Git, trusting<show_cmd>, describe<kGitShowArgs>, "string"},
    {"git_add_to_gitignore", Mode::Git, trusting<add_to_gitignore_cmd>, describe<kGitignoreArgs>, "void"},
    {"git_remove_from_gitignore", Mode::Git, trusting<remove_from_gitignore_cmd>, describe<kGitignoreArgs>, "void"},
    {"git_checkout", Mode::Git, trusting<checkout_cmd>, describe<kGitCheckoutArgs>, "void"},
    // The programs a repository defines for itself that its queries do not run until the user
    // trusts it.
    {"git_repo_programs", Mode::Git, trusting<repo_programs_cmd>, describe<kGitStatusArgs>,
     "RepositoryPrograms | null"},
    // Ends the actions running in a folder. At once on the event loop: it only flags them, and
    // the Git pool may be full.
    {"git_cancel", Mode::Sync, cancel_cmd, describe<kGitCancelArgs>, "number"},
};

}  // namespace

CommandTable git_commands() { return kCommands; }

}  // namespace velto
