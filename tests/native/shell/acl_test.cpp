#include <gtest/gtest.h>

#include "shell/acl.hpp"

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
      {"https://example.com", true}, {"http://a.b", true},       {"mailto:someone@x.org", true},
      {"tel:12345", true},           {"https://", false},         {"https:///etc/passwd", false},
      {"file:///etc/passwd", false}, {"/home/user/a.txt", false}, {"C:\\docs\\a.txt", false},
      {"javascript:alert(1)", false}, {"mailto:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_admits(c.target), c.admitted) << c.target;
}

}  // namespace
}  // namespace velto::shell
