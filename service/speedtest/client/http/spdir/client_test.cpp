/*
 * Runs the directory client against a separate fake_directory process and checks both ends of each
 * exchange: the Result the caller gets and the request as the fake recorded it. A test starts a
 * Directory, points a Client at its Url, makes its calls one after another and then reads the
 * records, so the record index follows the call order. Answers can be replaced per path with
 * "--answer path=status:body" to provoke failures. The Token member links the calls: Authenticate
 * or the test sets it, and later requests carry it.
 */
#include "speedtest/client/http/spdir/client.h"

#include <gtest/gtest.h>

#include "lab/speedtest/fake_process.h"
#include "speedtest/client/http/errors.h"
#include "speedtest/client/http/spdir/api/requests.h"

namespace tv::speedtest::spdir {
namespace {

using lab::FakeProcess;
using lab::LabBinary;
using lab::ReadRecords;
using lab::TempFile;

// A fake directory recording what it receives; extra flags replace answers.
struct Directory {
  // Starting can fail, and a constructor cannot use ASSERT, so the outcome is kept in `started`.
  // Tests assert it before they rely on the fake's answers.
  explicit Directory(std::vector<std::string> flags = {}) : record("dir") {
    flags.insert(flags.end(), {"--record", record.path()});
    started = fake.Start(LabBinary("fake_directory"), flags);
  }
  std::vector<lab::RecordedRequest> Requests() const { return ReadRecords(record.path()); }
  // Declared before `fake` on purpose: the file exists before the process is given its path, and
  // members are destroyed in reverse order, so the file outlives the process object.
  TempFile record;
  FakeProcess fake;
  bool started = false;
};

TEST(SpeedtestDirectoryTest, AuthenticateThenServersCarryTheToken) {
  Directory dir;
  ASSERT_TRUE(dir.started);
  Client c = Client::NewDefaultClient("agent/1", std::nullopt, dir.fake.Url());
  auto ctx = Context::Background();

  // Before Authenticate the token header goes out empty.
  ASSERT_TRUE(c.GetServers(ctx, std::nullopt, std::nullopt, "only", std::nullopt).ok());
  auto tok = c.Authenticate(ctx);
  ASSERT_TRUE(tok.ok()) << tok.error().Message();
  EXPECT_EQ(c.Token, "tok-1");
  EXPECT_EQ(tok->TTL, 60);
  auto servers = c.GetServers(ctx, 50.0755, -122.4194, "only", std::string("127.0.0.2"));
  ASSERT_TRUE(servers.ok()) << servers.error().Message();
  ASSERT_EQ(servers->size(), 1u);
  EXPECT_EQ(servers->front().City, "Prague");
  EXPECT_EQ(servers->front().SpeedMbps, 10000);

  auto reqs = dir.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/api/v2/servers?secured=only");
  // A header with an empty value still goes out, written as name and colon with no space before
  // the line end.
  EXPECT_NE(reqs[0].head.find("\r\nX-Test-Token:\r\n"), std::string::npos) << reqs[0].head;
  EXPECT_EQ(reqs[0].head.find("X-Real-Ip"), std::string::npos);
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].target, "/api/v1/tokens");
  // The token request is a POST without a body, and it has to state that length.
  EXPECT_NE(reqs[1].head.find("\r\nContent-Length: 0\r\n"), std::string::npos) << reqs[1].head;
  // Each coordinate is narrowed to a float and printed with eight decimals: the float nearest to
  // 50.0755 is about 50.07550049, hence the extra digits.
  EXPECT_EQ(reqs[2].target,
            "/api/v2/servers?latitude=50.07550049&longitude=-122.41940308&secured=only");
  EXPECT_NE(reqs[2].head.find("\r\nX-Test-Token: tok-1\r\n"), std::string::npos);
  EXPECT_NE(reqs[2].head.find("\r\nX-Real-Ip: 127.0.0.2\r\n"), std::string::npos);
  for (const auto& r : reqs) {
    EXPECT_NE(r.head.find("\r\nUser-Agent: agent/1\r\n"), std::string::npos);
    EXPECT_EQ(r.head.find("Accept:"), std::string::npos);
  }
}

TEST(SpeedtestDirectoryTest, CoordinatesRoundThroughSinglePrecision) {
  EXPECT_EQ(api::FormatCoordinate(50.0755), "50.07550049");
  EXPECT_EQ(api::FormatCoordinate(-122.4194), "-122.41940308");
  EXPECT_EQ(api::FormatCoordinate(0), "0.00000000");
  // Small values use fixed notation, never an exponent: 1e-12 has no digit within eight decimals
  // and comes out as zero.
  EXPECT_EQ(api::FormatCoordinate(1e-12), "0.00000000");
}

