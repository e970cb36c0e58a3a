/*
 * Pins the query encoding byte for byte, runs the response parser over a table of whole and
 * damaged messages and over random bytes, then makes real exchanges with a FakeResolver on the
 * loopback address. The exchange tests change the resolver's mode or stop it between calls, and
 * check elapsed time as well as results, so that a prompt answer or refusal is told from an
 * expired limit.
 */
#include "daemon/pingStore/dns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>

#include "daemon/pingStore/dns_fake.h"

namespace tv::pingstore::dns {
namespace {

using namespace std::chrono_literals;

// Takes ints so that characters, byte values and expressions such as flags >> 8 fit in one list;
// each is cut to its low eight bits.
std::vector<uint8_t> B(std::initializer_list<int> v) {
  return std::vector<uint8_t>(v.begin(), v.end());
}

TEST(DnsCoder, QueryBytes) {
  auto q = Query(0xabcd, "example.com.");
  ASSERT_TRUE(q.ok());
  // 29 bytes: 12 of header, 13 of name (1 + 7 + 1 + 3 + 1) and 4 of type and class.
  EXPECT_EQ(*q, B({0xab, 0xcd, 0x01, 0x00, 0,   1, 0,   0,   0,   0, 0, 0, 7, 'e', 'x',
                   'a',  'm',  'p',  'l',  'e', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1}));
  EXPECT_EQ(*Query(0xabcd, "example.com"), *q);  // the final dot is implied
  // The last name has 244 characters, within the limit of 253, so it is its 120-character labels
  // that get it refused.
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "a..b", std::string(64, 'a') + ".com",
                                std::string(120, 'a') + "." + std::string(120, 'b') + ".cc"})
    EXPECT_FALSE(Query(1, bad).ok()) << bad;
}

TEST(DnsCoder, ParseResponseTable) {
  // Header of a response to id 0x1234 with the given flags and counts.
  auto header = [](int flags, int qd, int an) {
    // Only the low byte of each count is filled, so qd and an must stay below 256.
    return B({0x12, 0x34, flags >> 8, flags & 0xff, 0, qd, 0, an, 0, 0, 0, 0});
  };
  auto join = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const auto question = B({1, 'a', 2, 'l', 'b', 0, 0, 1, 0, 1});
  // The name is a pointer to offset 12, where the question's name starts right after the header;
  // the last four bytes are the address, matching the length of 4.
  const auto answer = B({0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 198, 19, 0, 53});
  struct Case {
    std::string name;
    std::vector<uint8_t> message;
    bool ok;
    int rcode;
    size_t answers;
    bool truncated;
  };
  // The damaged records each stop a different check: "answer cut short" has 3 bytes after the name
  // where 10 are needed, "rdata past the end" declares 40 bytes and holds 2, and "count larger
  // than the records" ends exactly where the second name should begin.
  const std::vector<Case> cases = {
      {"one answer", join({header(0x8180, 1, 1), question, answer}), true, 0, 1, false},
      {"two answers", join({header(0x8180, 1, 2), question, answer, answer}), true, 0, 2, false},
      {"no answers", join({header(0x8180, 1, 0), question}), true, 0, 0, false},
      {"SERVFAIL", join({header(0x8182, 1, 0), question}), true, 2, 0, false},
      {"TC bit, whole", join({header(0x8380, 1, 0), question}), true, 0, 0, true},
      {"answer cut short", join({header(0x8180, 1, 1), question, B({0xc0, 12, 0, 1, 0})}), false, 0,
       0, false},
      {"rdata past the end",
       join({header(0x8180, 1, 1), question, B({0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 40, 1, 2})}),
       false, 0, 0, false},
      {"count larger than the records", join({header(0x8180, 1, 2), question, answer}), false, 0, 0,
       false},
      {"question cut short", join({header(0x8180, 1, 0), B({1, 'a', 2})}), false, 0, 0, false},
      {"reserved label bits", join({header(0x8180, 1, 0), B({0x40, 0, 0, 1, 0, 1})}), false, 0, 0,
       false},
      {"a query, not a response", join({header(0x0100, 1, 0), question}), false, 0, 0, false},
      {"shorter than a header", B({0x12, 0x34, 0x81}), false, 0, 0, false},
      {"empty", {}, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseResponse(c.message);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().Message());
    if (!r.ok()) continue;
    EXPECT_EQ(r->id, 0x1234);
    EXPECT_EQ(r->rcode, c.rcode);
    EXPECT_EQ(r->answers, c.answers);
    EXPECT_EQ(r->truncated, c.truncated);
  }
}

TEST(DnsCoder, GarbageNeverCrashes) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> m(rng() % 80);
    for (auto& b : m) b = uint8_t(rng());
    // Sets the response bit; otherwise about half of the messages would be turned away at the
    // flags and never reach the record loops.
    if (m.size() > 3) m[2] |= 0x80;
    (void)ParseResponse(m);
  }
}

TEST(DnsExchange, AgainstALoopbackResolver) {
  FakeResolver fake;
  auto query = *Query(0x4242, "check.lab.test.");
  struct Case {
    FakeResolver::Mode mode;
    bool ok;
    int rcode;
    size_t answers;
    std::string error;
  };
  // kGarbage names no error text, since the random bytes decide which check fails first. kOtherId
  // flips the first byte, so 0x4242 comes back as 0xbd42.
  const std::vector<Case> cases = {
      {FakeResolver::kAnswer, true, 0, 1, ""},
      {FakeResolver::kServfail, true, 2, 0, ""},
      {FakeResolver::kEmpty, true, 0, 0, ""},
      {FakeResolver::kGarbage, false, 0, 0, ""},
      {FakeResolver::kTruncated, false, 0, 0, "dns: message truncated"},
      {FakeResolver::kOtherId, false, 0, 0, "dns: id mismatch"},
      {FakeResolver::kSilent, false, 0, 0, "i/o timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.mode));
    // Set before the query goes out, because the resolver's thread reads the mode only once the
    // datagram has arrived.
    fake.SetMode(c.mode);
    auto start = std::chrono::steady_clock::now();
    // An answer is told from a time-out by a limit no loaded machine comes near.
    const bool silent = c.mode == FakeResolver::kSilent;
    auto r = ExchangeUdp(fake.Address(), query, 0x4242, silent ? 300ms : 30s);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().Message());
    if (c.ok) {
      EXPECT_EQ(r->rcode, c.rcode);
      EXPECT_EQ(r->answers, c.answers);
    } else if (!c.error.empty()) {
      EXPECT_EQ(r.error().Message(), c.error);
    }
    if (!silent) EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

TEST(DnsExchange, RefusedPortAndBadAddresses) {
  FakeResolver fake;
  std::string closed = fake.Address();
  fake.Stop();  // nothing listens there now: the port-unreachable ends the exchange at once
  auto query = *Query(1, "a.b.");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ExchangeUdp(closed, query, 1, 30s).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // "[::1:53" splits into "[::1" and 53; with no closing bracket the host keeps its "[" and is no
  // valid address.
  for (std::string bad : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:70000",
                          "name.example:53", ":53", "[::1:53"})
    EXPECT_FALSE(ExchangeUdp(bad, query, 1, 100ms).ok()) << bad;
  EXPECT_FALSE(DialTcp(closed, 1s).ok());
}

}  // namespace
}  // namespace tv::pingstore::dns
