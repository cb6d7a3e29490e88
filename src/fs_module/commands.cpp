#include "fs_module/commands.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "core/log_targets.hpp"
#include "fs_module/file_content.hpp"
#include "fs_module/file_operations.hpp"
#include "fs_module/file_tree.hpp"
#include "fs_module/flat_listing.hpp"
#include "fs_module/json_writer.hpp"
#include "fs_module/paste.hpp"
#include "fs_module/path_watch.hpp"
#include "ipc/declare.hpp"
#include "ipc/envelope.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop_open.hpp"

namespace velto {

namespace {

std::shared_ptr<spdlog::logger> commands_log() { return log::module("velto::fs_module::commands"); }

using fs_ops::Failure;

struct PathArgs {
  std::string path;
};
struct ReadFileArgs {
  std::string path;
  std::optional<std::uint64_t> max_size_mb;
};
struct WriteFileArgs {
  std::string path;
  std::string content;
  bool create_if_not_exists = false;
};
struct ReadDirArgs {
  std::string path;
  std::uint64_t depth = 1;
};
struct DeletePathArgs {
  std::string path;
  bool recursive = false;
};
struct RenamePathArgs {
  std::string old_path;
  std::string new_path;
};
struct ListAllFilesArgs {
  std::string path;
  bool include_dirs = false;
  std::vector<std::string> excluded_paths;
};
struct CopyPathArgs {
  std::string src;
  std::string dest;
};
struct CreateFileArgs {
  std::string path;
  bool is_dir = false;
  std::optional<std::string> content;
};
struct SetClipboardFilesArgs {
  std::vector<std::string> files;
  bool is_cut = false;
};
struct PasteClipboardFilesArgs {
  std::string dest_dir;
  std::optional<std::vector<std::string>> files;
};

constexpr auto path_record(std::string_view name) {
  return declare<PathArgs>(name, required("path", &PathArgs::path, kPath));
}
constexpr auto kReadFileAsDataUrlArgs = path_record("ReadFileAsDataUrlArgs");
constexpr auto kGetFileInfoArgs = path_record("GetFileInfoArgs");
constexpr auto kCreateDirArgs = path_record("CreateDirArgs");
constexpr auto kWatchDirArgs = path_record("WatchDirArgs");
constexpr auto kUnwatchDirArgs = path_record("UnwatchDirArgs");
constexpr auto kOpenInExplorerArgs = path_record("OpenInExplorerArgs");
constexpr auto kOpenWithDefaultAppArgs = path_record("OpenWithDefaultAppArgs");
// Members with a default refuse an explicit null; optional ones take null as absent.
constexpr auto kReadFileArgs = declare<ReadFileArgs>("ReadFileArgs", required("path", &ReadFileArgs::path, kPath),
                                                     optional("max_size_mb", &ReadFileArgs::max_size_mb));
constexpr auto kWriteFileArgs = declare<WriteFileArgs>(
    "WriteFileArgs", required("path", &WriteFileArgs::path, kPath), required("content", &WriteFileArgs::content),
    with_default_not_null("create_if_not_exists", &WriteFileArgs::create_if_not_exists));
constexpr auto kReadDirArgs = declare<ReadDirArgs>("ReadDirArgs", required("path", &ReadDirArgs::path, kPath),
                                                   with_default_not_null("depth", &ReadDirArgs::depth));
constexpr auto kDeletePathArgs =
    declare<DeletePathArgs>("DeletePathArgs", required("path", &DeletePathArgs::path, kPath),
                            with_default_not_null("recursive", &DeletePathArgs::recursive));
constexpr auto kRenamePathArgs =
    declare<RenamePathArgs>("RenamePathArgs", required("oldPath", &RenamePathArgs::old_path, kPath),
                            required("newPath", &RenamePathArgs::new_path, kPath));
constexpr auto kListAllFilesArgs =
    declare<ListAllFilesArgs>("ListAllFilesArgs", required("path", &ListAllFilesArgs::path, kPath),
                              with_default_not_null("includeDirs", &ListAllFilesArgs::include_dirs),
                              with_default_not_null("excludedPaths", &ListAllFilesArgs::excluded_paths, kPathAsGiven));
constexpr auto kCopyPathArgs = declare<CopyPathArgs>("CopyPathArgs", required("src", &CopyPathArgs::src, kPath),
                                                     required("dest", &CopyPathArgs::dest, kPath));
constexpr auto kCreateFileArgs =
    declare<CreateFileArgs>("CreateFileArgs", required("path", &CreateFileArgs::path, kPath),
                            required("is_dir", &CreateFileArgs::is_dir), optional("content", &CreateFileArgs::content));
constexpr auto kSetClipboardFilesArgs =
    declare<SetClipboardFilesArgs>("SetClipboardFilesArgs", required("files", &SetClipboardFilesArgs::files, kPath),
                                   required("is_cut", &SetClipboardFilesArgs::is_cut));
constexpr auto kPasteClipboardFilesArgs = declare<PasteClipboardFilesArgs>(
    "PasteClipboardFilesArgs", required("dest_dir", &PasteClipboardFilesArgs::dest_dir, kPath),
    optional("files", &PasteClipboardFilesArgs::files, kPath));

Reply answer(const Failure& f) { return Reply::answer(fault_response(f.code, f.fault)); }

Json node_list(const std::vector<fs_ops::FileNode>& nodes) {
  Json list = Json::array();
  for (const auto& node : nodes) list.push_back(fs_ops::to_json(node));
  return list;
}

// Runs a command that takes only a path: decodes, then answers what `body` returns.
template <class Body>
Reply with_path(CommandContext& ctx, const decltype(kGetFileInfoArgs)& declared, Body body) {
  Reply refused;
  auto args = decode(ctx, declared, refused);
  if (!args) return refused;
  return Reply::answer(body(args->path));
}

Reply read_file(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kReadFileArgs, refused);
  if (!args) return refused;
  auto text = fs_ops::read_text_file(args->path, args->max_size_mb);
  if (!text) return Reply::answer(error_response(text.error()));
  Json data = reserved_object(4);
  data["content"] = std::move(text->content);
  data["size"] = text->size;
  data["encoding"] = "utf-8";
  data["line_count"] = text->line_count;
  return Reply::answer(success_response(std::move(data)));
}

Reply write_file(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kWriteFileArgs, refused);
  if (!args) return refused;
  auto written = fs_ops::write_text_file(args->path, args->content, args->create_if_not_exists);
  if (!written) return Reply::answer(error_response(written.error()));
  Json data = Json::object();
  data["size"] = written->size;
  data["modified"] = written->modified;
  data["modified_nsec"] = written->modified_nsec;
  return Reply::answer(success_response(data));
}

