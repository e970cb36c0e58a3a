/*
 * Checks key generation, public key derivation and parsing against answers that do not come from
 * the code under test. Random private keys go through the wg tool as well, one fixed scalar has a
 * known public key, and parsing is compared by exact text, error messages included. The tool
 * comparison needs wg to be installed where the test runs.
 */
#include "wireguard-keys/wgtypes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kit/strings.h"
#include "kit/testing/process.h"

namespace tv::wgtypes {
namespace {

// Two digits make one byte, so "77" gives 0x77; an odd last digit is dropped.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// `wg pubkey` of a private key text: the reference implementation's answer.
std::string WgPubkey(const std::string& private_text) {
  // printf '%s' adds no newline, and Base64 has no single quote that could end the quoted text
  // early.
  std::string cmd = "printf '%s' '" + private_text + "' | wg pubkey";
  return std::string(Trim(testkit::RunTool(cmd).out, "\n"));
}

TEST(WgTypes, PrivateKeysAreClampedAndAgreeWithTheReferenceTool) {
  for (int i = 0; i < 20; ++i) {
    auto k = GeneratePrivateKey();
    ASSERT_TRUE(k.ok()) << k.error().Message();
    // Clamping turns a first byte of 0xff into 0xf8 and a last byte of 0xff into 0x7f.
    EXPECT_EQ(k->bytes()[0] % 8, 0);
    EXPECT_GE(k->bytes()[31], 64);
    EXPECT_LE(k->bytes()[31], 127);
    std::string text = k->String();
    ASSERT_EQ(text.size(), 44u);
    EXPECT_EQ(WgPubkey(text), k->PublicKey().String()) << "private " << i;
  }
}

TEST(WgTypes, PublicKeyOfTheRfc7748Vector) {
  // This scalar is not clamped: its first byte 0x77 is 119, or 7 modulo 8, so a match also shows
  // that PublicKey clamps by itself.
  auto alice = NewKey(FromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  ASSERT_TRUE(alice.ok());
  auto want = NewKey(FromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(alice->PublicKey(), *want);
}

TEST(WgTypes, ParseKey) {
  const std::string good = "hB7kD04eLpyiHAsm3TQ5wmvPO5LsQuIXCbpL2lR8o1w=";
  auto k = ParseKey(good);
  ASSERT_TRUE(k.ok()) << k.error().Message();
  EXPECT_EQ(k->String(), good);

  // The first two texts decode and fail on size in NewKey; the others fail in the decoder. Without
  // padding, 43 characters leave an unfinished group after ten full ones, hence byte 40.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      // 31 bytes
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", "wgtypes: incorrect key size: 31"},
      {"", "wgtypes: incorrect key size: 0"},
      {"hB7kD04eLpyiHAsm3TQ5wmvPO5LsQuIXCbpL2lR8o1w",
       "wgtypes: failed to parse base64-encoded key: illegal base64 data at input byte 40"},
      // A line break inside the text never passes: the key text goes into a file of lines.
      {"hB7kD04eLpyiHAsm3TQ5wmvPO5LsQuIXCbpL2lR8o1w=\nDNS = 1.1.1.1",
       "wgtypes: failed to parse base64-encoded key: illegal base64 data at input byte 44"},
      {"hB7kD04eLpyiHAsm\n3TQ5wmvPO5LsQuIXCbpL2lR8o1w=",
       "wgtypes: failed to parse base64-encoded key: illegal base64 data at input byte 16"},
      {"hB7kD04eLpyiHAsm3TQ5wmvPO5LsQuIXCbpL2lR8o1w-",
       "wgtypes: failed to parse base64-encoded key: illegal base64 data at input byte 43"},
  };
  for (const auto& c : cases) {
    auto r = ParseKey(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().Message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace tv::wgtypes
