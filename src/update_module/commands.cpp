#include "update_module/commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "core/build_info.hpp"
#include "core/paths.hpp"
#include "ipc/declare.hpp"
#include "ipc/envelope.hpp"
#include "update_module/http_fetch.hpp"
#include "update_module/installer.hpp"
#include "update_module/leftover_downloads.hpp"
#include "update_module/version.hpp"

namespace velto {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kManifestLimit = 1ull << 20;
// The most an installer may be; a size in the manifest lowers it.
constexpr std::uint64_t kInstallerLimit = 2ull << 30;
// A server that drips just above the low-speed limit must not hold the download and its space
// for ever. The update dialog names the same time.
constexpr auto kDownloadDeadline = std::chrono::minutes(60);
constexpr auto kManifestDeadline = std::chrono::minutes(1);

struct CheckUpdateArgs {
  std::string update_url;
  std::string current_build_hash;
  bool test_mode = false;
};

struct DownloadUpdateArgs {
  std::string url;
  std::string file_name;
  std::string expected_sha256;
  std::uint64_t expected_size = 0;  // the manifest's `size`; 0 when it gives none
};

struct InstallUpdateArgs {
  std::string file_path;
};

constexpr auto kCheckUpdateArgs =
    declare<CheckUpdateArgs>("CheckUpdateArgs", required("update_url", &CheckUpdateArgs::update_url),
                             with_default("current_build_hash", &CheckUpdateArgs::current_build_hash),
                             with_default("test_mode", &CheckUpdateArgs::test_mode));
constexpr auto kDownloadUpdateArgs =
    declare<DownloadUpdateArgs>("DownloadUpdateArgs", required("url", &DownloadUpdateArgs::url),
                                required("file_name", &DownloadUpdateArgs::file_name, kPathAsGiven),
                                with_default("expected_sha256", &DownloadUpdateArgs::expected_sha256),
                                with_default("expected_size", &DownloadUpdateArgs::expected_size));
constexpr auto kInstallUpdateArgs =
    declare<InstallUpdateArgs>("InstallUpdateArgs", required("file_path", &InstallUpdateArgs::file_path, kPath));

struct RemoteUpdateInfo {
  std::string version, build_hash, notes, pub_date, url, download_url, sha256;
  std::uint64_t size = 0;
};

// The manifest: one object, members in any order, unknown ones ignored, each present member
// of its own type, none given twice.
Result<RemoteUpdateInfo, std::string> parse_manifest(const std::string& body) {
  auto parsed = Payload::parse(body);
  if (!parsed) return parsed.error();
  if (const auto& twice = parsed->duplicate_members.top_level(); !twice.empty())
    return "duplicate field `" + *twice.begin() + "`";
  RemoteUpdateInfo info;
  RecordReader r(parsed->value, "RemoteUpdateInfo", 8);
  if (parsed->value.is_array()) return std::string("invalid type: sequence, expected struct RemoteUpdateInfo");
  r.required("version", info.version)
      .with_default("build_hash", info.build_hash, std::string(), false)
      .with_default("notes", info.notes, std::string(), false)
      .with_default("pub_date", info.pub_date, std::string(), false)
      .with_default("url", info.url, std::string(), false)
      .with_default("download_url", info.download_url, std::string(), false)
      .with_default("size", info.size, std::uint64_t{0}, false)
      .with_default("sha256", info.sha256, std::string(), false);
  if (r.failed()) return r.error();
  return info;
}

Reply check_update(CommandContext& ctx) {
  std::string rejection;
  auto args = decode(ctx, kCheckUpdateArgs, rejection);
  if (!args) return Reply::reject(rejection);

  std::string current_hash = args->current_build_hash.empty() ? std::string(build_hash()) : args->current_build_hash;
  update::FetchLimits limits{kManifestLimit};
  limits.deadline = kManifestDeadline;
  auto body = update::http_get(args->update_url, limits);
  if (!body) return Reply::answer(fault_response("UPDATE_ERROR", body.error()));
  auto manifest = parse_manifest(body.value());
  if (!manifest)
    return Reply::answer(
        fault_response("UPDATE_ERROR", Fault(errors::UpdateManifestInvalid, {{"reason", manifest.error()}})));
  const RemoteUpdateInfo& m = manifest.value();

  bool has_update =
      update::is_newer_version(m.version, kCurrentVersion) ||
      (args->test_mode && m.version == kCurrentVersion && !m.build_hash.empty() && m.build_hash != current_hash);
  Json data = Json::object();
  data["version"] = m.version;
  data["current_version"] = kCurrentVersion;
  data["current_build_hash"] = current_hash;
  data["remote_build_hash"] = m.build_hash;
  data["notes"] = m.notes;
  data["pub_date"] = m.pub_date;
  data["download_url"] = m.url.empty() ? m.download_url : m.url;
  data["file_size"] = m.size;
  data["sha256"] = m.sha256;
  data["has_update"] = has_update;
  data["test_mode"] = args->test_mode;
  return Reply::answer(success_response(data));
}

bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A private temporary file beside the target, written as the body arrives; removed unless kept.
class Temporary {
 public:
  explicit Temporary(const fs::path& folder) : path_((folder / update::kTemporaryPattern).string()) {
    fd_ = mkstemp(path_.data());
    if (fd_ < 0) error_ = os_error_text(errno);
  }
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  const std::string& error() const { return error_; }  // empty while all is well
  std::string write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return os_error_text(n < 0 ? errno : ENOSPC);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  // Flushes, closes and renames the file to `target`.
  std::string keep_as(const fs::path& target) {
    int fd = std::exchange(fd_, -1);
    if (::fsync(fd) != 0) {
      int err = errno;
      ::close(fd);
      return os_error_text(err);
    }
    if (::close(fd) != 0 || ::rename(path_.c_str(), target.c_str()) != 0) return os_error_text(errno);
    kept_ = true;
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
  std::string error_;
};

Reply download_update(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kDownloadUpdateArgs, refused);
  if (!args) return refused;
  auto fail = [](const Fault& fault) { return Reply::answer(fault_response("DOWNLOAD_ERROR", fault)); };

