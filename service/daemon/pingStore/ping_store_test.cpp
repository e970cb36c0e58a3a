/*
 * Checks the ping store from its small helpers up to the combined measurement and the DNS check.
 * The combined ping runs on probes made of lambdas and the DNS check on fake resolvers, so
 * answers, delays and failures are set by the test. The loopback test sends real echo requests and
 * is skipped where raw sockets cannot be opened. Many expectations read the log, so the fixture
 * installs a capturing logger for the length of a test, and the tables that check log lines clear
 * it before each case, so that one case's lines cannot satisfy the next.
 */
#include "daemon/pingStore/ping_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "daemon/logger/capture.h"
#include "daemon/pingStore/dns_fake.h"
#include "icmp/socket.h"

namespace tv::pingstore {
namespace {

using namespace std::chrono_literals;
using dns::FakeResolver;

// The active logger is shared by the whole process, so the one found at SetUp is kept and put back
// at TearDown; otherwise later tests would go on logging into this fixture's capture.
class PingStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = logger::Active();
    logger::SetActive(log_);
  }
  void TearDown() override { logger::SetActive(previous_); }
  // A plain substring search over everything captured since the last Clear, so callers can leave
  // out the parts of a line that vary, such as elapsed times.
  bool Logged(const std::string& text) { return log_->All().find(text) != std::string::npos; }

  std::shared_ptr<logger::CaptureLogger> log_ = std::make_shared<logger::CaptureLogger>();
  std::shared_ptr<logger::Logger> previous_;
};

// Loss is the share of requests without a reply: two replies to three requests lose 100/3 percent.
// Ping is the mean of the replies received, so {10, 20} gives 15 and the missing third does not
// pull it down. A count of 0 is reported as full loss rather than dividing by zero.
TEST_F(PingStoreTest, SummarizeTable) {
  struct Case {
    int count;
    std::vector<int64_t> rtts;
    double loss;
    int64_t ping;
  };
  const std::vector<Case> cases = {
      {3, {10, 20, 30}, 0, 20}, {3, {10, 20}, 100.0 / 3, 15},
      {3, {0}, 200.0 / 3, 1},                               // a 0 ms reply counts 1 ms
      {3, {}, 100, 0},          {3, {1, 2}, 100.0 / 3, 1},  // the fraction dropped
      {0, {}, 100, 0},
  };
  for (const auto& c : cases) {
    auto r = Summarize(c.count, c.rtts);
    EXPECT_DOUBLE_EQ(r.Loss, c.loss);
    EXPECT_EQ(r.Ping, c.ping);
  }
  // Fixes the JSON key order and the number format: the loss goes out with all its digits, not
  // rounded.
  EXPECT_EQ(json::Encode(Summarize(3, {0})), R"({"loss":66.66666666666666,"ping":1})");
}

TEST_F(PingStoreTest, SequenceNumbersWrapAfter65535) {
  uint16_t first = NextSequence();
  uint16_t last = 0;
  // The loop makes 65536 further calls, one full cycle of a 16-bit number, so the result must
  // equal the first whatever value the shared counter had when the test began.
  for (int i = 0; i < 65536; ++i) last = NextSequence();
  EXPECT_EQ(last, first);  // 65536 requests later the 16-bit field is back where it was
  EXPECT_EQ(PingId(), uint16_t(getpid() & 0xffff));
}

TEST_F(PingStoreTest, PingsOnLoopback) {
  // Opening a raw socket needs privileges that a build machine may not give, so a refusal skips
  // the test instead of failing it.
  if (!icmp::Socket::Open(icmp::Family::kV4).ok()) GTEST_SKIP() << "no raw sockets";
  auto rtt = SendPing(boost::asio::ip::make_address("127.0.0.1"));
  ASSERT_TRUE(rtt.has_value());
  EXPECT_GE(*rtt, 0);
  auto r = performMultiplePings("127.0.0.1", 3);
  EXPECT_EQ(r.Loss, 0);
  // SendPing may report 0 ms on loopback, but the summary counts such a reply as 1 ms, so a mean
  // of 0 would mean that nothing had answered.
  EXPECT_GE(r.Ping, 1);
}

