#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace velto::shell {

// The resolved grant: the plugin command keys ("plugin:window|minimize") that the window `main`
// may call from a local page.
bool acl_allows(std::string_view key, std::string_view window, bool local_page);
std::size_t acl_grant_size();
std::vector<std::string> acl_granted_keys();

// The longest address the opener takes. Browsers and mail programs take addresses of 8,000 bytes
// (RFC 9110 asks for at least that); nothing longer is a link anyone means to follow.
inline constexpr std::size_t kOpenerTargetLimit = 16 * 1024;

// The opener admits only web, mail and telephone addresses of at most kOpenerTargetLimit bytes
// and without control characters. The refusal's text, or empty when `target` is admitted.
std::string opener_refusal(std::string_view target);
bool opener_admits(std::string_view target);

}  // namespace velto::shell
