/*
 * Runs the relay exchanges of signalling.h against a FakeCloud and checks the exact bytes sent,
 * the polling, the error each failure maps to and the log text. The suite shares one fake cloud
 * and one capture logger. SetUp resets both, so request counts and log searches in a test see that
 * test's own traffic. A typical test registers a console with NewConsole, optionally bends the
 * cloud with a Behave rule, calls an exchange and then reads Requests() or the log. TearDown
 * searches the log for secrets after each fixture test, so new tests get that check without asking
 * for it.
 */
#include "daemon/wayspan/signalling.h"

#include <gtest/gtest.h>

#include <thread>

#include "daemon/logger/capture.h"
#include "daemon/wayspan/cloud_fixture.h"
#include "daemon/wayspan/errors.h"
#include "kit/testing/wait.h"
#include "peer-link/utils/token.h"

namespace tv::wayspan {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;

const std::string kInvite = "3f6c1d2e-4b5a-4c7d-8e9f-0a1b2c3d4e5f";  // 36 characters
// Start of each test console's secret: NewConsole appends "-" and the device name, as in
// "console-long-term-secret-0001-device-1".
const std::string kSecret = "console-long-term-secret-0001";

// The same derivation the exchanges use for their request token, so expected envelopes can be
// built from a plain secret.
std::string Token(const std::string& secret) {
  auto t = peerlink::utils::SecretToToken(secret);
  return t ? *t : "";
}

// Fixture for the tests that talk to the fake cloud. The cloud and the log are static because
// gtest creates a new fixture object per test, while SetUpTestSuite runs once.
class SignallingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cloud = new FakeCloud();
    log = std::make_shared<logger::CaptureLogger>();
  }
  static void TearDownTestSuite() { delete cloud; }
  void SetUp() override {
    ASSERT_TRUE(cloud->ok());
    cloud->UseInEnvironment();
    setenv("TIVORAN_FIXED_STUN_URL", "stun:stun.lab.test:3478", 1);
    // Tests compare absolute request counts, such as exactly 3 polls or none at all, so requests
    // of an earlier test must be gone before the body runs.
    cloud->Reset();
    // The logger is made active before it is cleared, and both happen before the test body, so
    // TearDown searches what the exchanges of this test wrote.
    logger::SetActive(log);
    log->Clear();
  }
  void TearDown() override {
    // Nothing the exchanges logged may carry a secret or a request token.
    std::string all = log->All();
    // Console secrets begin with kSecret, so searching for that prefix also finds the longer
    // per-device secrets.
    for (const std::string& s : {kInvite, kSecret, Token(kInvite), Token(kSecret)})
      EXPECT_EQ(all.find(s), std::string::npos) << "logged: " << s;
  }
  // A console of its own for each test, so its settings stay apart.
  static std::string NewConsole(const std::string& extra = "") {
    // The counter lives as long as the process and is not reset between tests, so device names do
    // not repeat: "device-1", then "device-2".
    static int n = 0;
    std::string device = "device-" + std::to_string(++n);
    // The check is an EXPECT because gtest's ASSERT macros return without a value and so cannot
    // stand in a function that returns a string. `extra` is a fragment of JSON members without the
    // outer braces, for example "pollsBeforeAnswer":2.
    EXPECT_TRUE(cloud->AddConsole(device, kSecret + "-" + device, kInvite + "", extra));
    return device;
  }
  // The posted requests in the order they were recorded. Polls are GETs and are left out, so an
  // exchange counts once however often it had to poll.
  static std::vector<testing::Seen> Posts() {
    std::vector<testing::Seen> out;
    for (auto& r : cloud->Requests())
      if (r.method == "POST") out.push_back(r);
    return out;
  }
  static FakeCloud* cloud;
  static std::shared_ptr<logger::CaptureLogger> log;
};
FakeCloud* SignallingTest::cloud = nullptr;
std::shared_ptr<logger::CaptureLogger> SignallingTest::log;

