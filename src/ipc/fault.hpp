#pragma once
// The failures the page words itself. Each crosses the channel as a stable key with its
// parameters, beside the envelope's code and an English message that is kept for the log and for
// readers that know only those two. Every key is declared once, here; the page's message tables
// hold a text for each (velto-gen-ts lists them for the page's own check).
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto {

struct ErrorKey {
  std::string_view key;      // capital letters and underscores, never reused for another meaning
  std::string_view english;  // the log's text; "{name}" stands for the parameter of that name
};

// clang-format off
#define VELTO_ERROR_KEYS(X)                                                                                      \
  X(GitTimedOut, "GIT_TIMED_OUT", "git {command} did not finish within {seconds} s and was ended")              \
  X(GitCancelled, "GIT_CANCELLED", "git {command} was cancelled")                                                \
  X(GitFolderMissing, "GIT_FOLDER_MISSING", "the folder does not exist: {path}")                                 \
  X(GitCannotRun, "GIT_CANNOT_RUN", "cannot run git: {reason}")                                                  \
  X(GitConflictsLeft, "GIT_CONFLICTS_LEFT", "these files still have conflicts: {files}")                         \
  X(GitMarkersLeft, "GIT_MARKERS_LEFT", "these files still hold conflict markers: {files}")                      \
  X(GitAmbiguousName, "GIT_AMBIGUOUS_NAME", "these names match more than one file: {files}")                     \
  X(GitNothingToRevert, "GIT_NOTHING_TO_REVERT", "no changes to revert: {files}")                                \
  X(GitStillChanged, "GIT_STILL_CHANGED", "still changed after the revert: {files}")                             \
  X(GitWouldOverwrite, "GIT_WOULD_OVERWRITE", "the revert would overwrite untracked files: {files}")             \
  X(GitObjectNotLocal, "GIT_OBJECT_NOT_LOCAL",                                                                   \
    "the content of {spec} (object {object}) is not in the local repository; a query does not fetch it")        \
  X(GitignoreReadFailed, "GITIGNORE_READ_FAILED", "reading .gitignore failed: {reason}")                         \
  X(GitignoreWriteFailed, "GITIGNORE_WRITE_FAILED", "writing .gitignore failed: {reason}")                       \
  X(GitignoreLinked, "GITIGNORE_LINKED", "writing .gitignore failed: it is a symbolic link")                     \
  X(GitignoreLineBreak, "GITIGNORE_LINE_BREAK", "writing .gitignore failed: the path holds a line break")        \
  X(GitPathOutside, "GIT_PATH_OUTSIDE", "the path is outside the repository's work tree: {path}")                \
  X(GitIgnoreRoot, "GIT_IGNORE_ROOT", "the repository's top folder cannot be ignored: {path}")                   \
  X(ClipboardOpenFailed, "CLIPBOARD_OPEN_FAILED", "the clipboard could not be opened")                           \
  X(ClipboardNoFiles, "CLIPBOARD_NO_FILES", "no files to copy")                                                  \
  X(ClipboardWriteFailed, "CLIPBOARD_WRITE_FAILED", "the file list could not be written to the clipboard")       \
  X(PasteTargetMissing, "PASTE_TARGET_MISSING", "the target folder does not exist: {path}")                      \
  X(PathMissing, "PATH_MISSING", "the path does not exist: {path}")                                              \
  X(FileMissing, "FILE_MISSING", "the file does not exist: {path}")                                              \
  X(FileManagerFailed, "FILE_MANAGER_FAILED", "the file manager could not be opened: {reason}")                  \
  X(OpenFileFailed, "OPEN_FILE_FAILED", "the file could not be opened: {reason}")                                \
  X(MetadataReadFailed, "METADATA_READ_FAILED", "reading the file's metadata failed: {reason}")                  \
  X(FileReadFailed, "FILE_READ_FAILED", "reading the file failed: {reason}")                                     \
  X(DataUrlTooLarge, "DATA_URL_TOO_LARGE", "the file's {size} bytes exceed the limit of {limit} bytes")          \
  X(ReplacementHasNul, "REPLACEMENT_HAS_NUL", "the replacement text cannot hold a null character")               \
  X(AdminTerminalFailed, "ADMIN_TERMINAL_FAILED",                                                                \
    "the terminal could not be opened as administrator (cancelled or refused by the system)")                    \
  X(HookTaskFailed, "HOOK_TASK_FAILED", "the hook task failed: {reason}")                                        \
  X(HookScriptFailed, "HOOK_SCRIPT_FAILED", "script failed: {reason}")                                           \
  X(UpdateBadFileName, "UPDATE_BAD_FILE_NAME", "invalid file name (it cannot hold a path): {name}")              \
  X(UpdateNoChecksum, "UPDATE_NO_CHECKSUM", "no SHA-256 checksum given; the download was refused")               \
  X(UpdateTooLarge, "UPDATE_TOO_LARGE", "the download exceeds the size the update manifest gives ({bytes} bytes)") \
  X(UpdatePastDeadline, "UPDATE_PAST_DEADLINE", "the download did not finish within {minutes} minutes and was stopped") \
  X(UpdateChecksumMismatch, "UPDATE_CHECKSUM_MISMATCH",                                                          \
    "SHA-256 check failed: expected {expected}, got {actual} (the file may be tampered with or incomplete)")     \
  X(InstallerMissing, "INSTALLER_MISSING", "the installer does not exist: {path}")                               \
  X(InstallerNotVerified, "INSTALLER_NOT_VERIFIED",                                                              \
    "only an installer downloaded and verified in this run can be started: {path}")                             \
  X(InstallerChanged, "INSTALLER_CHANGED", "the installer was changed after it was verified: {path}")            \
  X(InstallerLaunchFailed, "INSTALLER_LAUNCH_FAILED", "the installer could not be started: {reason}")           \
  X(AddressInvalid, "ADDRESS_INVALID", "invalid address: {address}")                                              \
  X(AddressNotHttps, "ADDRESS_NOT_HTTPS", "only HTTPS addresses are allowed: {address}")                          \
  X(HttpClientFailed, "HTTP_CLIENT_FAILED", "HTTP client could not be created")                                   \
  X(DownloadTooLarge, "DOWNLOAD_TOO_LARGE", "the download exceeds the limit of {bytes} bytes")                    \
  X(DownloadTooSlow, "DOWNLOAD_TOO_SLOW", "the download ran past its limit of {milliseconds} ms")                 \
  X(UpdateManifestInvalid, "UPDATE_MANIFEST_INVALID", "{reason}")                                              \
  X(NameTaken, "NAME_TAKEN", "A file or folder with the same name already exists")                               \
  X(CreateFolderFailed, "CREATE_FOLDER_FAILED", "Failed to create directory: {reason}")                         \
  X(CreateParentFailed, "CREATE_PARENT_FAILED", "Failed to create parent directory: {reason}")                  \
  X(WriteFileFailed, "WRITE_FILE_FAILED", "Failed to write file: {reason}")                                     \
  X(CopySourceMissing, "COPY_SOURCE_MISSING", "Source not found: {path}")                                       \
  X(CopySourceUnreadable, "COPY_SOURCE_UNREADABLE", "Failed to read source: {reason}")                          \
  X(CopyParentFailed, "COPY_PARENT_FAILED", "Failed to create parent dir: {reason}")                            \
  X(CopyFailed, "COPY_FAILED", "Copy failed: {reason}")                                                         \
  X(CopyPartly, "COPY_PARTLY", "{failures}")                                                                    \
  X(InvalidRegex, "INVALID_REGEX", "Invalid regex: {reason}")                                                   \
  X(TerminalNotFound, "TERMINAL_NOT_FOUND", "Terminal {id} not found")                                          \
  X(TerminalSpawnFailed, "TERMINAL_SPAWN_FAILED", "Failed to spawn shell: {reason}")                            \
  X(TerminalPtyFailed, "TERMINAL_PTY_FAILED", "Failed to create PTY: {reason}")                                 \
  X(TerminalWriterFailed, "TERMINAL_WRITER_FAILED", "Failed to clone writer: {reason}")                         \
  X(TerminalReaderFailed, "TERMINAL_READER_FAILED", "Failed to clone reader: {reason}")                         \
  X(TerminalReaderNotStarted, "TERMINAL_READER_NOT_STARTED", "Cannot start the terminal reader: {reason}")      \
  X(TerminalWriteFailed, "TERMINAL_WRITE_FAILED", "Write error: {reason}")                                      \
  X(TerminalResizeFailed, "TERMINAL_RESIZE_FAILED", "Resize error: {reason}")                                   \
  X(IoFailed, "IO_ERROR", "IO error: {detail}")                                                                   \
  X(JsonFailed, "JSON_ERROR", "JSON error: {detail}")                                                             \
  X(NotFound, "NOT_FOUND", "Not found: {detail}")                                                                 \
  X(InvalidArgument, "INVALID_ARGUMENT", "Invalid argument: {detail}")                                            \
  X(FileTooLarge, "FILE_TOO_LARGE", "File too large: {detail}")                                                   \
  X(TerminalFailed, "TERMINAL_ERROR", "Terminal error: {detail}")
// clang-format on

namespace errors {
#define VELTO_DECLARE_ERROR_KEY(name, key, english) inline constexpr ErrorKey name{key, english};
VELTO_ERROR_KEYS(VELTO_DECLARE_ERROR_KEY)
#undef VELTO_DECLARE_ERROR_KEY
}  // namespace errors

// Every key above, in their order.
std::span<const ErrorKey> error_catalog();

// The parameter names an English text holds, in their order.
std::vector<std::string> error_key_params(const ErrorKey& key);

using FaultParams = std::vector<std::pair<std::string, std::string>>;

// A failure: a key with its parameters, or, without a key, a text of someone else's (Git's own
// report, the system's) that is shown as it is.
struct Fault {
  std::string key;
  FaultParams params;
  std::string message;  // English

  Fault(std::string text) : message(std::move(text)) {}
  Fault(const char* text) : message(text) {}
  Fault(const ErrorKey& key, FaultParams params = {});
};

}  // namespace velto
