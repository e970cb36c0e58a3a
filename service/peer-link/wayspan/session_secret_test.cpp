/*
 * Checks the shape and hash of session secrets, then how a failing option hook stops ListenUDP and
 * what the default hook sets on a real loopback socket.
 */
#include "peer-link/wayspan/session_secret.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "kit/base64.h"
#include "peer-link/wayspan/socket.h"
#include "peer-link/wayspan/test_util.h"

namespace tv::peerlink::wayspan {
namespace {

TEST(SessionSecret, ShapeAndRandomness) {
  SessionSecret a = NewSessionSecret(), b = NewSessionSecret();
  // 16 bytes are five groups of three and one byte over: 5 * 4 + 4 = 24 characters, the last two
  // padding.
  EXPECT_EQ(a.String().size(), 24u);
  EXPECT_EQ(a.String().substr(22), "==");
  EXPECT_NE(a, b);
}

TEST(SessionSecret, HashIsOverTheTextNotTheDecodedBytes) {
  SessionSecret s("AAECAwQFBgcICQoLDA0ODw==");
  std::string h = s.Base64Hash();
  EXPECT_EQ(h.size(), 44u);
  // 32 digest bytes leave two over after ten groups of three, hence a single '='.
  EXPECT_EQ(h.back(), '=');
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.String().data()), 24, digest);
  EXPECT_EQ(h,
            Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)));
  EXPECT_EQ(Base64Hash(&s), h);
}

TEST(SocketOptions, FailureIsLoggedWithTheAddressAndRefusesTheSocket) {
  std::vector<std::string> lines;
  Error err;
  Result<int> refused = NewError("not run");
  {
    testing::LogCapture log;
    err = SetSocketOptions("udp4", "127.0.0.1:5000", -1);
    // The hook swaps the new socket's handle for -1, so setsockopt fails and ListenUDP gives up
    // before bind.
    refused = ListenUDP(
        *stun::UDPAddr::Parse("127.0.0.1:0"),
        [](std::string_view n, std::string_view a, int) { return SetSocketOptions(n, a, -1); });
    lines = log.Messages();
  }
  ASSERT_TRUE(err);
  EXPECT_FALSE(refused.ok());
  // One line comes from the direct call, one from the hook inside ListenUDP.
  ASSERT_EQ(lines.size(), 2u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(lines[0].rfind("setting socket options for 127.0.0.1:5000 failed with error ", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[1].find("127.0.0.1:0"), std::string::npos);

  auto fd = ListenUDP(*stun::UDPAddr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(fd.ok());
  int v = 0;
  socklen_t len = sizeof v;
  getsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &v, &len);
  EXPECT_EQ(v, 1);
  close(*fd);
}

}  // namespace
}  // namespace tv::peerlink::wayspan
