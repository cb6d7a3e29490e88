#include "git_module/commands.hpp"

#include "core/app_state.hpp"
#include "git_module/changes.hpp"
#include "git_module/gitignore.hpp"
#include "git_module/status.hpp"
#include "ipc/args.hpp"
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
std::optional<RepoArgs> repo_args(CommandContext& ctx, std::string_view record, Reply& refused) {
  return decode_args<RepoArgs>(
      ctx, record, 1, [](RecordReader& r, RepoArgs& a) { r.required("repo_path", a.repo_path, kPath); }, refused);
}

std::optional<PathsArgs> paths_args(CommandContext& ctx, std::string_view record, Reply& refused) {
  return decode_args<PathsArgs>(
      ctx, record, 2,
      [](RecordReader& r, PathsArgs& a) {
        r.required("repo_path", a.repo_path, kPath).required("file_paths", a.file_paths, kPathAsGiven);
      },
      refused);
}

std::optional<FileArgs> file_args(CommandContext& ctx, std::string_view record, Member file_member, Reply& refused) {
  return decode_args<FileArgs>(
      ctx, record, 2,
      [file_member](RecordReader& r, FileArgs& a) {
        r.required("repo_path", a.repo_path, kPath).required("file_path", a.file_path, file_member);
      },
      refused);
}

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
  auto a = repo_args(ctx, "GitStatusArgs", refused);
  if (!a) return refused;
  auto entries = git::git_status(a->repo_path);
  if (!entries) return Reply::answer(fault_response(kGitError, entries.error()));
  Json list = Json::array();
  for (const auto& e : *entries) list.push_back(git::to_json(e));
  return Reply::answer(success_response(list));
}

Reply branch_status_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = repo_args(ctx, "GitStatusArgs", refused);
  if (!a) return refused;
  return Reply::answer(success_response(git::to_json(git::git_branch_status(a->repo_path))));
}

Reply is_repo_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = repo_args(ctx, "GitStatusArgs", refused);
  if (!a) return refused;
  return Reply::answer(success_response(git::git_is_repo(a->repo_path)));
}

Reply repo_root_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = repo_args(ctx, "GitStatusArgs", refused);
  if (!a) return refused;
  return answer(git::repo_root(a->repo_path));
}

Reply operation_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = repo_args(ctx, "GitStatusArgs", refused);
  if (!a) return refused;
  return answer(git::git_operation(a->repo_path));
}

Reply branch_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = repo_args(ctx, "GitBranchArgs", refused);
  if (!a) return refused;
  return answer(git::git_branch(a->repo_path));
}

Reply diff_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode_args<DiffArgs>(
      ctx, "GitDiffArgs", 3,
      [](RecordReader& r, DiffArgs& d) {
        r.required("repo_path", d.repo_path, kPath)
            .required("file_path", d.file_path, kPathAsGiven)
            .required("staged", d.staged);
      },
      refused);
  if (!a) return refused;
  return answer(git::git_diff(a->repo_path, a->file_path, a->staged));
}

Reply add_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = paths_args(ctx, "GitAddArgs", refused);
  if (!a) return refused;
  return answer(git::git_add(a->repo_path, a->file_paths));
}

Reply commit_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = decode_args<CommitArgs>(
      ctx, "GitCommitArgs", 3,
      [](RecordReader& r, CommitArgs& c) {
        r.required("repo_path", c.repo_path, kPath)
            .required("message", c.message)
            .optional("paths", c.paths, kPathAsGiven);
      },
      refused);
  if (!a) return refused;
  return answer(git::git_commit(a->repo_path, a->message, a->paths));
}

Reply show_cmd(CommandContext& ctx) {
  Reply refused;
  // One file, read by the rule of every path: "link/../f" is "f", as Git reads it in a pathspec.
  auto a = file_args(ctx, "GitShowArgs", kPathOrRelative, refused);
  if (!a) return refused;
  return answer(git::git_show(a->repo_path, a->file_path));
}

Reply repo_programs_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = repo_args(ctx, "GitStatusArgs", refused);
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
  auto a = repo_args(ctx, "GitCancelArgs", refused);
  if (!a) return refused;
  return Reply::answer(success_response(git::cancel_actions(a->repo_path)));
}

Reply add_to_gitignore_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = file_args(ctx, "GitignoreArgs", kPathOrRelative, refused);
  if (!a) return refused;
  return answer(git::git_add_to_gitignore(a->repo_path, a->file_path));
}

Reply remove_from_gitignore_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = file_args(ctx, "GitignoreArgs", kPathOrRelative, refused);
  if (!a) return refused;
  return answer(git::git_remove_from_gitignore(a->repo_path, a->file_path));
}

Reply checkout_cmd(CommandContext& ctx) {
  Reply refused;
  auto a = paths_args(ctx, "GitCheckoutArgs", refused);
  if (!a) return refused;
  return answer(git::git_checkout(a->repo_path, a->file_paths));
}

// Every Git command runs on the Git pool: each Git run holds its thread there until Git ends or
// its time limit ends it, and never a worker that the file commands need.
const CommandSpec kCommands[] = {
    {"git_status", Mode::Git, trusting<status_cmd>},
    {"git_branch_status", Mode::Git, trusting<branch_status_cmd>},
    {"git_is_repo", Mode::Git, trusting<is_repo_cmd>},
    // The top of the work tree: the paths of the other commands are relative to it, also when
    // the workspace is a folder below it.
    {"git_repo_root", Mode::Git, trusting<repo_root_cmd>},
    {"git_diff", Mode::Git, trusting<diff_cmd>},
    {"git_add", Mode::Git, trusting<add_cmd>},
    {"git_commit", Mode::Git, trusting<commit_cmd>},
    // The merge, cherry-pick or revert that the next commit concludes, so the panel can say so.
    {"git_operation", Mode::Git, trusting<operation_cmd>},
    {"git_branch", Mode::Git, trusting<branch_cmd>},
    {"git_show", Mode::Git, trusting<show_cmd>},
    {"git_add_to_gitignore", Mode::Git, trusting<add_to_gitignore_cmd>},
    {"git_remove_from_gitignore", Mode::Git, trusting<remove_from_gitignore_cmd>},
    {"git_checkout", Mode::Git, trusting<checkout_cmd>},
    // The programs a repository defines for itself that its queries do not run until the user
    // trusts it.
    {"git_repo_programs", Mode::Git, trusting<repo_programs_cmd>},
    // Ends the actions running in a folder. At once on the event loop: it only flags them, and
    // the Git pool may be full.
    {"git_cancel", Mode::Sync, cancel_cmd},
};

}  // namespace

CommandTable git_commands() { return kCommands; }

}  // namespace velto