TEST_F(SignallingTest, EachRequestTypeSendsItsExactEnvelope) {
  // The secret is rebuilt from the device name exactly as NewConsole registered it; the two
  // expressions must stay the same.
  const std::string secret =
      kSecret + "-" + NewConsole(R"("ice":[{"urls":["stun:s.lab.test:3478"]}])");
  auto grant = HandleInviteSecret(kInvite, "cid-1", "pc <1>", Context::Background());
  ASSERT_TRUE(grant) << grant.error().Message();
  EXPECT_EQ(grant->Secret, secret);
  // The token that comes back belongs to the console's long-term secret, no longer to the
  // invitation that was sent.
  EXPECT_EQ(grant->Token, Token(secret));

  auto ice = HandleIceConfig(secret, Context::Background());
  ASSERT_TRUE(ice) << ice.error().Message();

  ClientInfo info;
  info.WgPubKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
  auto c1 = peerlink::wayspan::ResolveUDPAddr("198.18.0.10:51820");
  auto c2 = peerlink::wayspan::ResolveUDPAddr("[2001:db8::1]:5000");
  ASSERT_TRUE(c1 && c2);
  // One IPv4 and one IPv6 candidate, since the IPv6 address must keep its square brackets in the
  // "addr" text.
  info.Peer.Candidates = {{"iface", *c1}, {"reflex", *c2}};
  info.StunSessionSecret = "c2Hlo6tafk5tEDSzKBUeTPC=";
  std::string answered;
  Error connect = ConnectExchange(
      secret, "pc <1>", info,
      [&](std::string_view body) {
        // Copied into a string because the body is a view that need not outlive the handler call.
        answered = body;
        return Error();
      },
      Context::Background());
  ASSERT_FALSE(connect) << connect.Message();
  EXPECT_NE(answered.find("CONNECT_RESPONSE"), std::string::npos);

  ASSERT_FALSE(HandleRemove(secret, Context::Background()));
  // HandleRemove posts from a task of its own, so the fourth POST may not have arrived yet when it
  // returns. The other three exchanges have already finished, which fixes the order of the list.
  testkit::WaitUntil([] { return Posts().size() >= 4; });

  // Compared as whole strings, so key order and spacing count. The access request carries the
  // invitation's token, the other three the console secret's. "ice_config" is absent because the
  // list is empty, and REMOVE has no secret in its payload, so its token alone tells which console
  // is meant.
  const std::string posts[] = {
      R"({"token":")" + Token(kInvite) +
          R"(","payload":{"client_id":"cid-1","client_name":"pc \u003c1\u003e","secret":")" +
          kInvite + R"(","request_type":"REQUEST_ACCESS"}})",
      R"({"token":")" + Token(secret) +
          R"(","payload":{"request_type":"GET_ICE_CONFIGURATION","secret":")" + secret + R"("}})",
      R"({"token":")" + Token(secret) + R"(","payload":{"request_type":"CONNECT","secret":")" +
          secret +
          R"(","client_name":"pc \u003c1\u003e","client_info":{"wg_pub_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=",)"
          R"("peer_desc":{"candidates":[{"type":"iface","addr":"198.18.0.10:51820"},)"
          R"({"type":"reflex","addr":"[2001:db8::1]:5000"}],"is_master":false},)"
          R"("stun_session_secret":"c2Vzc2lvbi1zZWNyZXQtMTY="}}})",
      R"({"token":")" + Token(secret) + R"(","payload":{"request_type":"REMOVE"}})",
  };
  auto seen = Posts();
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].path, "/wayspan");
    EXPECT_EQ(seen[i].body, posts[i]) << "request " << i;
  }
  // Every request, the polls too, says its body is JSON.
  for (const auto& r : cloud->Requests()) {
    const json::Value* type = r.headers.Find("content-type");
    EXPECT_TRUE(type && type->Text() == "application/json") << r.method << " " << r.target;
  }
}

// Counterpart of the envelope test, where the ICE list was empty and its key left out. Here the
// key appears between "candidates" and "is_master", while an empty candidate list is still written
// as [].
TEST_F(SignallingTest, ConnectSendsTheIceListWhenItHasOne) {
  const std::string secret = kSecret + "-" + NewConsole();
  ClientInfo info;
  info.Peer.Ice = {IceServer{{"stun:s.lab.test:3478"}, "user", "pass"}};
  ASSERT_FALSE(ConnectExchange(
      secret, "pc", info, [](std::string_view) { return Error(); }, Context::Background()));
  auto seen = Posts();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].body.find(R"("candidates":[],"ice_config":[{"urls":["stun:s.lab.test:3478"],)"
                              R"("username":"user","credential":"pass"}],"is_master":false)"),
            std::string::npos)
      << seen[0].body;
}

