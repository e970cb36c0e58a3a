/*
 * Drives the HTTP client end to end against fake servers started from lab binaries, so status
 * mapping, decoding, cancellation and certificate checks run over real connections. Most tests go
 * through FetchVersion, which sends one GET and decodes the answer into Version; the test then
 * looks for a fixed error inside the joined error it got back. The JSON tests share one fake for
 * their suite, while the stall, TLS and refused-connection tests start their own. URL joining is
 * checked as a plain table with no server. The debug log switch and TIVORAN_CA_BUNDLE outlive a
 * single call, so the tests that set them also reset them.
 */
#include "speedtest/client/http/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kit/testing/temp_dir.h"
#include "lab/speedtest/fake_process.h"
#include "speedtest/client/http/errors.h"
#include "speedtest/client/http/json_request.h"
#include "speedtest/client/http/url.h"
#include "speedtest/log/log.h"

namespace tv::speedtest::http {
namespace {

using lab::FakeProcess;
using lab::LabBinary;

// Both fields are optional, so a key absent from the answer shows up as an empty field and not as
// a decoding error.
struct Version {
  std::optional<std::string> version;
  std::optional<int64_t> build;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("version", &Version::version),
                           json::Field("build", &Version::build));
  }
};

// Fills in the URL directly instead of going through NewRequest, so the fake sees exactly the path
// the test wrote.
Result<Version> FetchVersion(Client& client, const std::string& url,
                             Context ctx = Context::Background()) {
  Request req;
  req.url = url;
  req.ctx = ctx;
  return ProcessRequestWithJsonResponse<Version>(client, req);
}

// Each path of the shared fake stands for one outcome. /informal (299) and /moved (300) sit on
// either side of the upper edge of the success range, and /empty and /wrong are successes whose
// bodies cannot be decoded into Version.
class SpeedtestJsonRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new FakeProcess;
    ASSERT_TRUE(dir_->Start(
        LabBinary("fake_directory"),
        {"--answer", "/ok=200:{\"version\":\"1.2\",\"extra\":[1,{}]}", "--answer",
         "/empty=200:", "--answer", "/wrong=200:{\"version\":5}", "--answer", "/missing=404:x",
         "--answer", "/moved=300:m", "--answer", "/informal=299:{}"}));
  }
  static void TearDownTestSuite() { delete dir_; }
  std::string Url(const std::string& path) { return dir_->Url() + path; }
  static FakeProcess* dir_;
};
FakeProcess* SpeedtestJsonRequestTest::dir_ = nullptr;

TEST_F(SpeedtestJsonRequestTest, DecodesAndIgnoresUnknownKeys) {
  auto client = NewClient(std::chrono::seconds(5));
  auto r = FetchVersion(*client, Url("/ok"));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->version, "1.2");
  // The answer has no "build" key, which must stay distinguishable from a build of 0.
  EXPECT_FALSE(r->build.has_value());
  EXPECT_TRUE(FetchVersion(*client, Url("/informal")).ok());
}

TEST_F(SpeedtestJsonRequestTest, ErrorKinds) {
  auto client = NewClient(std::chrono::seconds(5));
  auto missing = FetchVersion(*client, Url("/missing"));
  ASSERT_FALSE(missing.ok());
  // Joined errors print one per line in join order: the fixed error first, then the one with
  // status and body.
  EXPECT_EQ(missing.error().Message(), "HTTP Request Failed\nHTTP Request FAILED with 404 : 'x'");
  auto moved = FetchVersion(*client, Url("/moved"));
  ASSERT_FALSE(moved.ok());
  ASSERT_NE(moved.error().As<RestHttpError>(), nullptr);
  EXPECT_EQ(moved.error().As<RestHttpError>()->Code, 300);

  // An empty 200 body is a body error joined with the decoder's error.
  auto empty = FetchVersion(*client, Url("/empty"));
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error().Is(RestResponseBodyError()));
  // The trailing line break in the prefix matters: it shows that a second error, the decoder's,
  // follows the fixed one.
  EXPECT_TRUE(empty.error().Message().starts_with("Failed to process HTTP Response body.\n"));
  // The number 5 is valid JSON but does not fit the text field, so the failure comes from the
  // record's types and not from the syntax.
  auto wrong = FetchVersion(*client, Url("/wrong"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(wrong.error().Is(RestResponseBodyError()));

  // Nothing listens on the fake's port once it is stopped: an I/O error.
  FakeProcess gone;
  ASSERT_TRUE(gone.Start(LabBinary("fake_directory"), {}));
  // The address is taken while the fake is still running, so it names a port that was really in
  // use until Stop.
  std::string url = gone.Url() + "/ok";
  gone.Stop();
  auto refused = FetchVersion(*client, url);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(IOError()));
  EXPECT_TRUE(refused.error().Message().starts_with("Failed due to io/network issues.\n"));
}

