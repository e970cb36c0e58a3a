/*
 * Checks the secrets primitives against published vectors, against other implementations and
 * against their own rules for keys, lengths and damaged input. The vectors are written in hex and
 * turned into bytes, then put together in the stored layout so that Decrypt can read them. The
 * comparisons with Python and the argon2 tool run through the shell and are skipped where the tool
 * is absent. Random nonces and salts make whole outputs unpredictable, so those tests look at
 * sizes, round trips and differences instead.
 */
#include "daemon/secrets/crypto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kit/base64.h"
#include "kit/strings.h"
#include "kit/testing/process.h"

namespace tv::secrets {
namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Reads two digits at a time; an odd last digit is ignored, and std::stoi throws if a pair does
// not start with a hex digit.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Runs a shell line and returns its standard output; nullopt when it cannot run or fails.
std::optional<std::string> RunTool(const std::string& line) {
  auto run = testkit::RunTool(line);
  if (run.status != 0) return std::nullopt;
  // The line end that tools print is removed so that callers can compare the output directly.
  return std::string(Trim(run.out, "\r\n"));
}

// RFC 4231 test cases 1, 2, 3, 4, 6 and 7 (5 is a truncated output).
TEST(HmacSha256, Rfc4231Vectors) {
  // The 131-byte keys exceed SHA-256's 64-byte block, so HMAC must hash them first; the 4-byte key
  // takes the other path, where the key is padded.
  struct Case {
    std::string key, data, mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) EXPECT_EQ(HmacSha256Hex(c.key, c.data), c.mac);
}

// 64 characters are the 32 bytes of SHA-256 in hex. The two GUIDs differ in their last digit
// alone, which must be enough to change the id.
TEST(MachineId, IsStableLowerHexAndDependsOnTheGuid) {
  std::string a = MachineIdFromGuid("3d1219c7c4c5404aaa1f6d2a48adfda4");
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a, MachineIdFromGuid("3d1219c7c4c5404aaa1f6d2a48adfda4"));
  EXPECT_NE(a, MachineIdFromGuid("3d1219c7c4c5404aaa1f6d2a48adfda5"));
}