TEST_F(SignallingTest, InvitationSecretsOfAnotherLengthSendNothing) {
  // Lengths 35, 37 and 0 around the required 36.
  for (const std::string& bad : {kInvite.substr(1), kInvite + "x", std::string()}) {
    auto grant = HandleInviteSecret(bad, "cid", "pc", Context::Background());
    ASSERT_FALSE(grant);
    EXPECT_TRUE(grant.error().Is(ErrInvalidSecret())) << bad.size();
  }
  // The length is checked before anything is posted, so the cloud must have seen no request at
  // all, not even a refused one.
  EXPECT_TRUE(cloud->Requests().empty());
}

TEST_F(SignallingTest, PollsUntilTheConsoleAnswers) {
  const std::string secret = kSecret + "-" + NewConsole(R"("pollsBeforeAnswer":2)");
  auto start = std::chrono::steady_clock::now();
  auto grant = HandleInviteSecret(kInvite, "cid", "pc", Context::Background());
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(grant) << grant.error().Message();
  EXPECT_EQ(grant->Secret, secret);
  // Two unanswered polls mean at least two pauses of 300 ms, hence 600 ms. The upper bound is
  // loose so that a slow machine does not fail the test.
  EXPECT_GE(elapsed, 600ms);
  EXPECT_LT(elapsed, 15s);
  std::string all = log->All();
  EXPECT_NE(all.find("Waiting for response for [accept invitation] /1"), std::string::npos);
  EXPECT_NE(all.find("Waiting for response for [accept invitation] /2"), std::string::npos);
  EXPECT_EQ(all.find("Waiting for response for [accept invitation] /3"), std::string::npos);
  size_t polls = 0;
  for (const auto& r : cloud->Requests()) polls += r.method == "GET";
  // Two polls without an answer plus the one that brings it. The waiting line is logged only for
  // the first two, so "/3" must not appear.
  EXPECT_EQ(polls, 3u);
}

TEST_F(SignallingTest, PollingEndsWithTheContext) {
  // At 300 ms a pause, 100,000 polls would take over eight hours, so only the context can end
  // these exchanges.
  NewConsole(R"("pollsBeforeAnswer":100000)");
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 1s);
    auto start = std::chrono::steady_clock::now();
    auto grant = HandleInviteSecret(kInvite, "cid", "pc", ctx);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Called before the assertions, because a failing ASSERT leaves the test at once and would
    // skip it.
    cancel();
    ASSERT_FALSE(grant);
    // A time-out is told as one, also when it falls between two polls.
    EXPECT_TRUE(grant.error().Is(DeadlineExceeded())) << grant.error().Message();
    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 15s);  // the console would answer after 100,000 polls
  }
  {
    auto [ctx, cancel] = WithCancel(Context::Background());
    // The first block logged the same "/1" line. Without clearing it the stopper thread would find
    // the old line and cancel before the second exchange is waiting.
    log->Clear();
    // Cancelled while it waits between two polls.
    std::thread stopper([cancel] {
      EXPECT_TRUE(testkit::WaitUntil([] {
        return log->All().find("Waiting for response for [accept invitation] /1") !=
               std::string::npos;
      }));
      cancel();
    });
    auto grant = HandleInviteSecret(kInvite, "cid", "pc", ctx);
    // Joined before any ASSERT: leaving the scope with a joinable std::thread would terminate the
    // process.
    stopper.join();
    ASSERT_FALSE(grant);
    EXPECT_TRUE(grant.error().Is(Canceled())) << grant.error().Message();
  }
}

