#include <brotli/decode.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "shell/assets.hpp"

namespace velto::shell {

std::optional<std::string> asset_lookup(const AssetTable& table, std::string_view path) {
  for (const auto& entry : table.entries) {
    if (entry.path != path) continue;
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    const uint8_t* next_in = entry.data;
    size_t available_in = entry.size;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    char buffer[1 << 16];
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      uint8_t* next_out = reinterpret_cast<uint8_t*>(buffer);
      size_t available_out = sizeof buffer;
      result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
      out.append(buffer, sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
      spdlog::error("embedded asset {} is damaged", path);
      return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

std::string percent_decode(std::string_view text, bool& ok) {
  ok = true;
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        ok = false;
        return {};
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string_view mime_for_path(std::string_view path) {
  auto dot = path.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : std::string(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"}, {"svg", "image/svg+xml"},     {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},      {"bmp", "image/bmp"},         {"ico", "image/vnd.microsoft.icon"},
      {"avif", "image/avif"},      {"wasm", "application/wasm"}, {"pdf", "application/pdf"},
      {"txt", "text/plain"},       {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},         {"otf", "font/otf"},          {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},        {"ogg", "audio/ogg"},         {"flac", "audio/flac"},
      {"m4a", "audio/mp4"},        {"aac", "audio/aac"},         {"mp4", "video/mp4"},
      {"webm", "video/webm"},      {"mov", "video/quicktime"},   {"mkv", "video/x-matroska"},
      {"xml", "application/xml"},
  };
  for (const auto& [e, mime] : table)
    if (e == ext) return mime;
  return "application/octet-stream";
}

std::string build_csp_header(std::string_view policy, std::span<const std::string_view> hash_sources) {
  // Split into directives, add the hash sources to script-src, write back with "; ".
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
  std::size_t start = 0;
  while (start < policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && part[i] == ' ') ++i;
      std::size_t j = i;
      while (j < part.size() && part[j] != ' ') ++j;
      if (j > i) words.emplace_back(part.substr(i, j - i));
      i = j;
    }
    if (words.empty()) continue;
    std::string name = words.front();
    words.erase(words.begin());
    directives.emplace_back(std::move(name), std::move(words));
  }
  for (auto& [name, sources] : directives)
    if (name == "script-src")
      for (auto h : hash_sources) sources.emplace_back(h);
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += " " + s;
  }
  return out;
}

SchemeResponse serve_app_scheme(const AssetTable& table, std::string_view request_path) {
  std::string_view raw = request_path;
  if (auto q = raw.find_first_of("?#"); q != std::string_view::npos) raw = raw.substr(0, q);
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  bool ok = true;
  std::string path = percent_decode(raw, ok);
  if (!ok) path = std::string(raw);
  if (path.empty())
    path = "index.html";
  else
    path.erase(0, 1);

  // Key form: "/" in front, parts joined by "/" ("\" separates parts too).
  std::string key;
  std::string part;
  auto flush = [&] {
    if (!part.empty()) key += "/" + part;
    part.clear();
  };
  for (char c : path) {
    if (c == '/' || c == '\\')
      flush();
    else
      part += c;
  }
  flush();
  if (key.empty()) key = "/index.html";

  if (const PreviewPage* page = preview_page(key)) {
    SchemeResponse response;
    response.mime = "text/html";
    response.headers.emplace_back("Content-Security-Policy", page->policy);
    response.body = page->body;
    return response;
  }

  std::optional<std::string> body = asset_lookup(table, key);
  std::string found = key;
  for (std::string candidate : {key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (body) break;
    spdlog::debug("asset {} not found, trying {}", found, candidate);
    body = asset_lookup(table, candidate);
    found = candidate;
  }
  SchemeResponse response;
  if (!body) {
    spdlog::error("asset not found: {} (and no index page)", key);
    response.status = 404;
    response.mime = "text/plain";
    response.body = "asset not found";
    return response;
  }
  response.mime = std::string(mime_for_path(found));
  if (found.size() >= 5 && found.compare(found.size() - 5, 5, ".html") == 0)
    response.headers.emplace_back("Content-Security-Policy",
                                  build_csp_header(configured_policy(), table.shell_script_hashes));
  response.body = std::move(*body);
  return response;
}

}  // namespace velto::shell