Reply read_file_as_data_url(CommandContext& ctx) {
  return with_path(ctx, kReadFileAsDataUrlArgs, [](const std::string& path) {
    auto url = fs_ops::read_data_url(path);
    if (!url) return fault_response(url.error().code, url.error().fault);
    Json data = reserved_object(2);
    data["data_url"] = std::move(url->data_url);
    data["size"] = url->size;
    return success_response(std::move(data));
  });
}

Reply read_dir(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kReadDirArgs, refused);
  if (!args) return refused;
  commands_log()->info("read_dir called: path={}, depth={}", args->path, args->depth);
  auto tree = fs_ops::build_tree(args->path, args->depth);
  if (!tree) {
    commands_log()->error("read_dir error: {}", tree.error().display());
    return Reply::answer(error_response(tree.error()));
  }
  commands_log()->info("read_dir success: {} items", tree->size());
  return Reply::answer(success_response(node_list(tree.value())));
}

Reply get_file_info(CommandContext& ctx) {
  return with_path(ctx, kGetFileInfoArgs, [](const std::string& path) {
    auto node = fs_ops::build_file_node(path);
    return node ? success_response(fs_ops::to_json_with_nsec(node.value())) : error_response(node.error());
  });
}

Reply create_dir(CommandContext& ctx) {
  return with_path(ctx, kCreateDirArgs, [](const std::string& path) {
    auto node = fs_ops::create_dir(path);
    return node ? success_response(fs_ops::to_json(node.value())) : error_response(node.error());
  });
}

