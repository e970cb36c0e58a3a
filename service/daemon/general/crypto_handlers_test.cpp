/*
 * Checks the handlers against the openssl command-line tool, which must be on the PATH. NewPair
 * stores a generated pair as files in the scratch folder; the tool then inspects those files or
 * encrypts with them, and HandleTokens has to open the result. Encrypt uses whichever pub.der was
 * written last, so a NewPair call must come before it, and a later one changes the key in use.
 * Refusals are checked for their status, exact text and empty content type.
 */
#include "daemon/general/crypto_handlers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "daemon/secrets/crypto.h"
#include "kit/base64.h"
#include "kit/testing/temp_dir.h"

namespace tv::general {
namespace {

// A scratch folder where the openssl tool plays the sign-in page.
class CryptoHandlersTest : public ::testing::Test {
 protected:
  bool Sh(const std::string& cmd) {
    // The `cd` affects only the child shell, so the test process keeps its own working directory.
    // The result is true only when the whole command exits with 0.
    return std::system(("cd " + dir + " && " + cmd + " 2>/dev/null").c_str()) == 0;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream s;
    // A missing file yields an empty string, so the failure shows in the caller's comparison.
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& name, const std::string& data) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before any tool reads it.
    std::ofstream(dir + "/" + name, std::ios::binary) << data;
  }
  // A fresh key pair from genRSA, written as pub.der and priv.der.
  KeyPair NewPair(const std::string& size = "1024") {
    Reply r = GenRsa(size);
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.content_type, "application/json");
    KeyPair pair;
    EXPECT_FALSE(json::Decode(r.body, pair));
    Write("pub.der", *Base64Decode(pair.Public));
    Write("priv.der", *Base64Decode(pair.Private));
    return pair;
  }
  // The cipher text of `plain` under pub.der, with the given OAEP digest, in Base64.
  std::string Encrypt(const std::string& plain, const std::string& digest) {
    // Passed through a file, so tabs and quotes in the text need no shell quoting.
    Write("plain", plain);
    EXPECT_TRUE(
        Sh("openssl pkeyutl -encrypt -pubin -keyform DER -inkey pub.der -in plain -out cipher"
           " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:" +
           digest + " -pkeyopt rsa_mgf1_md:" + digest));
    return Base64Encode(Read("cipher"));
  }
  static std::string Body(const std::string& tokens, const std::string& key) {
    return json::Encode(DecryptBody{tokens, key});
  }
  // Must stay above `dir`: members are initialized in declaration order, and `dir` takes its value
  // from `tmp`.
  testkit::TempDir tmp{"tv-crypto"};
  std::string dir = tmp.path();
};

TEST_F(CryptoHandlersTest, GenRsaRefusesBadSizesWithTheirTexts) {
  // The twenty nines exceed the 64-bit range and fail as a non-integer, whereas "-1024" parses and
  // is refused only by the list of sizes.
  struct Case {
    const char* size;
    const char* text;
  } cases[] = {
      {"abc", "'Size' is not integer"},
      {"", "'Size' is not integer"},
      {"10 24", "'Size' is not integer"},
      {"99999999999999999999", "'Size' is not integer"},
      {"512", "Size can only be 1024, 2048 or 4096"},
      {"8192", "Size can only be 1024, 2048 or 4096"},
      {"-1024", "Size can only be 1024, 2048 or 4096"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Reply r = GenRsa(c.size);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, c.text);
    EXPECT_EQ(r.content_type, "") << "plain text, no content type of its own";
  }
}