  if (!plain_file_name(args->file_name)) return fail(Fault(errors::UpdateBadFileName, {{"name", args->file_name}}));
  if (args->expected_sha256.empty()) return fail(errors::UpdateNoChecksum);

  fs::path folder = update::updates_folder();
  if (!create_private_folder(folder)) return fail(os_error_text(errno));
  auto in_progress = update::DownloadInProgress::enter(folder);
  if (!in_progress) return fail(in_progress.error());
  Temporary temporary(folder);
  if (!temporary.error().empty()) return fail(temporary.error());
  // The body goes to the file as it arrives, and into the digest on its way: no copy of it is
  // held, and one that runs past its size ends the download there.
  update::FetchLimits limits{kInstallerLimit};
  if (args->expected_size > 0 && args->expected_size < kInstallerLimit) {
    limits.max_bytes = args->expected_size;
    limits.too_large = Fault(errors::UpdateTooLarge, {{"bytes", std::to_string(args->expected_size)}});
  }
  limits.deadline = kDownloadDeadline;
  limits.past_deadline = Fault(errors::UpdatePastDeadline, {{"minutes", std::to_string(kDownloadDeadline.count())}});
  update::Sha256 digest;
  auto received = update::http_get_to(args->url, limits, [&](std::string_view piece) {
    digest.add(piece);
    return temporary.write(piece);
  });
  if (!received) return fail(received.error());
  std::string actual = digest.hex_digest();
  if (!equal_ignoring_ascii_case(actual, args->expected_sha256))
    return fail(Fault(errors::UpdateChecksumMismatch, {{"expected", args->expected_sha256}, {"actual", actual}}));
  fs::path target = folder / args->file_name;
  if (std::string error = temporary.keep_as(target); !error.empty()) return fail(error);
  update::remember_verified(target, actual);
  Json data = Json::object();
  data["file_path"] = target.string();
  data["file_size"] = *received;
  return Reply::answer(success_response(data));
}

std::optional<InstallUpdateArgs> install_args(CommandContext& ctx, Reply& refused) {
  return decode(ctx, kInstallUpdateArgs, refused);
}

// Shared by both install commands: existence, our own verification, then the launch.
std::optional<std::string> start_installer(const std::string& file_path, bool update_argument) {
  std::error_code ec;
  if (!fs::exists(file_path, ec))
    return fault_response("FILE_NOT_FOUND", Fault(errors::InstallerMissing, {{"path", file_path}}));
  if (auto refusal = update::verification_refusal(file_path)) return fault_response("LAUNCH_ERROR", *refusal);
  auto launched = update::launch_installer(file_path, update_argument);
  if (!launched)
    return fault_response("LAUNCH_ERROR", Fault(errors::InstallerLaunchFailed, {{"reason", launched.error()}}));
  return std::nullopt;
}

Reply install_update(CommandContext& ctx) {
  Reply refused;
  auto args = install_args(ctx, refused);
  if (!args) return refused;
  if (auto failure = start_installer(args->file_path, false)) return Reply::answer(*failure);
  return Reply::answer(success_response(true));
}

Reply install_and_exit(CommandContext& ctx) {
  Reply refused;
  auto args = install_args(ctx, refused);
  if (!args) return refused;
  if (auto failure = start_installer(args->file_path, true)) return Reply::answer(*failure);
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::fflush(nullptr);
    _exit(0);  // nothing is torn down: other threads may still be running
  }).detach();
  return Reply::answer(success_response(true));
}

Reply get_current_version(CommandContext&) { return Reply::answer(success_response(kCurrentVersion)); }
Reply get_build_hash(CommandContext&) { return Reply::answer(success_response(build_hash())); }

const CommandSpec kCommands[] = {
    {"check_update", Mode::Task, check_update, describe<kCheckUpdateArgs>, "unknown"},
    {"download_update", Mode::Task, download_update, describe<kDownloadUpdateArgs>, "unknown"},
    {"install_update", Mode::Sync, install_update, describe<kInstallUpdateArgs>, "void"},
    {"install_and_exit", Mode::Sync, install_and_exit, describe<kInstallUpdateArgs>, "void"},
    {"get_current_version", Mode::Sync, get_current_version, no_args, "string"},
    {"get_build_hash", Mode::Sync, get_build_hash, no_args, "string"},
};

}  // namespace

CommandTable update_commands() { return kCommands; }

}  // namespace velto