TEST(SpeedtestDirectoryTest, EveryAuthenticateFailureHasOneText) {
  const std::string want =
      "Failed to process HTTP Response body.\nAuthentication response doesn't contain TOKEN";
  // In order: an empty token, no token, an error status, an empty body, a token of the wrong type.
  // The last, empty string is a marker of this loop for a server that is gone.
  for (std::string answer : {"200:{\"token\":\"\"}", "200:{\"ttl\":60}", "401:denied",
                             "200:", "200:{\"token\":7}", ""}) {
    // Declared outside the branches so that the process lives until the end of the iteration, when
    // the client has made its call.
    std::unique_ptr<Directory> dir;
    std::string url;
    if (answer.empty()) {  // nothing listening
      // A real fake is started only to obtain a URL; leaving this block destroys it before the
      // client connects.
      Directory gone;
      url = gone.fake.Url();
    } else {
      dir = std::make_unique<Directory>(
          std::vector<std::string>{"--answer", "/api/v1/tokens=" + answer});
      ASSERT_TRUE(dir->started);
      url = dir->fake.Url();
    }
    Client c = Client::NewDefaultClient("agent/1", std::nullopt, url);
    // A token from before must survive the failure, so Authenticate may store only after the whole
    // answer has been accepted.
    c.Token = "earlier";
    auto r = c.Authenticate(Context::Background());
    ASSERT_FALSE(r.ok()) << answer;
    EXPECT_EQ(r.error().Message(), want) << answer;
    EXPECT_TRUE(r.error().Is(http::RestResponseBodyError()));
    EXPECT_EQ(c.Token, "earlier") << answer;
  }
}

