#include "shell/acl.hpp"

#include <gtest/gtest.h>

namespace velto::shell {
namespace {

TEST(Acl, GrantsOnlyListedPluginCommandsToMainWindowOnLocalPages) {
  EXPECT_EQ(acl_grant_size(), 125u);
  struct Case {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:window|minimize", "main", true, true},
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:shell|open", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:window|maximize", "main", true, false},
      {"plugin:window|set_fullscreen", "main", true, false},
      {"plugin:dialog|confirm", "main", true, false},
      {"plugin:window|minimize", "other", true, false},
      {"plugin:window|minimize", "main", false, false},
      {"plugin:window", "main", true, false},
      {"plugin:nope|minimize", "main", true, false},
      {"read_file", "main", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(acl_allows(c.key, c.window, c.local), c.allowed) << c.key << " " << c.window;
}

TEST(Opener, AdmitsWebMailAndPhoneAddressesOnly) {
  struct Case {
    const char* target;
    bool admitted;
  } cases[] = {
      {"https://example.com", true},
      {"http://a.b", true},
      {"mailto:someone@x.org", true},
      {"tel:12345", true},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"file:///etc/passwd", false},
      {"/home/user/a.txt", false},
      {"C:\\docs\\a.txt", false},
      {"javascript:alert(1)", false},
      {"mailto:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_admits(c.target), c.admitted) << c.target;
}

// The check was a std::regex whose matcher recursed once per character: a link of about 26,000
// characters overflowed the stack. Plain string checks now, and a bound on the length.
TEST(Opener, TakesAddressesUpToItsBoundAndRefusesLongerOnesWithTheirLength) {
  const std::string base = "https://example.invalid/";
  const std::string at_bound = base + std::string(kOpenerTargetLimit - base.size(), 'a');
  EXPECT_TRUE(opener_admits(at_bound));
  EXPECT_EQ(opener_refusal(at_bound), "");
  for (std::size_t size : {kOpenerTargetLimit + 1, std::size_t{30'000}, std::size_t{1'000'000}}) {
    const std::string target = base + std::string(size - base.size(), 'a');
    EXPECT_FALSE(opener_admits(target)) << size;
    EXPECT_EQ(opener_refusal(target), "Not allowed to open an address of " + std::to_string(size) +
                                          " bytes: the opener takes at most " + std::to_string(kOpenerTargetLimit));
  }
  // Ten megabytes of the one character the old pattern kept matching: refused at once.
  EXPECT_FALSE(opener_admits("mailto:" + std::string(10'000'000, 'a')));
}

TEST(Opener, RefusesControlCharactersAnywhereAndSchemesInAnotherCase) {
  for (const std::string& target :
       {std::string("https://a\nb"), std::string("https://ab\n"), std::string("tel:12\r3"),
        std::string("https://ab\0c", 12), std::string("https://a\x7f"), std::string("HTTPS://example.com"),
        std::string("https://\xc3\xa9t\xc3\xa9"), std::string("https://-a")})
    EXPECT_FALSE(opener_admits(target)) << target;
  EXPECT_TRUE(opener_admits("https://a_b/\xc3\xa9t\xc3\xa9?q=1#x"));
  EXPECT_TRUE(opener_admits("http://ab"));
  EXPECT_FALSE(opener_admits("http://a"));
}

}  // namespace
}  // namespace velto::shell