// The error depends on the step as well as the status. A 404 or 403 to the first POST means the
// connection is not found, while the same 404 to a poll is a general ICE failure. The rules tell
// the steps apart by path: "^/wayspan$" matches the POST, "^/wayspan/." the polls.
TEST_F(SignallingTest, IceFailuresMapToTheirIds) {
  const std::string secret =
      kSecret + "-" + NewConsole(R"("ice":[{"urls":["stun:s.lab.test:3478"]}])");
  struct Case {
    const char* name;
    std::string rule;
    const Error& want;
  } cases[] = {
      {"first answer 404",
       R"({"method":"POST","path":"^/wayspan$","action":"status","status":404})",
       ErrConnectionNotFound()},
      {"first answer 403",
       R"({"method":"POST","path":"^/wayspan$","action":"status","status":403})",
       ErrConnectionNotFound()},
      {"first answer 500",
       R"({"method":"POST","path":"^/wayspan$","action":"status","status":500})",
       ErrIceConfigFailed()},
      {"poll answer 404", R"({"method":"GET","path":"^/wayspan/.","action":"status","status":404})",
       ErrIceConfigFailed()},
      {"poll answer 500", R"({"method":"GET","path":"^/wayspan/.","action":"status","status":500})",
       ErrIceConfigFailed()},
      {"first answer not JSON", R"({"method":"POST","path":"^/wayspan$","action":"malformed"})",
       ErrIceConfigFailed()},
      {"first answer huge", R"({"method":"POST","path":"^/wayspan$","action":"huge"})",
       ErrIceConfigFailed()},
      {"unknown request id",
       R"({"method":"POST","path":"^/wayspan$","action":"body","body":"{\"wayspanRequestId\":\"../metadata?token=x\"}"})",
       ErrIceConfigFailed()},
      {"connection dropped", R"({"method":"POST","path":"^/wayspan$","action":"drop","count":0})",
       ErrIceConfigFailed()},
      {"poll answer without a list",
       R"({"method":"GET","path":"^/wayspan/.","action":"body","body":"{\"response_type\":\"ICE_CONFIGURATION\"}"})",
       ErrIceConfigFailed()},
      {"poll answer not JSON", R"({"method":"GET","path":"^/wayspan/.","action":"malformed"})",
       ErrIceConfigFailed()},
      {"poll answer huge", R"({"method":"GET","path":"^/wayspan/.","action":"huge"})",
       ErrIceConfigFailed()},
  };
  for (const auto& c : cases) {
    // Drops the previous case's traffic; the request count checked below depends on it.
    cloud->Reset();
    ASSERT_TRUE(cloud->Behave(c.rule)) << c.name;
    auto ice = HandleIceConfig(secret, Context::Background());
    ASSERT_FALSE(ice) << c.name;
    EXPECT_TRUE(ice.error().Is(c.want)) << c.name << ": " << ice.error().Message();
    if (std::string(c.name) == "unknown request id") {
      // The id from outside stayed one escaped path segment.
      auto seen = cloud->Requests();
      // One POST and one poll: the exchange stops at the first poll that fails.
      ASSERT_EQ(seen.size(), 2u);
      // The slash, question mark and equals sign are escaped, the dots are not. Unescaped, the id
      // would have led the poll to the metadata path with a token of the cloud's choosing.
      EXPECT_EQ(seen[1].target, "/wayspan/..%2Fmetadata%3Ftoken%3Dx");
    }
  }
}

TEST_F(SignallingTest, IceListGetsTheTransportOfTheFixedStunServer) {
  const std::string secret =
      kSecret + "-" +
      NewConsole(
          R"("ice":[{"urls":["stun:stun.lab.test:3478","stun:stun.lab.test:34780"]},)"
          R"({"urls":["turn:turn.lab.test:3478?transport=udp"],"username":"u","credential":"c"}])");
  auto ice = HandleIceConfig(secret, Context::Background());
  ASSERT_TRUE(ice) << ice.error().Message();
  ASSERT_EQ(ice->size(), 2u);
  // The first URL equals the fixed STUN URL from SetUp and gets the suffix. The second merely
  // starts with it, port 34780 against 3478, and must stay as it is, so a prefix match would fail
  // here.
  EXPECT_EQ((*ice)[0].Urls, (std::vector<std::string>{"stun:stun.lab.test:3478?transport=udp",
                                                      "stun:stun.lab.test:34780"}));
  // A URL of another server passes through unchanged, and its existing suffix is not doubled.
  EXPECT_EQ((*ice)[1].Urls, std::vector<std::string>{"turn:turn.lab.test:3478?transport=udp"});
  EXPECT_EQ((*ice)[1].Credential, "c");
  EXPECT_EQ(log->All().find("\"c\""), std::string::npos) << "an ICE credential was logged";
}

