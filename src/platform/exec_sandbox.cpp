#include "platform/exec_sandbox.hpp"

#include <elf.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace velto::platform {
namespace {

// The parts of the kernel's interface that this system's headers may predate: the ruleset
// attributes grew a member with the network rules (ABI 4) and one with the scopes (ABI 6).
struct RulesetAttributes {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};
constexpr std::uint64_t kFsExecute = 1ULL << 0;
constexpr std::uint64_t kFsRefer = 1ULL << 13;
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

struct PathBeneath {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
} __attribute__((packed));

std::error_code last_error() { return {errno, std::generic_category()}; }

long create_ruleset(const RulesetAttributes* attributes, std::size_t size, std::uint32_t flags) {
  return syscall(SYS_landlock_create_ruleset, attributes, size, flags);
}

}  // namespace

std::optional<std::filesystem::path> program_loader(const std::filesystem::path& program) {
  UniqueFd file(open(program.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  Elf64_Ehdr header;
  if (pread(file.get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phentsize != sizeof(Elf64_Phdr))
    return std::nullopt;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    off_t at = static_cast<off_t>(header.e_phoff + i * sizeof segment);
    if (pread(file.get(), &segment, sizeof segment, at) != static_cast<ssize_t>(sizeof segment)) return std::nullopt;
    if (segment.p_type != PT_INTERP) continue;
    if (segment.p_filesz == 0 || segment.p_filesz > 4096) return std::nullopt;
    std::string path(segment.p_filesz, '\0');
    if (pread(file.get(), path.data(), path.size(), static_cast<off_t>(segment.p_offset)) !=
        static_cast<ssize_t>(path.size()))
      return std::nullopt;
    path.resize(path.find('\0'));
    return std::filesystem::path(path);
  }
  return std::filesystem::path();
}

int landlock_abi() {
  long version = create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return version > 0 ? static_cast<int>(version) : 0;
}

Result<std::shared_ptr<const ExecSandbox>, std::error_code> ExecSandbox::create(
    const std::optional<std::vector<std::filesystem::path>>& executables) {
  int abi = landlock_abi();
  // Under ABI 1 no file may move to another folder, and without network rules (ABI 4) an
  // unlimited execution leaves nothing to limit.
  if (abi < 1 || (!executables && abi < 4)) return std::make_error_code(std::errc::not_supported);

  // Only execution is limited among the file rights. Renaming or linking into another folder
  // counts as a right of its own from ABI 2 on, denied unless handled and allowed: it is
  // allowed everywhere, so Git and the programs it runs write their files as they always do.
  RulesetAttributes attributes;
  attributes.handled_access_fs = (executables ? kFsExecute : 0) | (abi >= 2 ? kFsRefer : 0);
  std::size_t size = sizeof attributes.handled_access_fs;
  if (abi >= 4) {
    attributes.handled_access_net = kNetBindTcp | kNetConnectTcp;  // no rule allows a port
    size += sizeof attributes.handled_access_net;
  }
  if (abi >= 6) {
    attributes.scoped = kScopeAbstractUnixSocket | kScopeSignal;
    size += sizeof attributes.scoped;
  }
  long fd = create_ruleset(&attributes, size, 0);
  if (fd < 0) return last_error();
  UniqueFd ruleset(static_cast<int>(fd));

  auto allow = [&](const std::filesystem::path& path, std::uint64_t access) -> std::error_code {
    UniqueFd target(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!target.valid()) return last_error();
    PathBeneath rule{access, target.get()};
    if (syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) return last_error();
    return {};
  };
  if (executables)
    for (const auto& path : *executables)
      if (auto error = allow(path, kFsExecute)) return error;
  if (abi >= 2)
    if (auto error = allow("/", kFsRefer)) return error;
  return std::shared_ptr<const ExecSandbox>(new ExecSandbox(std::move(ruleset), abi, executables.has_value()));
}

int ExecSandbox::enter() const noexcept {
  // Required of a process without the right to change its own privileges; it also keeps a
  // set-user-id program started inside from leaving the limit.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (syscall(SYS_landlock_restrict_self, ruleset_.get(), 0) != 0) return errno;
  return 0;
}

}  // namespace velto::platform