TEST_F(PingStoreTest, UnresolvableAddressIsFullLossWithAWarning) {
  // Names the resolver refuses before asking anyone (nothing leaves the machine).
  for (std::string name : {std::string(), std::string(300, 'a')}) {
    auto r = performMultiplePings(name, 3);
    EXPECT_EQ(r, (PingResponse{100, 0}));
  }
  EXPECT_TRUE(Logged("WARNING: Failed to resolve address "));
  // The 300-character name is cut in the log and followed by its full length, which keeps an
  // oversized name from flooding the line.
  EXPECT_TRUE(Logged("...(300 bytes): lookup "));
}

TEST_F(PingStoreTest, LogTextEscapesAndCuts) {
  // A line break becomes \x0a and the escape character \x1b, so logged text can neither start a
  // new line nor steer a terminal. The backslash is doubled, which keeps a literal \x0a in the
  // input distinct from an escaped line break.
  EXPECT_EQ(LogText("a\nb\x1b[31m\\"), "a\\x0ab\\x1b[31m\\\\");
  EXPECT_EQ(LogText(std::string(300, 'x')), std::string(256, 'x') + "...(300 bytes)");
}

// Probes that all succeed, with a different figure for each target: the internet address gives 0
// loss and 21 ms, any other address a third lost and 2 ms. A swap of the two results would
// therefore show in the JSON. Tests replace single members to bring about a failure.
CombinedProbes FakeProbes() {
  CombinedProbes p;
  p.internetTarget = "203.0.113.9";
  p.connectedInterface = [] {
    util::Interface i;
    i.DefaultGwMaybe = "198.18.1.1";
    return i;
  };
  p.defaultGw = [] { return std::optional<std::string>("198.18.0.1"); };
  p.dnsLatencyMillis = [](const Context&) { return std::pair<int64_t, Error>(12, {}); };
  p.multiplePings = [](const std::string& address, int count, const Context&) {
    EXPECT_EQ(count, 3);
    return address == "203.0.113.9" ? PingResponse{0, 21} : PingResponse{100.0 / 3, 2};
  };
  return p;
}

