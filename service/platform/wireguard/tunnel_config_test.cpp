/*
 * Checks the parser on a complete file and on a table of refused ones, and TunnelNameFromPath on
 * good and bad paths. The refusal cases compare whole messages, which shows that a bad line is
 * named by its number and that its content stays out of the error.
 */
#include "platform/wireguard/tunnel_config.h"

#include <gtest/gtest.h>

#include "platform/wireguard/tunnel_service.h"

namespace tv::platform::wireguard {
namespace {

// The file as the service writes it.
const char* kFile =
    "[Interface]\n"
    "\t\tAddress = 198.18.200.2, 198.18.201.2/24\n"
    "\t\tListenPort = 51820\n"
    "\t\tPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
    "\t\tDNS = 198.18.0.1, fd00::1\n"
    "\n"
    "\t\t[Peer]\n"
    "\t\tPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
    "\t\tAllowedIPs = 0.0.0.0/1, 128.0.0.0/1, ::/1, 8000::/1\n"
    "\t\tEndpoint = 198.19.0.2:51821\n"
    "\t\tPersistentKeepalive = 5\n"
    "\t\t";

TEST(TunnelConfig, TheServicesFile) {
  auto c = ParseTunnelConfig(kFile);
  // ASSERT ends the test on failure, since the lines below read the parsed value.
  ASSERT_TRUE(c.ok()) << c.error().Message();
  // The bare address gains /32, and the other keeps its /24.
  EXPECT_EQ(c->addresses, (std::vector<std::string>{"198.18.200.2/32", "198.18.201.2/24"}));
  EXPECT_EQ(c->dns, (std::vector<std::string>{"198.18.0.1", "fd00::1"}));
  EXPECT_EQ(c->allowed_ips,
            (std::vector<std::string>{"0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1"}));
  // Address and DNS are gone, as are the tabs and blank lines, and the remaining lines keep their
  // order.
  EXPECT_EQ(c->wg_text,
            "[Interface]\n"
            "ListenPort = 51820\n"
            "PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
            "[Peer]\n"
            "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
            "AllowedIPs = 0.0.0.0/1, 128.0.0.0/1, ::/1, 8000::/1\n"
            "Endpoint = 198.19.0.2:51821\n"
            "PersistentKeepalive = 5\n");
}

// Several cases hold a private key, so an error that quoted the text would fail the comparison.
// The last case has no bad line, only a missing section, so its message has no number.
TEST(TunnelConfig, RefusedFilesNameOnlyTheLine) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"[Interface]\nPrivateKey = secretsecret\nTable = off\n",
       "configuration line 3: unknown key"},
      {"[Interface]\nPrivateKey = secretsecret\n[Peer]\nAddress = 10.0.0.1\n",
       "configuration line 4: unknown key"},
      {"PrivateKey = secretsecret\n", "configuration line 1: not a setting of a section"},
      {"[Interface]\nPrivateKey secretsecret\n",
       "configuration line 2: not a setting of a section"},
      {"[Interface]\nAddress = 10.0.0.1/33\n", "configuration line 2: invalid address"},
      {"[Interface]\nAddress = 10.0.0.1, bad\n", "configuration line 2: invalid address"},
      {"[Peer]\nAllowedIPs = ::/129\n", "configuration line 2: invalid address"},
      {"[Interface]\n[Interface]\n", "configuration line 2: a second [Interface]"},
      {"[Interfaces]\n", "configuration line 1: unknown section"},
      {"[Peer]\nPublicKey = x\n", "configuration: no [Interface] section"},
  };
  for (const auto& c : cases) {
    auto r = ParseTunnelConfig(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().Message(), c.error) << c.text;
  }
}

TEST(TunnelConfig, TunnelNames) {
  EXPECT_EQ(*TunnelNameFromPath("/base/wgtvr0a1b2c3d.conf"), "wgtvr0a1b2c3d");
  EXPECT_EQ(*TunnelNameFromPath("a_b=c+d.e-f.conf"), "a_b=c+d.e-f");
  // Refused are a wrong extension, an empty name, a name of 16 characters (Linux interface names
  // hold at most 15), a blank, a dollar sign and a path that ends in a slash.
  for (const char* bad : {"/base/wgtvr0a1b2c3d.cfg", "/base/.conf", "/base/abcdefghijklmnop.conf",
                          "/base/a b.conf", "/base/a$b.conf", "/base/dir.conf/"})
    EXPECT_FALSE(TunnelNameFromPath(bad).ok()) << bad;
}

}  // namespace
}  // namespace tv::platform::wireguard
