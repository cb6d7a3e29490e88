#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "shell/assets.hpp"

namespace velto::shell {
namespace {

struct Range {
  unsigned long long first, last;  // inclusive
};

SchemeResponse plain(int status, std::string text) {
  SchemeResponse r;
  r.status = status;
  r.mime = "text/plain";
  r.body = std::move(text);
  return r;
}

// Parses "bytes=a-b,c-,-n" against the file size; false when the header is malformed.
bool parse_ranges(std::string_view header, unsigned long long size, std::vector<Range>& out, bool& satisfiable) {
  satisfiable = false;
  constexpr std::string_view unit = "bytes=";
  if (header.substr(0, unit.size()) != unit) return false;
  header.remove_prefix(unit.size());
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view spec = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
    while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return false;
    std::string a(spec.substr(0, dash)), b(spec.substr(dash + 1));
    auto digits = [](const std::string& s) {
      return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    Range r{};
    if (a.empty()) {  // suffix range
      if (!digits(b)) return false;
      unsigned long long n = std::stoull(b);
      if (n == 0 || size == 0) continue;
      r.first = n >= size ? 0 : size - n;
      r.last = size - 1;
    } else {
      if (!digits(a) || (!b.empty() && !digits(b))) return false;
      r.first = std::stoull(a);
      r.last = b.empty() ? size - 1 : std::min(std::stoull(b), size - 1);
      if (!b.empty() && std::stoull(b) < r.first) return false;
      if (r.first >= size) continue;
    }
    out.push_back(r);
    satisfiable = true;
  }
  return true;
}

bool read_slice(int fd, unsigned long long offset, unsigned long long length, std::string& out) {
  std::size_t base = out.size();
  out.resize(base + length);
  unsigned long long done = 0;
  while (done < length) {
    ssize_t n = pread(fd, out.data() + base + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<unsigned long long>(n);
  }
  return true;
}

// What a local file may do when a frame shows it as a document: nothing. It runs no script and
// loads nothing; a PDF gets only the styles the web engine's own viewer sets up in it.
constexpr std::string_view kFilePolicy = "default-src 'none'; style-src 'unsafe-inline'; img-src data:; sandbox";
constexpr std::string_view kPdfPolicy = "default-src 'none'; style-src 'unsafe-inline'";

// Types in which a document runs scripts are served as text; a picture (SVG too) keeps its type,
// as the previews' own elements show it as a picture, where no script runs.
std::string inert_type(std::string_view mime) {
  for (std::string_view active : {"text/html", "application/xml", "text/javascript"})
    if (mime == active) return "text/plain";
  return std::string(mime);
}

SchemeResponse serve_file(std::string_view encoded_path, std::optional<std::string_view> range_header) {
  bool ok = true;
  std::string path = percent_decode(encoded_path, ok);
  if (!ok || path.empty() || path.find('\0') != std::string::npos) {
    spdlog::warn("asset request with a path that cannot be decoded");
    return plain(400, "invalid path");
  }
  // Regular files only: never a folder listing, a device or a FIFO that would block.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    spdlog::warn("asset request for {} failed: {}", path, std::strerror(err));
    return plain(err == ENOENT ? 404 : 403, std::strerror(err));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    spdlog::warn("asset request for {} refused: not a regular file", path);
    return plain(403, "not a regular file");
  }
  unsigned long long size = static_cast<unsigned long long>(st.st_size);
  SchemeResponse response;
  response.mime = inert_type(mime_for_path(path));
  response.headers.emplace_back("Accept-Ranges", "bytes");

  std::vector<Range> ranges;
  bool satisfiable = false;
  if (range_header && parse_ranges(*range_header, size, ranges, satisfiable)) {
    if (!satisfiable) {
      close(fd);
      SchemeResponse r = plain(416, "range not satisfiable");
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return r;
    }
    response.status = 206;
    if (ranges.size() == 1) {
      const Range& r = ranges.front();
      response.headers.emplace_back("Content-Range", "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) +
                                                         "/" + std::to_string(size));
      response.file = FileSlice{path, r.first, r.last - r.first + 1};
      close(fd);
      return response;
    }
    std::string boundary = "velto-" + std::to_string(std::random_device{}());
    std::string body;
    for (const Range& r : ranges) {
      body += "--" + boundary + "\r\nContent-Type: " + response.mime + "\r\nContent-Range: bytes " +
              std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size) + "\r\n\r\n";
      if (!read_slice(fd, r.first, r.last - r.first + 1, body)) {
        close(fd);
        spdlog::warn("asset request for {} failed while reading", path);
        return plain(500, "read failed");
      }
      body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    close(fd);
    response.mime = "multipart/byteranges; boundary=" + boundary;
    response.body = std::move(body);
    return response;
  }
  close(fd);
  response.file = FileSlice{path, 0, size};
  return response;
}

}  // namespace

SchemeResponse serve_asset_scheme(std::string_view encoded_path, std::optional<std::string_view> range_header) {
  SchemeResponse response = serve_file(encoded_path, range_header);
  response.headers.emplace_back("Content-Security-Policy",
                                std::string(response.mime == "application/pdf" ? kPdfPolicy : kFilePolicy));
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace velto::shell