TEST_F(SpeedtestJsonRequestTest, ExchangeLogOnlyWhenHttpIsOn) {
  auto client = NewClient(std::chrono::seconds(5));
  // This half relies on HTTP logging being off at the start, so it has to come before the switch
  // is turned on.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(FetchVersion(*client, Url("/ok")).ok());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  log::SetDebugLogEnabled(true, "");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(FetchVersion(*client, Url("/ok")).ok());
  ASSERT_FALSE(FetchVersion(*client, Url("/missing")).ok());
  std::string out = testing::internal::GetCapturedStdout();
  // Logging goes off before the checks on the captured text, so a failing check cannot leave it on
  // for later tests.
  log::SetDebugLogEnabled(false, "");
  std::string url = Url("/ok");
  EXPECT_NE(out.find(" ---> GET " + url + "\n"), std::string::npos) << out;
  // The match stops at the opening bracket because the duration after it differs from run to run.
  EXPECT_NE(out.find(" <--- 200 " + url + " ("), std::string::npos) << out;
  EXPECT_NE(out.find(" <--- 404 " + Url("/missing") + " ("), std::string::npos) << out;
}

TEST(SpeedtestClientTest, CancellationAndTimeoutEndAStalledExchange) {
  FakeProcess slow;
  // Far longer than a loaded machine needs to act on the cancel.
  ASSERT_TRUE(slow.Start(LabBinary("fake_testserver"), {"--delay-ms", "30000"}));
  // A time-out of 0 means no bound, which leaves the cancel as the only thing that can end this
  // exchange early.
  auto client = NewClient(Duration(0));
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = FetchVersion(*client, slow.Url() + "/hello", ctx);
  // The join comes before the first ASSERT, which returns on failure: destroying a thread that is
  // still joinable would terminate the whole test program.
  canceller.join();
  // The cancel comes after about 100 ms and the server's delay is 30 s, so ending below 10 s shows
  // that the cancel, not the answer, ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(IOError()));
  EXPECT_TRUE(r.error().Is(Canceled()));

  auto bounded = NewClient(std::chrono::milliseconds(200));
  auto t = FetchVersion(*bounded, slow.Url() + "/hello");
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(t.error().Is(IOError()));
  // Both endings are I/O errors; only the presence of Canceled tells a caller's cancel from an
  // expired time-out.
  EXPECT_FALSE(t.error().Is(Canceled()));
}

// A throwaway CA and a server certificate for 127.0.0.1, made with openssl in a temporary folder.
class SpeedtestTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string d = dir_.path();
    // The steps are chained with &&, so the first one that fails gives the script a non-zero exit
    // status. The certificate needs the IP entry in subjectAltName because the client connects to
    // an address, not a host name.
    std::string script =
        "cd " + d +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 "
        "-subj /CN=lab-test-ca >/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 "
        ">/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days "
        "1 "
        "-extfile ext.cnf >/dev/null 2>&1";
    ASSERT_EQ(std::system(script.c_str()), 0);
  }
  testkit::TempDir dir_{"tv-tls"};
};

TEST_F(SpeedtestTlsTest, TrustsOnlyTheConfiguredCa) {
  FakeProcess dir;
  ASSERT_TRUE(dir.Start(LabBinary("fake_directory"),
                        {"--tls-cert", dir_ / "srv.pem", "--tls-key", dir_ / "srv.key", "--answer",
                         "/ok=200:{\"version\":\"tls\"}"}));
  std::string url = dir.Url("https") + "/ok";
  // The CA bundle setting is read when a client is made.
  ASSERT_EQ(setenv("TIVORAN_CA_BUNDLE", (dir_ / "ca.pem").c_str(), 1), 0);
  auto trusting = NewClient(std::chrono::seconds(5));
  // Cleared as soon as the first client exists: that client must go on trusting the CA without the
  // variable, and the second one must not pick it up.
  unsetenv("TIVORAN_CA_BUNDLE");
  auto ok = FetchVersion(*trusting, url);
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->version, "tls");

  // Made without the variable, this client falls back to the system store, which does not hold the
  // throwaway CA. The handshake fails before any HTTP status exists, hence an I/O error.
  auto stranger = NewClient(std::chrono::seconds(5));
  auto refused = FetchVersion(*stranger, url);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(IOError()));
}

// The cases cover a slash on both sides of the joint collapsing into one, and a query already on
// the base being merged with the new keys: z and a from the base plus size come out as a, size, z,
// with "b+c" unchanged.
TEST(SpeedtestUrlTest, JoinsPathAndSortsQuery) {
  struct Case {
    std::string base, path;
    QueryParams params;
    std::string want;
  } cases[] = {
      {"http://127.0.0.1:8080", "/api/v1/tokens", {}, "http://127.0.0.1:8080/api/v1/tokens"},
      {"http://127.0.0.1:8080/base/", "api/v1/ip", {}, "http://127.0.0.1:8080/base/api/v1/ip"},
      {"http://127.0.0.1/x?z=1&a=b+c",
       "/download",
       {{"size", "10"}},
       "http://127.0.0.1/x/download?a=b+c&size=10&z=1"},
      {"http://h",
       "/servers",
       {{"secured", "only"}, {"latitude", "1"}},
       "http://h/servers?latitude=1&secured=only"},
  };
  for (const auto& c : cases) {
    auto r = JoinUrl(c.base, c.path, c.params);
    ASSERT_TRUE(r.ok()) << c.base;
    EXPECT_EQ(*r, c.want);
  }
  EXPECT_FALSE(JoinUrl("::not a url", "/x").ok());
}

}  // namespace
}  // namespace tv::speedtest::http
