#include "update_module/http_fetch.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/steady_clock.hpp"

namespace velto::update {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

struct Sink {
  const BodySink& take;
  std::uint64_t max_bytes;
  Clock::time_point deadline;  // the epoch when there is none
  std::uint64_t received = 0;
  bool too_large = false;
  bool past_deadline = false;
  std::string failure;
};

// Called at least once a second while the transfer runs, data or not: a server that drips just
// above the low-speed limit is still stopped at the deadline.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->deadline == Clock::time_point() || platform::steady_now() < sink->deadline) return 0;
  sink->past_deadline = true;
  return 1;  // aborts the transfer
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (n > sink->max_bytes - sink->received) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  sink->received += n;
  sink->failure = sink->take(std::string_view(data, n));
  return sink->failure.empty() ? n : 0;
}

struct UrlParts {
  std::string scheme, host, port;
  bool ok = false;
};

std::mutex admitted_mutex;
std::set<std::string>& admitted_origins() {
  static std::set<std::string> origins;
  return origins;
}

std::string& trusted_certificates() {
  static std::string file;
  return file;
}

bool plain_http_admitted(const UrlParts& parts) {
  if (!is_loopback_host(parts.host)) return false;
  std::lock_guard lock(admitted_mutex);
  return admitted_origins().count(parts.host + ":" + parts.port) > 0;
}

UrlParts split_url(const std::string& url) {
  UrlParts parts;
  CURLU* handle = curl_url();
  if (!handle) return parts;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      parts.scheme = scheme;
      parts.host = host;
      parts.port = port;
      parts.ok = true;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(handle);
  return parts;
}

}  // namespace

bool is_loopback_host(const std::string& raw) {
  std::string host = raw;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::optional<Fault> address_refusal(const std::string& url) {
  UrlParts parts = split_url(url);
  if (!parts.ok) return Fault(errors::AddressInvalid, {{"address", url}});
  if (parts.scheme == "https") return std::nullopt;
  if (parts.scheme == "http" && plain_http_admitted(parts)) return std::nullopt;
  return Fault(errors::AddressNotHttps, {{"address", url}});
}

void admit_plain_http_origin(const std::string& host_and_port) {
  std::lock_guard lock(admitted_mutex);
  admitted_origins().insert(host_and_port);
}

void trust_only_certificates_in(const std::string& pem_file) {
  std::lock_guard lock(admitted_mutex);
  trusted_certificates() = pem_file;
}

Result<std::uint64_t, Fault> http_get_to(const std::string& url, const FetchLimits& limits, const BodySink& take) {
  if (auto refusal = address_refusal(url)) return Err{std::move(*refusal)};
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Err{Fault(errors::HttpClientFailed)};
  Sink sink{take, limits.max_bytes,
            limits.deadline.count() > 0 ? platform::steady_now() + limits.deadline : Clock::time_point()};
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string certificates;
  {
    std::lock_guard lock(admitted_mutex);
    certificates = trusted_certificates();
  }
  if (!certificates.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, certificates.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  // Loopback addresses are never sent through a proxy.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  CURLcode code = curl_easy_perform(c);
  // Too large by its announced length (CURLE_FILESIZE_EXCEEDED) or by what arrived.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return limits.too_large.message.empty()
               ? Fault(errors::DownloadTooLarge, {{"bytes", std::to_string(limits.max_bytes)}})
               : limits.too_large;
  if (!sink.failure.empty()) return Err{std::move(sink.failure)};
  if (sink.past_deadline)
    return limits.past_deadline.message.empty()
               ? Fault(errors::DownloadTooSlow, {{"milliseconds", std::to_string(limits.deadline.count())}})
               : limits.past_deadline;
  if (code != CURLE_OK) return Err{std::string(errbuf[0] ? errbuf : curl_easy_strerror(code))};
  return sink.received;
}

Result<std::string, Fault> http_get(const std::string& url, const FetchLimits& limits) {
  std::string body;
  auto received = http_get_to(url, limits, [&body](std::string_view piece) {
    body.append(piece);
    return std::string();
  });
  if (!received) return Err{std::move(received).error()};
  return body;
}

}  // namespace velto::update
