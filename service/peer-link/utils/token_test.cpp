/*
 * Checks the password hash and the token made from it against fixed vectors, against Python's
 * hashlib and against each other. The salt is read from an environment variable, which is state
 * shared by the whole process: the WithSalt fixture sets it before a test and removes it
 * afterwards, while the last token test manages it by hand. Results are tested for success with
 * ASSERT before they are dereferenced, because an ASSERT leaves the test at once.
 */
#include "peer-link/utils/token.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "kit/strings.h"
#include "kit/testing/process.h"
#include "peer-link/logger/capture.h"

namespace tv::peerlink::utils {
namespace {

// Writes the high four bits of a byte first, in lowercase to match the vectors: 0xdb becomes "db".
std::string Hex(const std::vector<unsigned char>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// RFC 7914 section 12.
TEST(Scrypt, Rfc7914Vectors) {
  struct Case {
    const char* password;
    const char* salt;
    uint64_t n, r, p;
    const char* hex;
  };
  const Case cases[] = {
      {"", "", 16, 1, 1,
       "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc"
       "81f17e8d3e0fb2e0d3628"
       "cf35e20c38d18906"},
      {"password", "NaCl", 1024, 8, 16,
       "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9"
       "830dac727afb94a83ee6d"
       "8360cbdfa2cc0640"},
      {"pleaseletmein", "SodiumChloride", 16384, 8, 1,
       "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705242"
       "a9af9e61e85dc0d651e40"
       "dfcf017b45575887"},
  };
  for (const auto& c : cases) {
    auto out = Scrypt(c.password, c.salt, c.n, c.r, c.p, 64);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    EXPECT_EQ(Hex(*out), c.hex) << c.password;
  }
}

// A salt of the cloud's form, set for the tests that need one.
const std::string kSalt(
    "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"
    "FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210");

class WithSalt : public ::testing::Test {
 protected:
  // The last argument makes setenv replace a value that the environment already holds.
  void SetUp() override { setenv(kTokenSaltEnv, kSalt.c_str(), 1); }
  void TearDown() override { unsetenv(kTokenSaltEnv); }
};

TEST_F(WithSalt, ShapeAndStability) {
  auto a = SecretToToken("console-secret-1");
  auto b = SecretToToken("console-secret-1");
  auto c = SecretToToken("console-secret-2");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  // A SHA-512 digest has 64 bytes, or 512 bits. At 6 bits a character that takes 86 characters,
  // and the two "=" that would pad it to 88 are left off.
  EXPECT_EQ(a->size(), 86u);
  for (char ch : *a)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_') << ch;
}

TEST_F(WithSalt, RefusesEmptySecretAndBadSalt) {
  auto empty = SecretToToken("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "SecretToToken: secret cannot be empty");
  // "ABC" has valid digits but the wrong length. The next two salts differ in case alone, so the
  // refusal of the first is due to its lowercase letters.
  EXPECT_FALSE(SecretToTokenWithSalt("x", "ABC").ok());
  EXPECT_FALSE(SecretToTokenWithSalt("x", std::string(128, 'a')).ok());  // lowercase
  EXPECT_TRUE(SecretToTokenWithSalt("x", std::string(128, 'A')).ok());
}

// The cloud derives the same token with Python's standard library; compare on the same input.
TEST_F(WithSalt, MatchesPythonHashlib) {
  const std::string salt = TokenSalt();
  // The two escaped bytes are one UTF-8 character. The shell command below puts the secret between
  // single quotes, which keeps the spaces in one argument, so the secret must not contain a single
  // quote itself.
  const std::string secret = "s3cr\xc3\xa9t with spaces";
  std::string cmd =
      "python3 -c 'import base64,hashlib,sys; "
      "d=hashlib.scrypt(sys.argv[1].encode(), salt=sys.argv[2].encode(), n=16384, r=8, p=1, "
      "dklen=64, maxmem=64<<20); "
      "print(base64.urlsafe_b64encode(hashlib.sha512(d).digest()).decode().rstrip(\"=\"))' '" +
      secret + "' '" + salt + "'";
  auto run = testkit::RunTool(cmd);
  ASSERT_EQ(run.status, 0) << "python3 failed";
  std::string want(Trim(run.out, "\r\n"));
  auto got = SecretToToken(secret);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, want);
}

TEST(SecretToToken, SaltComesFromTheSettingAndHasNoDefault) {
  unsetenv(kTokenSaltEnv);
  {
    auto log = std::make_shared<logger::CaptureLogger>();
    logger::ScopedLogger installed(log);
    // Both calls must fail, yet the whole captured log is compared with a single line: the message
    // may not be repeated.
    for (int i = 0; i < 2; ++i) {
      auto unset = SecretToToken("abc");
      ASSERT_FALSE(unset.ok());
      EXPECT_EQ(unset.error().Message(),
                "SecretToToken: the salt setting PEERLINK_TOKEN_SALT is not set");
    }
    EXPECT_EQ(log->Lines(), std::vector<std::string>{
                                "ERROR: PEERLINK_TOKEN_SALT is not set: no cloud request token "
                                "can be made"});
  }
  setenv(kTokenSaltEnv, std::string(128, 'F').c_str(), 1);
  auto with_setting = SecretToToken("abc");
  // Removed before the assertions, so that a failing one cannot leave the setting behind for later
  // tests.
  unsetenv(kTokenSaltEnv);
  ASSERT_TRUE(with_setting.ok());
  EXPECT_EQ(*with_setting, *SecretToTokenWithSalt("abc", std::string(128, 'F')));
}

TEST(StringInSlice, ExactComparison) {
  std::vector<std::string> list{"eth0", "wlan0"};
  EXPECT_TRUE(StringInSlice("eth0", list));
  EXPECT_FALSE(StringInSlice("eth", list));
  EXPECT_FALSE(StringInSlice("ETH0", list));
  EXPECT_FALSE(StringInSlice("eth0", {}));
}

}  // namespace
}  // namespace tv::peerlink::utils