TEST_F(CryptoHandlersTest, GenRsaAnswersAMatchingPkcs8AndPkixPair) {
  for (const char* size : {"1024", "2048"}) {
    SCOPED_TRACE(size);
    Reply r = GenRsa(size);
    ASSERT_EQ(r.status, 200u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(r.body.rfind("{\"Public\":\"", 0), 0u) << "Public first, keys as they are";
    // Generates a second pair; the files checked below come from it, not from `r`.
    NewPair(size);
    ASSERT_TRUE(Sh("openssl pkey -inform DER -in priv.der -noout"));
    ASSERT_TRUE(Sh("openssl pkey -pubin -inform DER -in pub.der -noout"));
    ASSERT_TRUE(Sh("openssl pkey -pubin -inform DER -in pub.der -text -noout > pubtext"));
    EXPECT_NE(Read("pubtext").find(std::string("(") + size + " bit)"), std::string::npos)
        << Read("pubtext");
    EXPECT_NE(Read("pubtext").find("Exponent: 65537"), std::string::npos);
    // PKCS #8 rather than PKCS #1: the DER opens with a version then an algorithm identifier.
    ASSERT_TRUE(Sh("openssl asn1parse -inform DER -in priv.der > asn1"));
    EXPECT_NE(Read("asn1").find("rsaEncryption"), std::string::npos);
    // Both halves belong to one pair.
    ASSERT_TRUE(Sh("openssl pkey -inform DER -in priv.der -pubout -outform DER -out derived.der"));
    // DER gives one encoding for a given public key, so comparing bytes is enough.
    EXPECT_EQ(Read("derived.der"), Read("pub.der"));
  }
}

TEST_F(CryptoHandlersTest, DecryptOpensOaepSha1TokensAsAJsonString) {
  KeyPair pair = NewPair();
  Reply r = HandleTokens(Body(Encrypt("acc\tref\t3600", "sha1"), pair.Private));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.content_type, "application/json");
  // The reply holds a backslash and a `t` for each tab, inside the quotes of a JSON string.
  EXPECT_EQ(r.body, "\"acc\\tref\\t3600\"");
  // Quotes and markup are escaped by the JSON writer.
  r = HandleTokens(Body(Encrypt("a\"<b>", "sha1"), pair.Private));
  EXPECT_EQ(r.body, "\"a\\\"\\u003cb\\u003e\"");
}

TEST_F(CryptoHandlersTest, DecryptFailuresAnswerTheirTexts) {
  KeyPair pair = NewPair();
  std::string good = Encrypt("acc\tref\t3600", "sha1");
  // Same key and text with another digest, so only the OAEP parameters differ. The text fits: 128
  // bytes less twice the 32-byte hash and 2 leaves room for 62.
  std::string sha256 = Encrypt("acc\tref\t3600", "sha256");
  // The `-traditional` form is PKCS #1, the same key without the PKCS #8 wrapping.
  ASSERT_TRUE(Sh("openssl pkey -inform DER -in priv.der -traditional -outform DER -out pkcs1.der"));
  std::string pkcs1 = Base64Encode(Read("pkcs1.der"));
  ASSERT_TRUE(Sh(
      "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out ec.der"));
  std::string ec = Base64Encode(Read("ec.der"));
  // Comes last because it overwrites pub.der and priv.der, which the cipher texts and the PKCS #1
  // key above were made from.
  KeyPair other = NewPair();

  const std::string kUndecryptable = "Cannot decrypt tokens \n";
  // The damaged inputs fail at different steps. A 128-byte cipher text is 172 Base64 characters,
  // and cutting two leaves 170, not a multiple of four. The key cut to 100 characters still has
  // whole groups, 75 bytes, so it is the DER parser that refuses it.
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"not JSON", "tokens=x", "Cant get body of request"},
      {"wrong type", R"({"tokens":1,"privKey":"x"})", "Cant get body of request"},
      {"only tokens", R"({"tokens":"abcd"})", "Both fields privKey and tokens should be filled \n"},
      {"empty key", Body(good, ""), "Both fields privKey and tokens should be filled \n"},
      {"tokens not Base64", Body("%%%%", pair.Private), kUndecryptable},
      {"tokens without padding", Body(good.substr(0, good.size() - 2), pair.Private),
       kUndecryptable},
      {"key not Base64", Body(good, "not base64!"), kUndecryptable},
      {"PKCS #1 key", Body(good, pkcs1), kUndecryptable},
      {"EC key", Body(good, ec), kUndecryptable},
      {"key of another pair", Body(good, other.Private), kUndecryptable},
      {"OAEP with SHA-256", Body(sha256, pair.Private), kUndecryptable},
      {"truncated key", Body(good, pair.Private.substr(0, 100)), kUndecryptable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = HandleTokens(c.body);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, c.text);
    EXPECT_EQ(r.content_type, "");
  }
}

}  // namespace
}  // namespace tv::general
