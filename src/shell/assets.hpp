#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::shell {

// One embedded web file: its absolute path and one Brotli stream holding the whole file.
struct AssetEntry {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
};

struct AssetTable {
  std::span<const AssetEntry> entries;                    // "/index.html" first
  std::span<const std::string_view> shell_script_hashes;  // 'sha256-…' of the injected scripts
};

// The table compiled into the executables (generated from dist/ at build time).
const AssetTable& embedded_assets();

// Decompresses the entry with exactly this path, anew on each call.
std::optional<std::string> asset_lookup(const AssetTable& table, std::string_view path);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FileSlice {
  std::string path;
  unsigned long long offset = 0;
  unsigned long long length = 0;
};

// A response of either scheme; a large local file is streamed by the host from `file`.
struct SchemeResponse {
  int status = 200;
  std::string mime;
  Headers headers;
  std::string body;
  std::optional<FileSlice> file;
};

// The configured content-security policy and the policy sent with an HTML page.
std::string_view configured_policy();
std::string build_csp_header(std::string_view policy, std::span<const std::string_view> hash_sources);

std::string_view mime_for_path(std::string_view path);

// The pages that the preview frames load: each shows what the editor posts to it under a policy of
// its own, never under the index page's. The HTML preview runs the file's inline scripts and
// fetches nothing; the Markdown preview runs no script but its own and shows pictures only from
// data:, blob: and the asset scheme.
inline constexpr std::string_view kHtmlPreviewPath = "/__velto/html-preview";
inline constexpr std::string_view kMarkdownPreviewPath = "/__velto/markdown-preview";
struct PreviewPage {
  std::string body;
  std::string policy;
};
// The page served at `key` (a request path in key form), or nullptr.
const PreviewPage* preview_page(std::string_view key);

// Resolves a request path of the app scheme to an embedded file, with the index-page fallbacks;
// the preview pages are served at their paths.
SchemeResponse serve_app_scheme(const AssetTable& table, std::string_view request_path);

// Serves a local file named by the percent-encoded path, honouring a Range header.
SchemeResponse serve_asset_scheme(std::string_view encoded_path, std::optional<std::string_view> range_header);

std::string percent_decode(std::string_view text, bool& ok);

}  // namespace velto::shell
