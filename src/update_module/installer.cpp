#include "update_module/installer.hpp"

#include <gio/gio.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace velto::update {
namespace fs = std::filesystem;

namespace {

std::mutex verified_mutex;
std::map<std::string, std::string>& verified() {
  static std::map<std::string, std::string> files;
  return files;
}

std::string hex(const unsigned char* digest, unsigned len) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

bool ends_with_ci(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != std::tolower(suffix[i]))
      return false;
  return true;
}

}  // namespace

fs::path updates_folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  fs::path base;
  if (cache && *cache && fs::path(cache).is_absolute())
    base = cache;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = fs::path(home) / ".cache";
  else
    base = fs::temp_directory_path();
  return base / "Velto" / "Updates";
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return hex(digest, len);
}

std::string sha256_file_hex(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  char buffer[1 << 16];
  while (in) {
    in.read(buffer, sizeof buffer);
    EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  return hex(digest, len);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }
void Sha256::add(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx_, digest, &len);
  return hex(digest, len);
}

void remember_verified(const fs::path& file, const std::string& digest) {
  std::lock_guard lock(verified_mutex);
  verified()[fs::weakly_canonical(file).string()] = digest;
}

std::optional<Fault> verification_refusal(const fs::path& file) {
  std::error_code ec;
  std::string key = fs::weakly_canonical(file, ec).string();
  std::string expected;
  {
    std::lock_guard lock(verified_mutex);
    auto it = verified().find(key);
    if (it == verified().end()) return Fault(errors::InstallerNotVerified, {{"path", file.string()}});
    expected = it->second;
  }
  if (sha256_file_hex(file) != expected) return Fault(errors::InstallerChanged, {{"path", file.string()}});
  return std::nullopt;
}

Result<Unit, std::string> launch_installer(const fs::path& file, bool update_argument) {
  GError* error = nullptr;
  if (ends_with_ci(file.filename().string(), ".appimage")) {
    if (::chmod(file.c_str(), 0700) != 0) return std::string(std::strerror(errno));
    std::string path = file.string();
    std::string flag = "/UPDATE";
    char* argv[] = {path.data(), update_argument ? flag.data() : nullptr, nullptr};
    if (!g_spawn_async(nullptr, argv, nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, &error)) {
      std::string text = error ? error->message : "spawn failed";
      g_clear_error(&error);
      return text;
    }
    return Unit{};
  }
  gchar* uri = g_filename_to_uri(fs::absolute(file).c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : "invalid path";
    g_clear_error(&error);
    return text;
  }
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!ok) {
    std::string text = error ? error->message : "no application";
    g_clear_error(&error);
    return text;
  }
  return Unit{};
}

}  // namespace velto::update