// The gateway is the Wi-Fi interface's own gateway, else the default gateway, else the interface's
// first address. Each row empties one more source, so the next in line has to be chosen.
TEST_F(PingStoreTest, CombinedPingTakesTheGatewayInItsOrder) {
  struct Case {
    std::string name;
    std::string wifiGw;
    std::optional<std::string> defaultGw;
    std::vector<std::string> addresses;
    std::string pinged;  // "" = no gateway
  };
  const std::vector<Case> cases = {
      {"Wi-Fi gateway", "198.18.1.1", "198.18.0.1", {"198.18.1.10"}, "198.18.1.1"},
      {"default gateway", "", "198.18.0.1", {"198.18.1.10"}, "198.18.0.1"},
      {"interface address", "", std::nullopt, {"198.18.1.10", "198.18.1.11"}, "198.18.1.10"},
      {"none", "", std::nullopt, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->Clear();
    auto p = FakeProbes();
    p.connectedInterface = [c] {
      util::Interface i;
      i.DefaultGwMaybe = c.wifiGw;
      i.Address = c.addresses;
      return i;
    };
    p.defaultGw = [c] { return c.defaultGw; };
    // The recorder and its mutex are held by shared pointers, so copies of the lambda write to the
    // same list. The lock lets the internet and gateway probes run at the same time.
    auto pinged = std::make_shared<std::vector<std::string>>();
    auto mu = std::make_shared<std::mutex>();
    p.multiplePings = [pinged, mu](const std::string& a, int, const Context&) {
      std::lock_guard l(*mu);
      pinged->push_back(a);
      return PingResponse{0, 4};
    };
    auto r = GetCombinedPing(Context::Background(), p);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(Logged("INFO: gatewayIP " + c.pinged + "\n"));
    std::lock_guard l(*mu);
    if (c.pinged.empty()) {
      // Without a gateway just the internet target is pinged, and the gateway's figures stay at 0
      // loss and 0 ms instead of counting as a lost connection.
      EXPECT_EQ(*pinged, std::vector<std::string>{"203.0.113.9"});
      EXPECT_EQ(
          json::Encode(*r),
          R"({"internet":{"loss":0,"ping":4},"gateway":{"loss":0,"ping":0},"dnsLatency":12})");
      EXPECT_TRUE(Logged("INFO: gatewayIP is empty"));
    } else {
      EXPECT_EQ(pinged->size(), 2u);
      // Looks for the gateway anywhere in the list, because the order in which the two probes run
      // is not part of the contract.
      EXPECT_NE(std::find(pinged->begin(), pinged->end(), c.pinged), pinged->end());
    }
  }
}

TEST_F(PingStoreTest, CombinedPingFiguresAndFailures) {
  auto r = GetCombinedPing(Context::Background(), FakeProbes());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(
      json::Encode(*r),
      R"({"internet":{"loss":0,"ping":21},"gateway":{"loss":33.333333333333336,"ping":2},"dnsLatency":12})");

  // A failed DNS measurement is 0 with a warning; the rest stands.
  auto p = FakeProbes();
  p.dnsLatencyMillis = [](const Context&) {
    return std::pair<int64_t, Error>(0, NewError("lookup failed"));
  };
  r = GetCombinedPing(Context::Background(), p);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->DnsLatency, 0);
  EXPECT_TRUE(Logged("WARNING: Failed to get DNS latency: lookup failed"));

  // A probe that outlasts the caller's limit: the context's error, at the limit.
  p = FakeProbes();
  p.multiplePings = [](const std::string&, int, const Context& ctx) {
    // Blocks until the context ends, which stands for a ping that would never finish by itself.
    // The probe has to wait on the context it is handed, or the call could not end at the caller's
    // limit.
    ctx.Done().Recv();
    return PingResponse{100, 0};
  };
  auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
  auto start = std::chrono::steady_clock::now();
  r = GetCombinedPing(ctx, p);
  cancel();
  EXPECT_TRUE(r.error().Is(DeadlineExceeded()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // the caller's limit, not the 5 s
}

// Options aimed at the fakes, in the order given. The 300 ms limits keep a silent resolver cheap
// and also fix the elapsed time that one of the cases looks for in the log.
DnsCheckOptions Resolvers(const std::vector<FakeResolver*>& fakes, std::string tcp) {
  DnsCheckOptions o;
  for (auto* f : fakes) o.resolvers.push_back(f->Address());
  o.domain = "check.lab.test.";
  o.tcpTarget = std::move(tcp);
  o.exchangeLimit = 300ms;
  o.tcpLimit = 300ms;
  return o;
}

TEST_F(PingStoreTest, DnsPingGoesThroughTheResolversInOrder) {
  // The fakes are created before the table because the expected log lines contain their addresses;
  // the cases then change their modes, not their addresses.
  FakeResolver a, b, c;
  struct Case {
    std::string name;
    FakeResolver::Mode a, b, c;
    bool want;
    std::string logged;
  };
  // A failure, an empty answer, garbage or silence moves the check on to the next resolver, and
  // one proper answer is enough for success. The expected texts stop or start where the elapsed
  // time varies: "after 0.3" fits a silent resolver given up at 300 ms, and "s: dns: message
  // truncated" starts at the unit after the seconds.
  const std::vector<Case> cases = {
      {"first answers", FakeResolver::kAnswer, FakeResolver::kSilent, FakeResolver::kSilent, true,
       "DEBUG: Internet connectivity confirmed: check.lab.test. via " + a.Address()},
      {"only the third answers", FakeResolver::kServfail, FakeResolver::kEmpty,
       FakeResolver::kAnswer, true,
       "DEBUG: Internet connectivity confirmed: check.lab.test. via " + c.Address()},
      {"third after a silent one", FakeResolver::kSilent, FakeResolver::kGarbage,
       FakeResolver::kAnswer, true, "DEBUG: DNS check failed with " + a.Address() + " after 0.3"},
      {"none answers", FakeResolver::kServfail, FakeResolver::kEmpty, FakeResolver::kTruncated,
       false, "DEBUG: DNS check failed with " + b.Address() + ": no answers received"},
      {"servfail logged", FakeResolver::kServfail, FakeResolver::kServfail, FakeResolver::kServfail,
       false, "DEBUG: DNS check failed with " + a.Address() + ": response code 2"},
      {"truncated logged", FakeResolver::kTruncated, FakeResolver::kServfail,
       FakeResolver::kServfail, false, "s: dns: message truncated"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    log_->Clear();
    a.SetMode(cs.a);
    b.SetMode(cs.b);
    c.SetMode(cs.c);
    EXPECT_EQ(DnsPing(Context::Background(), Resolvers({&a, &b, &c}, a.Address())), cs.want);
    EXPECT_TRUE(Logged(cs.logged)) << log_->All();
    // The summary line must appear exactly when the result is false; a success after earlier
    // failures must not log it.
    EXPECT_EQ(Logged("DnsPing: all DNS queries failed"), !cs.want);
  }
}

TEST_F(PingStoreTest, DnsPingTellsTheTcpCasesApart) {
  // The same fake serves as the TCP target: it accepts connections while its DNS answers fail,
  // which is the case of broken DNS on a working network.
  FakeResolver a(FakeResolver::kServfail);
  EXPECT_FALSE(DnsPing(Context::Background(), Resolvers({&a}, a.Address())));
  EXPECT_TRUE(Logged("WARNING: DnsPing: all DNS queries failed but TCP " + a.Address() +
                     " reachable — transient/blocked DNS, connectivity is up"))
      << log_->All();
  FakeResolver gone;
  // The address is read while the fake still runs. Once stopped, nothing listens on that port, so
  // the dial is refused at once instead of waiting for its limit.
  std::string closed = gone.Address();
  gone.Stop();
  log_->Clear();
  EXPECT_FALSE(DnsPing(Context::Background(), Resolvers({&a}, closed)));
  EXPECT_TRUE(Logged("WARNING: DnsPing: all DNS queries failed AND TCP " + closed +
                     " unreachable (dial tcp: Connection refused) — likely real connectivity loss"))
      << log_->All();
}

TEST_F(PingStoreTest, DnsPingEndsWithItsContext) {
  FakeResolver silent(FakeResolver::kSilent);
  auto o = Resolvers({&silent}, silent.Address());
  // Raised far above the context's 100 ms, so that an early return can only come from the context.
  o.exchangeLimit = 10s;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(DnsPing(ctx, o));
  cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);  // not the exchange's 10 s
  EXPECT_TRUE(Logged("DEBUG: DNS check cancelled for " + silent.Address()));
  // A cancelled check has not learned anything about the network, so it must not log the verdict
  // that all queries failed.
  EXPECT_FALSE(Logged("DnsPing: all DNS queries failed"));
}

TEST_F(PingStoreTest, DnsCheckSettingsDefaults) {
  // The settings come from the environment, so values set on the machine running the tests would
  // hide the defaults.
  unsetenv("TIVORAN_DNS_CHECK_RESOLVERS");
  unsetenv("TIVORAN_DNS_CHECK_DOMAIN");
  unsetenv("TIVORAN_DNS_CHECK_TCP_TARGET");
  auto o = DnsCheckSettings();
  EXPECT_EQ(o.resolvers, (std::vector<std::string>{"8.8.8.8:53", "8.8.4.4:53", "1.1.1.1:53"}));
  EXPECT_EQ(o.domain, "example.com.");
  EXPECT_EQ(o.tcpTarget, "8.8.8.8:53");
  EXPECT_EQ(o.exchangeLimit, 10s);
  // The empty entry between the two commas is dropped, not kept as a resolver without an address.
  // The domain set next lacks its final dot, and the settings add it.
  setenv("TIVORAN_DNS_CHECK_RESOLVERS", "198.19.0.53:53,,198.19.0.55:53", 1);
  setenv("TIVORAN_DNS_CHECK_DOMAIN", "check.lab.test", 1);
  o = DnsCheckSettings();
  EXPECT_EQ(o.resolvers, (std::vector<std::string>{"198.19.0.53:53", "198.19.0.55:53"}));
  EXPECT_EQ(o.domain, "check.lab.test.");
  // The environment belongs to the process, so values left behind would reach tests that run
  // later.
  unsetenv("TIVORAN_DNS_CHECK_RESOLVERS");
  unsetenv("TIVORAN_DNS_CHECK_DOMAIN");
}

TEST_F(PingStoreTest, TargetsAreReplacedWhole) {
  // The generation is compared with its value at the start, since the counter is shared by the
  // process. Both calls raise it by one, including the one that empties the list.
  uint64_t g = TargetsGeneration();
  SetTargets({{"1", "one", "", "198.18.0.1"}, {"2", "two", "", "lab.test"}});
  EXPECT_EQ(Targets().size(), 2u);
  SetTargets({});
  EXPECT_TRUE(Targets().empty());
  EXPECT_EQ(TargetsGeneration(), g + 2);
}

}  // namespace
}  // namespace tv::pingstore