Reply delete_path(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kDeletePathArgs, refused);
  if (!args) return refused;
  auto deleted = fs_ops::delete_path(args->path, args->recursive);
  return Reply::answer(deleted ? success_response(true) : error_response(deleted.error()));
}

Reply rename_path(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kRenamePathArgs, refused);
  if (!args) return refused;
  auto node = fs_ops::rename_path(args->old_path, args->new_path);
  return Reply::answer(node ? success_response(fs_ops::to_json(node.value())) : error_response(node.error()));
}

// A folder's entries or a single file; each change reaches the page as fs_watch::kFileChangedEvent.
Reply watch_dir(CommandContext& ctx) {
  const AppHandle& app = ctx.app;
  return with_path(ctx, kWatchDirArgs, [&app](const std::string& path) {
    auto key = fs_watch::watch_path(app, path);
    return key ? success_response("watch:" + *key) : error_response(key.error());
  });
}

Reply unwatch_dir(CommandContext& ctx) {
  const AppHandle& app = ctx.app;
  return with_path(ctx, kUnwatchDirArgs, [&app](const std::string& path) {
    auto stopped = fs_watch::unwatch_path(app, path);
    return stopped ? success_response(true) : error_response(stopped.error());
  });
}

Reply list_all_files(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kListAllFilesArgs, refused);
  if (!args) return refused;
  auto entries = fs_ops::list_all_files(args->path, {args->include_dirs, std::move(args->excluded_paths)});
  if (!entries) return Reply::answer(error_response(entries.error()));
  return Reply::answer(fs_ops::file_list_answer(entries.value()));
}

Reply copy_path(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kCopyPathArgs, refused);
  if (!args) return refused;
  auto copied = fs_ops::copy_path(args->src, args->dest);
  return copied ? Reply::answer(success_response(true)) : answer(copied.error());
}

Reply create_file(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kCreateFileArgs, refused);
  if (!args) return refused;
  auto node = fs_ops::create_file(args->path, args->is_dir, args->content);
  return node ? Reply::answer(success_response(fs_ops::to_json(node.value()))) : answer(node.error());
}

constexpr std::string_view kClipboardError = "CLIPBOARD_ERROR";

Reply inspect_clipboard(CommandContext&) {
  std::uint32_t seq = platform::clipboard_sequence();
  auto content = platform::read_clipboard();
  if (!content) return Reply::answer(fault_response(kClipboardError, errors::ClipboardOpenFailed));
  using Kind = platform::ClipboardContent::Kind;
  Json data = Json::object();
  switch (content->kind) {
    case Kind::Files:
      data["kind"] = "file";
      break;
    case Kind::Text:
      data["kind"] = "text";
      data["text"] = content->text;
      break;
    case Kind::Empty:
      data["kind"] = "empty";
      break;
  }
  data["files"] = content->kind == Kind::Files ? Json(content->files.paths) : Json::array();
  data["seq"] = seq;
  return Reply::answer(success_response(data));
}

Reply set_clipboard_files(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kSetClipboardFilesArgs, refused);
  if (!args) return refused;
  if (args->files.empty()) return Reply::answer(fault_response(kClipboardError, errors::ClipboardNoFiles));
  auto written = platform::write_clipboard_files(args->files, args->is_cut);
  if (!written) {
    bool unavailable = written.error() == platform::ClipboardError::Unavailable;
    return Reply::answer(
        fault_response(kClipboardError, unavailable ? errors::ClipboardOpenFailed : errors::ClipboardWriteFailed));
  }
  return Reply::answer(success_response(true));
}

