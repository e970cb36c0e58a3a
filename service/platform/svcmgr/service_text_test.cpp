/*
 * Checks the exact text and exit codes made for the service tools, and the wildcard matching
 * behind the name listing. The first test installs services in a file-backed manager over a
 * temporary folder and compares whole outputs, so a changed blank or line ending fails it. The
 * second runs the matcher alone over a table of cases.
 */
#include "platform/svcmgr/service_text.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tv::platform {
namespace {

TEST(ServiceText, ScQueryOfMissingAndStoppedServices) {
  char tmpl[] = "/tmp/tv-svctext-XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl must be a writable array and holds the real folder
  // name afterwards.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  auto m = NewFileServiceManager(std::string(tmpl) + "/state");

  auto missing = ScQuery(*m, "WireGuardTunnel$wgtvr0a1b2c3d");
  EXPECT_EQ(missing.exit_code, 1060);
  EXPECT_EQ(missing.out,
            "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\n"
            "The specified service does not exist as an installed service.\r\n\r\n");

  ServiceConfig c;
  c.name = "WireGuardTunnel$wgtvr0a1b2c3d";
  // The service is never started here, so the expected state is 1, STOPPED, which is also why it
  // is NOT_STOPPABLE.
  c.executable = "/bin/true";
  ASSERT_FALSE(m->CreateService(c));
  auto stopped = ScQuery(*m, c.name);
  EXPECT_EQ(stopped.exit_code, 0);
  EXPECT_EQ(stopped.out,
            "\r\n"
            "SERVICE_NAME: WireGuardTunnel$wgtvr0a1b2c3d \r\n"
            "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
            "        STATE              : 1  STOPPED \r\n"
            "                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\r\n"
            "        WIN32_EXIT_CODE    : 0  (0x0)\r\n"
            "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n"
            "        CHECKPOINT         : 0x0\r\n"
            "        WAIT_HINT          : 0x0\r\n");

  c.name = "tivoran-desktop";
  ASSERT_FALSE(m->CreateService(c));
  // The lower-case name checks that the pattern ignores case, while "tivoran-desktop" has to be
  // filtered out. In the listing "W" sorts before "w" by byte value.
  c.name = "wireguardtunnel$office";
  ASSERT_FALSE(m->CreateService(c));
  EXPECT_EQ(GetServiceNames(*m, "WireGuardTunnel$*").out,
            "WireGuardTunnel$wgtvr0a1b2c3d\r\nwireguardtunnel$office\r\n");
  EXPECT_EQ(GetServiceNames(*m, "nothing*").out, "");
  std::filesystem::remove_all(tmpl);
}

// The table covers a "*" that matches nothing, a "?" that needs exactly one character, sets and
// ranges, and an empty pattern, which must not match a non-empty text.
TEST(ServiceText, Wildcards) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"WireGuardTunnel$*", "WireGuardTunnel$wgtvr0a1b2c3d", true},
      {"WireGuardTunnel$*", "WireGuardTunnel$", true},
      {"WireGuardTunnel$*", "wireguardtunnel$x", true},
      {"WireGuardTunnel$*", "WireGuardTunne", false},
      {"WireGuardTunnel$*", "xWireGuardTunnel$", false},
      {"*tunnel*", "WireGuardTunnel$a", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"[ab]x", "Bx", true},
      {"[a-c]x", "dx", false},
      {"*", "", true},
      {"", "a", false},
  };
  // EXPECT lets the remaining cases run after a failure, and the pattern and text in the message
  // tell which one failed.
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace tv::platform