TEST_F(SignallingTest, AccessAnswersOfAnotherKindEndWithoutSecret) {
  NewConsole();
  ASSERT_TRUE(cloud->Behave(
      R"({"method":"GET","path":"^/wayspan/.","action":"body","body":"{\"response_type\":\"ACCESS_DENIED\"}"})"));
  auto grant = HandleInviteSecret(kInvite, "cid", "pc", Context::Background());
  // An answer of another type is no error to the caller, so a successful result alone does not
  // prove that access was granted; the secret has to be looked at too.
  ASSERT_TRUE(grant) << grant.error().Message();
  EXPECT_EQ(grant->Secret, "");
  EXPECT_EQ(grant->Token, "");
  EXPECT_NE(log->All().find("[access] failed during [accept invitation]: \"ACCESS_DENIED\""),
            std::string::npos)
      << log->All();
}

TEST_F(SignallingTest, RemovalReturnsAtOnceEvenWhenTheCloudIsUnreachable) {
  auto failed = [] {
    // The warning is written by the removal's own task, so the log is polled instead of read once.
    return testkit::WaitUntil([] {
      return log->All().find("WARNING: connection remove request failed") != std::string::npos;
    });
  };
  // A cloud that holds the request for 30 s: the removal does not wait for its answer.
  ASSERT_TRUE(cloud->Behave(
      R"({"method":"POST","path":"^/wayspan$","action":"delay","delayMs":30000,"count":1})"));
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(HandleRemove(kSecret, ctx));
  // Waiting for the answer would take the full 30 s, so a limit of 10 s tells the two behaviours
  // apart with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The removal keeps using the caller's context after HandleRemove has returned, which is why
  // cancelling it here ends the request and brings the warning early.
  cancel();  // the request in flight ends unanswered
  EXPECT_TRUE(failed()) << log->All();

  // A cloud that cannot be reached: the failure is logged, not returned.
  log->Clear();
  setenv("TIVORAN_CLOUD_SERVER", "https://127.0.0.1:1", 1);
  EXPECT_FALSE(HandleRemove(kSecret, Context::Background()));
  // The log was cleared after the first removal, so this warning must come from the second one.
  EXPECT_TRUE(failed()) << log->All();
}

TEST_F(SignallingTest, MetadataOfAConsole) {
  const std::string secret = kSecret + "-" + NewConsole();
  config::ConsoleMetadataResponse meta;
  ASSERT_FALSE(HandleConsoleMetadata(Token(secret), Context::Background(), &meta));
  EXPECT_EQ(meta.Metadata.Name, "Lab Console");
  EXPECT_EQ(meta.Metadata.ConsoleType, "LCX");
  EXPECT_EQ(meta.Metadata.WanIp, "198.19.0.40");
  // The coordinate is compared as text, which avoids any rounding of 46.05.
  EXPECT_EQ(meta.Metadata.Location.Lat.text, "46.05");
  EXPECT_EQ(meta.StateData.State, "CONNECTED");
  auto seen = cloud->Requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().target, "/wayspan/metadata?token=" + Token(secret));

  struct Case {
    const char* name;
    std::string rule;
    std::string error;
  } cases[] = {
      {"not JSON", R"({"path":"^/wayspan/metadata$","action":"malformed"})",
       "the console metadata answer is not a metadata record"},
      {"404", R"({"path":"^/wayspan/metadata$","action":"status","status":404})",
       "unexpected HTTP code 404 Not Found"},
      {"huge", R"({"path":"^/wayspan/metadata$","action":"huge"})", "response body too large"},
  };
  for (const auto& c : cases) {
    cloud->Reset();
    ASSERT_TRUE(cloud->Behave(c.rule));
    // Planted before each call so that an empty name afterwards proves the failing call cleared
    // the record.
    meta.Metadata.Name = "stale";
    Error e = HandleConsoleMetadata(Token(secret), Context::Background(), &meta);
    // The whole message is compared, so the error has to arrive without any added prefix.
    EXPECT_EQ(e.Message(), c.error) << c.name;
    EXPECT_EQ(meta.Metadata.Name, "") << c.name << ": the record is emptied";
  }
}

// Needs no cloud or log, so it is a plain TEST outside the fixture. Masking reaches nested objects
// and arrays, and leaves the user name, client name and URLs readable.
TEST(SignallingMasking, SecretValuesAreLeftOut) {
  EXPECT_EQ(MaskedJson(R"({"token":"T","payload":{"secret":"S","client_name":"pc",)"
                       R"("client_info":{"stun_session_secret":"X","peer_desc":{"ice_config":)"
                       R"([{"urls":["u"],"username":"n","credential":"C"}]}}}})"),
            R"({"token":"[hidden]","payload":{"secret":"[hidden]","client_name":"pc",)"
            R"("client_info":{"stun_session_secret":"[hidden]","peer_desc":{"ice_config":)"
            R"([{"urls":["u"],"username":"n","credential":"[hidden]"}]}}}})");
  // The closing brace is missing, so the keys cannot be told apart reliably and only the length is
  // given: {"secret":"S" is 13 bytes.
  EXPECT_EQ(MaskedJson("{\"secret\":\"S\""), "(13 bytes that are not JSON)");
}

}  // namespace
}  // namespace tv::wayspan