Reply paste_clipboard_files(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kPasteClipboardFilesArgs, refused);
  if (!args) return refused;
  struct stat st;
  if (::stat(args->dest_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Reply::answer(
        fault_response("INVALID_ARGUMENT", Fault(errors::PasteTargetMissing, {{"path", args->dest_dir}})));
  std::vector<std::string> sources;
  if (args->files) {
    sources = std::move(*args->files);
  } else {
    auto content = platform::read_clipboard();
    if (!content) return Reply::answer(fault_response(kClipboardError, errors::ClipboardOpenFailed));
    // Always a copy: a cut in another program leaves its files where they are.
    if (content->kind == platform::ClipboardContent::Kind::Files) sources = std::move(content->files.paths);
  }
  // The clipboard is read here, on the event loop; the copies (ten thousand files, or one large
  // folder) run on the runtime.
  return Reply::later([dest_dir = std::move(args->dest_dir), sources = std::move(sources)] {
    fs_ops::PasteResult result = fs_ops::paste_files(dest_dir, sources);
    Json data = Json::object();
    data["pasted"] = result.pasted;
    data["failed"] = result.failed;
    return Reply::answer(success_response(data));
  });
}

Reply open_in_explorer(CommandContext& ctx) {
  return with_path(ctx, kOpenInExplorerArgs, [](const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
      return fault_response("PATH_NOT_FOUND", Fault(errors::PathMissing, {{"path", path}}));
    auto shown = S_ISDIR(st.st_mode) ? platform::open_folder(path) : platform::show_in_file_manager(path);
    return shown ? success_response(true)
                 : fault_response("EXPLORER_ERROR", Fault(errors::FileManagerFailed, {{"reason", shown.error()}}));
  });
}

Reply open_with_default_app(CommandContext& ctx) {
  return with_path(ctx, kOpenWithDefaultAppArgs, [](const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
      return fault_response("PATH_NOT_FOUND", Fault(errors::FileMissing, {{"path", path}}));
    auto opened = platform::open_with_default_app(path);
    return opened ? success_response(true)
                  : fault_response("OPEN_ERROR", Fault(errors::OpenFileFailed, {{"reason", opened.error()}}));
  });
}

const CommandSpec kCommands[] = {
    {"read_file", Mode::Task, read_file, describe<kReadFileArgs>, "string"},
    {"write_file", Mode::Task, write_file, describe<kWriteFileArgs>, "WrittenFile"},
    {"read_dir", Mode::Task, read_dir, describe<kReadDirArgs>, "FileNode[]"},
    {"create_dir", Mode::Task, create_dir, describe<kCreateDirArgs>, "void"},
    {"delete_path", Mode::Task, delete_path, describe<kDeletePathArgs>, "void"},
    {"rename_path", Mode::Task, rename_path, describe<kRenamePathArgs>, "void"},
    {"get_file_info", Mode::Task, get_file_info, describe<kGetFileInfoArgs>, "FileNode"},
    {"watch_dir", Mode::Task, watch_dir, describe<kWatchDirArgs>, "void"},
    {"unwatch_dir", Mode::Task, unwatch_dir, describe<kUnwatchDirArgs>, "void"},
    {"list_all_files", Mode::Task, list_all_files, describe<kListAllFilesArgs>, "unknown[]"},
    {"read_file_as_data_url", Mode::Task, read_file_as_data_url, describe<kReadFileAsDataUrlArgs>, "string"},
    // A task, not on the event loop: a folder copy can take minutes.
    {"copy_path", Mode::Task, copy_path, describe<kCopyPathArgs>, "void"},
    {"create_file", Mode::Sync, create_file, describe<kCreateFileArgs>, "void"},
    {"inspect_clipboard", Mode::Sync, inspect_clipboard, no_args, "unknown"},
    {"set_clipboard_files", Mode::Sync, set_clipboard_files, describe<kSetClipboardFilesArgs>, "void"},
    {"paste_clipboard_files", Mode::Sync, paste_clipboard_files, describe<kPasteClipboardFilesArgs>, "unknown"},
    {"open_in_explorer", Mode::Sync, open_in_explorer, describe<kOpenInExplorerArgs>, "void"},
    {"open_with_default_app", Mode::Sync, open_with_default_app, describe<kOpenWithDefaultAppArgs>, "void"},
};

}  // namespace

CommandTable fs_commands() { return kCommands; }

}  // namespace velto
