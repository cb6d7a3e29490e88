#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/fault.hpp"
#include "ipc/result.hpp"

struct evp_md_ctx_st;  // OpenSSL's digest context

namespace velto::update {

// ${XDG_CACHE_HOME:-$HOME/.cache}/Velto/Updates: the user's own, mode 0700.
std::filesystem::path updates_folder();

// Remembers a file this process downloaded and verified; only such files may be started.
void remember_verified(const std::filesystem::path& file, const std::string& sha256_hex);
// Empty when `file` is one this process verified and still has that digest; else the reason.
std::optional<Fault> verification_refusal(const std::filesystem::path& file);

// An AppImage is made executable and started with an argument vector; anything else goes to
// the desktop's default application for it (a .deb to the package installer).
Result<Unit, std::string> launch_installer(const std::filesystem::path& file, bool update_argument);

std::string sha256_hex(const std::string& bytes);
std::string sha256_file_hex(const std::filesystem::path& file);

// A SHA-256 digest fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(std::string_view bytes);
  std::string hex_digest();  // once, after the last piece

 private:
  ::evp_md_ctx_st* ctx_;
};

}  // namespace velto::update
