#include "daemon/wayspan/sigv4.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <regex>

#include "kit/json.h"
#include "kit/testing/process.h"

namespace tv::wayspan {
namespace {

TimePoint At(const std::string& amz) {  // "20150830T123600Z"
  std::tm tm{};
  strptime(amz.c_str(), "%Y%m%dT%H%M%SZ", &tm);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::string HeaderValue(const https::Request& r, const std::string& name) {
  for (const auto& h : r.headers)
    if (h.name == name) return h.value;
  return "";
}

aws::AWSCredentials Creds(std::string key, std::string secret, std::string token,
                          std::string region) {
  aws::AWSCredentials c;
  c.AccessKeyId = std::move(key);
  c.SecretKey = std::move(secret);
  c.SessionToken = std::move(token);
  c.Region = std::move(region);
  return c;
}

// Cases of the AWS Signature Version 4 test suite, as its documentation publishes them.
TEST(SigV4, PublishedTestSuiteCases) {
  const auto creds =
      Creds("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", "us-east-1");
  const std::string scope = "AKIDEXAMPLE/20150830/us-east-1/service/aws4_request";
  struct Case {
    const char* name;
    https::Request request;
    std::string signedHeaders, signature;
  } cases[] = {
      {"get-vanilla",
       {"GET", "https://example.amazonaws.com/", {}, ""},
       "host;x-amz-date",
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-vanilla-query-order-key-case",
       {"GET", "https://example.amazonaws.com/?Param2=value2&Param1=value1", {}, ""},
       "host;x-amz-date",
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
      {"get-vanilla-empty-query-key",
       {"GET", "https://example.amazonaws.com/?Param1=value1", {}, ""},
       "host;x-amz-date",
       "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
      {"get-vanilla-query-unreserved",
       {"GET",
        "https://example.amazonaws.com/"
        "?-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz="
        "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
        {},
        ""},
       "host;x-amz-date",
       "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
      {"post-vanilla",
       {"POST", "https://example.amazonaws.com/", {}, ""},
       "host;x-amz-date",
       "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
      {"post-x-www-form-urlencoded",
       {"POST",
        "https://example.amazonaws.com/",
        {{"Content-Type", "application/x-www-form-urlencoded"}},
        "Param1=value1"},
       "content-type;host;x-amz-date",
       "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(SignV4Header(c.request, creds, "service", At("20150830T123600Z"))) << c.name;
    EXPECT_EQ(HeaderValue(c.request, "X-Amz-Date"), "20150830T123600Z") << c.name;
    EXPECT_EQ(HeaderValue(c.request, "Authorization"), "AWS4-HMAC-SHA256 Credential=" + scope +
                                                           ", SignedHeaders=" + c.signedHeaders +
                                                           ", Signature=" + c.signature)
        << c.name;
  }
}

// Our signer against botocore's, for the header form and the broker address.
TEST(SigV4, AgreesWithBotocore) {
  std::string cmd = "python3 " TV_SOURCE_DIR "/service/daemon/wayspan/sigv4_cases.py";
  auto run = testkit::RunTool(cmd);
  ASSERT_EQ(run.status, 0) << "botocore (python3-botocore) is needed: " << run.out;
  auto cases = json::Parse(run.out);
  ASSERT_TRUE(cases && cases->IsArray());
  ASSERT_GE(cases->Items().size(), 8u);
  auto text = [](const json::Value& c, const char* key) {
    const json::Value* v = c.Find(key);
    return v ? v->Text() : std::string();
  };
  for (const json::Value& c : cases->Items()) {
    const std::string name = text(c, "name");
    const auto creds =
        Creds(text(c, "key"), text(c, "secret"), text(c, "token"), text(c, "region"));
    const TimePoint at = At(text(c, "time"));
    if (text(c, "kind") == "header") {
      https::Request r{text(c, "method"), text(c, "url"), {}, text(c, "body")};
      for (const auto& [k, v] : c.Find("headers")->Members()) r.headers.push_back({k, v.Text()});
      ASSERT_FALSE(SignV4Header(r, creds, text(c, "service"), at)) << name;
      EXPECT_EQ(HeaderValue(r, "Authorization"), text(c, "authorization")) << name;
      EXPECT_EQ(HeaderValue(r, "X-Amz-Security-Token"), text(c, "token")) << name;
    } else {
      std::string url = AwsIotWsUrl(text(c, "host"), creds, at);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(url, m, std::regex("X-Amz-Signature=([0-9a-f]{64})"))) << url;
      EXPECT_EQ(m[1].str(), text(c, "signature")) << name;
    }
  }
}

TEST(SigV4, BrokerAddressShape) {
  const auto creds = Creds("ASIA LAB", "secret", "tok+en/=x y", "eu-west-1");
  const std::string url = AwsIotWsUrl("broker.lab.test", creds, At("20261217T235959Z"));
  const std::regex shape(
      "wss://broker\\.lab\\.test/mqtt\\?"
      "X-Amz-Algorithm=AWS4-HMAC-SHA256"
      "&X-Amz-Credential=ASIA\\+LAB%2F20261217%2Feu-west-1%2Fiotdevicegateway%2Faws4_request"
      "&X-Amz-Date=20261217T235959Z"
      "&X-Amz-SignedHeaders=host"
      "&X-Amz-Signature=[0-9a-f]{64}"
      "&X-Amz-Security-Token=tok%2Ben%2F%3Dx\\+y");
  EXPECT_TRUE(std::regex_match(url, shape)) << url;
  // The session token is not signed: another token gives the same signature.
  auto other = creds;
  other.SessionToken = "another";
  const std::string url2 = AwsIotWsUrl("broker.lab.test", other, At("20261217T235959Z"));
  EXPECT_EQ(url.substr(0, url.find("&X-Amz-Security-Token")),
            url2.substr(0, url2.find("&X-Amz-Security-Token")));
}

TEST(SigV4, SigningPieces) {
  EXPECT_EQ(AwsSha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(AwsDateLong(At("20150830T123600Z")), "20150830T123600Z");
  EXPECT_EQ(AwsQueryParams({{"b", "x y"}, {"a", "1/2"}}), "b=x+y&a=1%2F2");
  EXPECT_EQ(AwsCanonicalRequest("q=1", "h:1"),
            "GET\n/mqtt\nq=1\nhost:h:1\n\nhost\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  https::Request bad{"GET", "not a url", {}, ""};
  EXPECT_TRUE(SignV4Header(bad, Creds("k", "s", "", "r"), "execute-api", At("20150830T123600Z")));
}

}  // namespace
}  // namespace tv::wayspan