TEST(SpeedtestDirectoryTest, ServersWithoutUrlAreDropped) {
  struct Case {
    std::string body;
    // Otherwise the number of entries kept. Zero can stand for failure because the client never
    // succeeds with an empty list.
    size_t want;  // 0: fails with "No valid servers"
  } cases[] = {
      {R"([{"city":"x"}])", 0},
      {R"([])", 0},
      {R"([{"url":""}])", 1},
      {R"([{"url":"http://a"},{"city":"b"},{"url":null},{"url":"http://c"}])", 2},
  };
  for (const auto& tc : cases) {
    Directory dir({"--answer", "/api/v2/servers=200:" + tc.body});
    ASSERT_TRUE(dir.started);
    Client c = Client::NewDefaultClient("", std::nullopt, dir.fake.Url());
    auto r = c.GetServers(Context::Background(), std::nullopt, std::nullopt, "only", std::nullopt);
    if (tc.want == 0) {
      ASSERT_FALSE(r.ok()) << tc.body;
      EXPECT_TRUE(r.error().Is(NoValidServersError()));
      EXPECT_EQ(r.error().Message(), "Failed to process HTTP Response body.\nNo valid servers");
    } else {
      ASSERT_TRUE(r.ok()) << tc.body;
      EXPECT_EQ(r->size(), tc.want);
    }
  }
}

TEST(SpeedtestDirectoryTest, PublicIpAndErrors) {
  // The override names the prefixed path only, so the plain /api/v1/ip keeps the fake's normal
  // answer and one process serves both cases.
  Directory dir({"--answer", "/missing/api/v1/ip=404:x"});
  ASSERT_TRUE(dir.started);
  Client c = Client::NewDefaultClient("", std::nullopt, dir.fake.Url());
  auto ip = c.GetPublicIpStats(Context::Background(), std::nullopt);
  ASSERT_TRUE(ip.ok()) << ip.error().Message();
  EXPECT_EQ(ip->Ip, "127.0.0.1");
  EXPECT_DOUBLE_EQ(*ip->Latitude, 50.0755);
  EXPECT_EQ(ip->IspIcon, std::nullopt);

  // A base URL with a path keeps it as a prefix.
  Client prefixed = Client::NewDefaultClient("", std::nullopt, dir.fake.Url() + "/missing");
  auto missing = prefixed.GetPublicIpStats(Context::Background(), std::string("127.0.0.3"));
  ASSERT_FALSE(missing.ok());
  // Two joined errors, one per line: the general one, then the status with the body in quotes.
  EXPECT_EQ(missing.error().Message(), "HTTP Request Failed\nHTTP Request FAILED with 404 : 'x'");

  // This URL cannot be turned into a request, so both calls below fail before anything is sent.
  Client broken = Client::NewDefaultClient("", std::nullopt, "::no url");
  auto bad = broken.GetPublicIpStats(Context::Background(), std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Is(http::RestRequestCreationError()));
  auto bad_report = broken.ReportTestResult(Context::Background(), {});
  ASSERT_FALSE(bad_report.ok());
  // Unlike GetPublicIpStats, ReportTestResult does not add RestRequestCreationError when the
  // request cannot be built, so callers cannot recognise that case by it.
  EXPECT_FALSE(bad_report.error().Is(http::RestRequestCreationError()));

  auto reqs = dir.Requests();
  // The normal answer and the 404; the broken client left no record.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].head.find("X-Real-Ip"), std::string::npos);
  EXPECT_EQ(reqs[0].head.find("User-Agent"), std::string::npos);  // empty agent: no line at all
  EXPECT_NE(reqs[1].head.find("\r\nX-Real-Ip: 127.0.0.3\r\n"), std::string::npos);
}

TEST(SpeedtestDirectoryTest, ReportBodyIsExact) {
  Directory dir;
  ASSERT_TRUE(dir.started);
  Client c = Client::NewDefaultClient("agent/1", std::nullopt, dir.fake.Url());
  c.Token = "tok-9";

  // Sets the minimum. In the expected text an unset platform or appName disappears, while unset
  // servers and measurements are written as null and utilVersion as an empty string.
  api::SpeedtestReport bare;
  bare.Source = "desktop";
  // Set but empty is not the same as unset: here "os" appears as "", while `full` leaves Os unset
  // and has no "os" key.
  bare.Environment.Os = "";
  bare.Environment.Util = "tivoran";
  bare.Environment.UtilArch = "amd64";

  api::SpeedtestReport full;
  full.Source = "desktop";
  full.Platform = "windows";
  full.Servers = std::vector<std::string>{"http://a/<b>&c"};
  full.Latency = 12;
  full.DownloadBytes = 1000;
  // A measured zero is written as 0, not as null.
  full.UploadBytes = 0;
  full.Environment.AppName = "Tivoran Desktop";
  full.Environment.Util = "u";
  full.Environment.UtilArch = "amd64";
  full.Environment.UtilVersion = "1";
  full.Environment.Varno = api::SpeedtestReportEnvVarno{};
  full.Environment.Varno->ConsoleModel = "C1";
  // The second connection has nothing set and still takes its place in the list, as {}.
  full.Environment.Connections = {{std::string("5GHz"), -60}, {}};

  // A list that is set but empty gives [], where the unset one in `bare` gives null.
  api::SpeedtestReport empty_list = bare;
  empty_list.Servers = std::vector<std::string>{};

  const std::string want[] = {
      R"({"source":"desktop","servers":null,"latency":null,"download":null,"upload":null,"env":{"os":"","util":"tivoran","utilArch":"amd64","utilVersion":""}})",
      R"({"source":"desktop","platform":"windows","servers":["http://a/\u003cb\u003e\u0026c"],"latency":12,"download":1000,"upload":0,"env":{"appName":"Tivoran Desktop","util":"u","utilArch":"amd64","utilVersion":"1","varnoInfo":{"consoleModel":"C1"},"connection":[{"band":"5GHz","signal":-60},{}]}})",
      R"({"source":"desktop","servers":[],"latency":null,"download":null,"upload":null,"env":{"os":"","util":"tivoran","utilArch":"amd64","utilVersion":""}})",
  };
  for (const auto* report : {&bare, &full, &empty_list}) {
    auto r = c.ReportTestResult(Context::Background(), *report);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->Id, "result-1");
  }
  auto reqs = dir.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reqs[i].bodyHead, want[i]);
    EXPECT_EQ(reqs[i].target, "/api/v2/results");
    // Together with the comparison of bodyHead this shows that nothing follows the expected text.
    EXPECT_NE(reqs[i].head.find("\r\nContent-Length: " + std::to_string(want[i].size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(reqs[i].head.find("Content-Type"), std::string::npos) << reqs[i].head;
    EXPECT_EQ(reqs[i].head.find("Transfer-Encoding"), std::string::npos);
    EXPECT_NE(reqs[i].head.find("\r\nX-Test-Token: tok-9\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace tv::speedtest::spdir
