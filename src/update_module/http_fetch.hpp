#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/fault.hpp"
#include "ipc/result.hpp"

namespace velto::update {

struct FetchLimits {
  std::uint64_t max_bytes;  // the body is cut off (and the fetch failed) beyond this
  // The failure then; an empty text for the general one, naming the limit.
  Fault too_large = std::string();
  // The whole fetch ends when it has taken this long; zero for no end but the low-speed limit.
  std::chrono::milliseconds deadline{0};
  // The failure then; an empty text for the general one, naming the deadline.
  Fault past_deadline = std::string();
};

// True for addresses on this machine: 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(const std::string& host);

// Checks the address before any connection: HTTPS only, except plain HTTP to a loopback origin
// admitted below. Returns nothing when admitted, else the reason.
std::optional<Fault> address_refusal(const std::string& url);

// Admits plain HTTP to one loopback origin, "host:port" (a test's own server); nothing else in
// the program calls it, so the product speaks HTTPS only.
void admit_plain_http_origin(const std::string& host_and_port);

// Trusts the certificates in `pem_file` instead of the system's (a test's own server); nothing
// else in the program calls it.
void trust_only_certificates_in(const std::string& pem_file);

// One GET with the body kept in memory. Certificates are checked; at most 5 redirects and only to
// HTTPS; 10 s to connect; aborted below 1 KiB/s for 30 s, and at the limits' deadline. The status
// code is not examined.
Result<std::string, Fault> http_get(const std::string& url, const FetchLimits& limits);

// Takes each piece of a body as it arrives; a non-empty answer is a failure that stops the fetch.
using BodySink = std::function<std::string(std::string_view piece)>;

// The same GET with the body handed to `sink` piece by piece, never held whole; answers the
// number of bytes received.
Result<std::uint64_t, Fault> http_get_to(const std::string& url, const FetchLimits& limits, const BodySink& sink);

}  // namespace velto::update