// The test cases 2 and 3 of the original GCM paper (no associated data), as stored-secret texts.
TEST(StoredSecret, DecryptsAesGcmReferenceVectors) {
  struct Case {
    std::string key, iv, plain, cipher, tag;
  } cases[] = {
      {"00000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78",
       "ab6e47d42cec13bdf53a67b21257bddf"},
      {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a"
       "6b525b16aedf5aa0de"
       "657ba637b391aafd255",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac8"
       "4aa051ba30b396a0aa"
       "c973d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
  };
  for (const auto& c : cases) {
    // Nonce, ciphertext, tag: the order Encrypt writes. Building it by hand checks the stored
    // format itself, which a round trip could not do if both directions changed together.
    std::string stored = Base64Encode(Unhex(c.iv) + Unhex(c.cipher) + Unhex(c.tag));
    // Only the first 16 bytes of the key text are the key: what follows changes nothing.
    auto plain = Decrypt(stored, Unhex(c.key) + "anything after the first sixteen bytes");
    ASSERT_TRUE(plain.ok()) << plain.error().Message();
    EXPECT_EQ(Hex(*plain), c.plain);
    std::string damaged = Unhex(c.iv) + Unhex(c.cipher) + Unhex(c.tag);
    // Flips one bit in the last byte of the tag. The ciphertext is intact, so a refusal shows that
    // the tag is really checked. The key here is exactly 16 bytes, the shortest that is accepted.
    damaged.back() ^= 1;
    EXPECT_FALSE(Decrypt(Base64Encode(damaged), Unhex(c.key)).ok());
  }
}

TEST(StoredSecret, RoundTripFreshNoncesAndKeyRule) {
  const std::string key = std::string(64, 'a');
  auto one = Encrypt("console secret", key);
  auto two = Encrypt("console secret", key);
  ASSERT_TRUE(one.ok() && two.ok());
  // Same text and key, yet different results, because each call draws its own nonce. Reusing a
  // nonce under one key would break GCM's protection.
  EXPECT_NE(*one, *two);
  auto raw = Base64Decode(*one);
  ASSERT_TRUE(raw.ok());
  // Nonce, the 14 bytes of "console secret" and tag: GCM adds no padding, so the ciphertext is as
  // long as the text.
  EXPECT_EQ(raw->size(), 12u + 14u + 16u);
  EXPECT_EQ(*Decrypt(*one, key), "console secret");
  EXPECT_FALSE(Decrypt(*one, std::string(64, 'b')).ok());
  // Passwords that share their first 16 bytes give the same key.
  EXPECT_EQ(*Decrypt(*one, std::string(16, 'a') + "different tail"), "console secret");
  // Empty is empty, with any key.
  EXPECT_EQ(*Encrypt("", key), "");
  // "short" could not serve as a key, but an empty text returns before the key is looked at.
  EXPECT_EQ(*Decrypt("", "short"), "");
  EXPECT_FALSE(Encrypt("x", "short key").ok());
}

TEST(StoredSecret, DecryptErrors) {
  auto shortText = Decrypt(Base64Encode("abc"), std::string(64, 'k'));
  ASSERT_FALSE(shortText.ok());
  // The decoded length is reported, not that of the Base64 text: "abc" is 3 bytes, while its
  // stored form has 4 characters.
  EXPECT_EQ(shortText.error().Message(), "Encrypted data is too short: 'abc' (3 < 12)");
  EXPECT_FALSE(Decrypt("not base64!", std::string(64, 'k')).ok());
  // A nonce with no room for a tag fails authentication instead of reading past the end.
  EXPECT_FALSE(Decrypt(Base64Encode(std::string(20, 'n')), std::string(64, 'k')).ok());
}

// Another implementation opens what Encrypt seals.
TEST(StoredSecret, OpensWithPythonCryptography) {
  // The import alone is tried first, so a missing module skips the test while a failed decryption
  // later still fails it.
  if (!RunTool("python3 -c 'import cryptography.hazmat.primitives.ciphers.aead' 2>/dev/null"))
    GTEST_SKIP() << "python3-cryptography is not installed";
  // Longer than 16 bytes on purpose: the script is given just the part before TAIL, so it can open
  // the text only if Encrypt cuts the key there.
  const std::string key = "0123456789abcdefTAIL";
  auto sealed = Encrypt("stored < & > secret", key);
  ASSERT_TRUE(sealed.ok());
  // AESGCM expects the tag directly behind the ciphertext, which is how the stored text ends, so
  // everything after the 12-byte nonce is passed as one piece. The Base64 text needs no quoting,
  // since its alphabet holds nothing the shell treats specially here.
  auto out = RunTool(
      "python3 -c 'import base64,sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "d=base64.b64decode(sys.argv[1]); print(AESGCM(b\"0123456789abcdef\").decrypt(d[:12], "
      "d[12:], None).decode())' " +
      *sealed);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "stored < & > secret");
}

TEST(PasswordHash, FormAndComparison) {
  auto hash = HashPassword("correct horse");
  ASSERT_TRUE(hash.ok());
  EXPECT_EQ(hash->size(), 184u);
  EXPECT_TRUE(ComparePasswordWithHash("correct horse", *hash));
  EXPECT_FALSE(ComparePasswordWithHash("correct horsE", *hash));
  EXPECT_FALSE(ComparePasswordWithHash("", *hash));
  auto again = HashPassword("correct horse");
  EXPECT_NE(*hash, *again);  // fresh salt
  // Stored texts that must give false rather than an error: empty, not decodable, 7 bytes where
  // the salt alone needs 8, and a hash cut to 180 characters. The last still decodes, to 135 bytes
  // with a whole salt, and is refused for its length.
  for (const std::string& bad :
       std::vector<std::string>{"", "not base64", Base64Encode("1234567"), hash->substr(0, 180)})
    EXPECT_FALSE(ComparePasswordWithHash("correct horse", bad)) << bad;
}

// The reference argon2 tool computes the same Argon2id output for the same salt and costs.
TEST(PasswordHash, MatchesTheArgon2Tool) {
  if (!RunTool("command -v argon2 >/dev/null")) GTEST_SKIP() << "the argon2 tool is not installed";
  // Exactly the 8 bytes that a stored salt has, and plain letters, so it can stand on the command
  // line as it is.
  const std::string salt = "saltsalt";
  // The second password has blanks and multi-byte characters, which must be hashed as the bytes
  // given.
  for (std::string password : {"password", "pässwörd with blanks"}) {
    auto ours = HashPasswordWithSalt(password, salt);
    ASSERT_TRUE(ours.ok());
    auto raw = Base64Decode(*ours);
    ASSERT_TRUE(raw.ok());
    ASSERT_EQ(raw->size(), 8u + 128u);
    EXPECT_EQ(raw->substr(0, 8), salt);
    // printf '%s' adds no line end, which the tool would hash as part of the password. The options
    // repeat the header's costs: 65536 KiB is 64 * 1024, with one pass, four lanes and 128 bytes
    // of output. If those constants change, this line must follow.
    auto tool = RunTool("printf '%s' '" + password + "' | argon2 " + salt +
                        " -id -t 1 -k 65536 -p 4 -l 128 -r");
    ASSERT_TRUE(tool.has_value());
    // The tool prints the hash without the salt, so the first 8 bytes are left out of the
    // comparison.
    EXPECT_EQ(Hex(raw->substr(8)), *tool);
  }
}

}  // namespace
}  // namespace tv::secrets
