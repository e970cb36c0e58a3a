/*
 * Tests the wire functions on hand-made bytes and SendEcho on a real loopback. The wire tests
 * build messages with the helpers at the top and need no rights. The echo tests run their body as
 * a lambda inside testing::InPrivateLoopback and skip when that or a raw socket is not to be had.
 * The last test lets a second thread inject forged messages while the probe waits, to show which
 * of them end the wait.
 */
#include "icmp/icmp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "icmp/testing.h"

namespace tv::icmp {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}

// An IPv4 header of 20 bytes carrying `protocol`.
std::string IPv4Header(uint8_t protocol) {
  // Version and length, TTL and protocol are set; the code under test reads just the first and the
  // last of these, so the total length and the addresses can stay zero.
  std::string h(20, '\0');
  h[0] = char(0x45);
  h[8] = 64;
  h[9] = char(protocol);
  return h;
}

// An ICMPv4 error of `type` quoting an IPv4 packet of `protocol` that starts with `inner`.
std::string ErrorQuoting(uint8_t type, uint8_t protocol, const std::string& inner) {
  // The error's own 8 bytes come first, with code 1 and a zero checksum; the sum covers the quoted
  // packet too, so it is filled in after everything is joined.
  std::string m = Bytes({type, 1, 0, 0, 0, 0, 0, 0}) + IPv4Header(protocol) + inner;
  uint16_t sum = wire::Checksum(m);
  m[2] = char(sum >> 8);
  m[3] = char(sum);
  return m;
}

std::string EchoRequest(uint16_t id, uint16_t seq) {
  return wire::EncodeEcho(false, wire::kEchoRequest4, id, seq, "");
}

TEST(IcmpWire, EncodeEchoCarriesAValidChecksumAndParsesBack) {
  // 0xBEEF has bytes above 0x7F, so a sign-extended read in Get16 would show up here.
  std::string m = wire::EncodeEcho(false, wire::kEchoRequest4, 0xBEEF, 0x0102, "payload");
  EXPECT_EQ(wire::Checksum(m), 0);  // a correct checksum sums to zero
  auto p = wire::Parse(false, m);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type, wire::kEchoRequest4);
  EXPECT_EQ(p->id, 0xBEEF);
  EXPECT_EQ(p->seq, 0x0102);
  EXPECT_EQ(p->data, "payload");
  // The ICMPv6 checksum covers the pseudo header: the kernel fills it in.
  std::string m6 = wire::EncodeEcho(true, wire::kEchoRequest6, 1, 2, "x");
  EXPECT_EQ(m6.substr(2, 2), std::string(2, '\0'));
}

TEST(IcmpWire, ParseCases) {
  struct Case {
    const char* name;
    bool v6;
    std::string bytes;
    bool parses;
    // The id and seq that Parse must recover; empty when the message is no error or quotes no
    // usable echo request.
    std::optional<std::pair<uint16_t, uint16_t>> quoted;
  };
  const std::string echo6 = wire::EncodeEcho(true, wire::kEchoRequest6, 7, 9, "");
  std::string ip6(40, '\0');
  ip6[0] = char(0x60);
  ip6[6] = char(IPPROTO_ICMPV6);
  // The lengths sit at the edges: 7 bytes fail because an echo needs 8, while type 42 gets by with
  // 4. The cut quote keeps 6 of 8 inner bytes, and 0x4F claims a 60-byte header in a 20-byte
  // quote; both errors still parse, but without quoted. In the v6 UDP row a genuine echo request
  // follows the 6 + 1 + 33 = 40 header bytes, so nothing but the next-header byte rejects it.
  const Case cases[] = {
      {"three bytes", false, Bytes({0, 0, 0}), false, {}},
      {"echo reply without its body", false, Bytes({0, 0, 0, 0, 1, 2, 3}), false, {}},
      {"unknown type with four bytes", false, Bytes({42, 0, 0, 0}), true, {}},
      {"unreachable quoting an echo", false, ErrorQuoting(3, IPPROTO_ICMP, EchoRequest(7, 9)), true,
       std::make_pair(uint16_t(7), uint16_t(9))},
      {"time exceeded quoting an echo", false, ErrorQuoting(11, IPPROTO_ICMP, EchoRequest(1, 2)),
       true, std::make_pair(uint16_t(1), uint16_t(2))},
      {"port unreachable quoting UDP",
       false,
       ErrorQuoting(3, IPPROTO_UDP, Bytes({0x27, 0x11, 0x27, 0x11, 0, 12, 0, 0})),
       true,
       {}},
      {"unreachable quoting an echo reply",
       false,
       ErrorQuoting(3, IPPROTO_ICMP, wire::EncodeEcho(false, 0, 7, 9, "")),
       true,
       {}},
      {"unreachable with the quote cut short",
       false,
       ErrorQuoting(3, IPPROTO_ICMP, EchoRequest(7, 9)).substr(0, 8 + 20 + 6),
       true,
       {}},
      {"unreachable with a bad inner header length",
       false,
       Bytes({3, 1, 0, 0, 0, 0, 0, 0, 0x4F, 0, 0, 0}) + std::string(16, '\0'),
       true,
       {}},
      {"v6 unreachable quoting an echo", true, Bytes({1, 3, 0, 0, 0, 0, 0, 0}) + ip6 + echo6, true,
       std::make_pair(uint16_t(7), uint16_t(9))},
      {"v6 unreachable quoting UDP",
       true,
       Bytes({1, 4, 0, 0, 0, 0, 0, 0}) + std::string(6, '\0') + char(IPPROTO_UDP) +
           std::string(33, '\0') + echo6,
       true,
       {}},
      {"v6 echo reply", true, wire::EncodeEcho(true, wire::kEchoReply6, 3, 4, "ab"), true, {}},
  };
  for (const Case& c : cases) {
    auto m = wire::Parse(c.v6, c.bytes);
    EXPECT_EQ(m.has_value(), c.parses) << c.name;
    if (m) {
      EXPECT_EQ(m->quoted, c.quoted) << c.name;
    }
  }
}

TEST(IcmpWire, StripIPv4Header) {
  // 20 + 4 = 24 bytes: once the header claims 24, the text icmp counts as options and just what is
  // appended is left.
  std::string packet = IPv4Header(1) + "icmp";
  EXPECT_EQ(wire::StripIPv4Header(packet), std::optional<std::string_view>("icmp"));
  packet[0] = char(0x46);  // 24-byte header: options
  EXPECT_EQ(wire::StripIPv4Header(packet + "opts"), std::optional<std::string_view>("opts"));
  EXPECT_FALSE(wire::StripIPv4Header(packet.substr(0, 19)));
  packet[0] = char(0x4F);  // 60 bytes claimed, 24 present
  EXPECT_FALSE(wire::StripIPv4Header(packet));
  packet[0] = char(0x65);  // not version 4
  EXPECT_FALSE(wire::StripIPv4Header(packet));
}

TEST(IcmpSequence, CountsUpAndWrapsAfter65535) {
  // The counter belongs to the process, so the test works relative to first. After the second call
  // it stands at first + 1, the loop takes it to first + 65536, and the last call returns first +
  // 65537, which has the low 16 bits of first + 1.
  uint16_t first = NextSequence();
  EXPECT_EQ(NextSequence(), uint16_t(first + 1));
  for (int i = 0; i < 65535; ++i) NextSequence();
  EXPECT_EQ(NextSequence(), uint16_t(first + 1));  // 65536 later: the same 16 bits
}

TEST(IcmpEcho, LoopbackAnswersOnBothFamilies) {
  bool ran = testing::InPrivateLoopback([] {
    for (const char* target : {"127.0.0.1", "::1", "::ffff:127.0.0.1"}) {
      Echo e{make_address(target), EchoIdentifier(), NextSequence(), "12345678"};
      EchoResult r = SendEcho(e, 2s);
      // GTEST_SKIP returns from the lambda, not from the test, so the code after InPrivateLoopback
      // still runs.
      if (r.status == EchoStatus::kNoSocket) GTEST_SKIP() << "no raw sockets here";
      ASSERT_EQ(r.status, EchoStatus::kReply) << target;
      EXPECT_EQ(r.data, "12345678") << target;
      EXPECT_LT(r.received - r.sent, 1s) << target;
      // The mapped address is probed over IPv4, so its reply comes from the plain IPv4 address.
      std::string want = std::string(target) == "::1" ? "::1" : "127.0.0.1";
      EXPECT_EQ(r.from.to_string(), want);
    }
  });
  if (!ran) GTEST_SKIP() << "cannot make a network namespace";
}

TEST(IcmpEcho, SilentTargetEndsAtTheLimit) {
  bool ran = testing::InPrivateLoopback(
      [] {
        Echo e{make_address("127.0.0.1"), EchoIdentifier(), NextSequence(), ""};
        auto start = std::chrono::steady_clock::now();
        EchoResult r = SendEcho(e, 300ms);
        auto took = std::chrono::steady_clock::now() - start;
        if (r.status == EchoStatus::kNoSocket) GTEST_SKIP() << "no raw sockets here";
        EXPECT_EQ(r.status, EchoStatus::kTimeout);
        // The lower bound shows that the probe waits out its limit; the upper one leaves 200 ms
        // for scheduling.
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 500ms);
      },
      /*ignore_echo=*/true);
  if (!ran) GTEST_SKIP() << "cannot make a network namespace";
}

// Sends crafted ICMPv4 messages to 127.0.0.1 (every raw socket of the namespace sees them).
class Injector {
 public:
  // Without the right to raw sockets fd_ is -1 and the sends fail quietly; the test then skips on
  // the probe's own kNoSocket.
  Injector() : fd_(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) {}
  ~Injector() {
    if (fd_ >= 0) ::close(fd_);
  }
  void Send(const std::string& m) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_;
};

// Other probers' replies, errors about other packets and malformed messages are skipped; the
// probe ends on its own reply, or on an error that quotes its own request.
TEST(IcmpEcho, SkipsEverythingButItsOwnReplyOrError) {
  struct Case {
    const char* name;
    bool decisive_is_error;
  };
  for (Case c : {Case{"reply", false}, Case{"unreachable", true}}) {
    bool ran = testing::InPrivateLoopback(
        [&] {
          const uint16_t id = EchoIdentifier(), seq = 4242;
          std::atomic<bool> done{false};
          std::thread noise([&] {
            Injector inj;
            const std::string others[] = {
                wire::EncodeEcho(false, wire::kEchoReply4, id, seq + 1, "other seq"),
                wire::EncodeEcho(false, wire::kEchoReply4, uint16_t(id + 1), seq, "other id"),
                ErrorQuoting(3, IPPROTO_UDP, Bytes({0x27, 0x11, 0x27, 0x11, 0, 12, 0, 0})),
                ErrorQuoting(3, IPPROTO_ICMP, EchoRequest(id, seq + 5)),
                Bytes({0, 0, 0, 0, 1}),  // cut short: the kernel's filter drops it
            };
            // The thread may run before the probe has opened its socket, and what is sent by then
            // is lost to it. Repeating the set up to ten times, 20 ms apart, gives the probe time
            // to see a full one; done stops the rounds once the probe has returned.
            for (int round = 0; round < 10 && !done; ++round) {
              for (const auto& m : others) inj.Send(m);
              std::this_thread::sleep_for(20ms);
            }
            // Comes after the noise, so a probe that accepted a wrong message would have ended
            // already, with a result the checks below reject.
            inj.Send(c.decisive_is_error
                         ? ErrorQuoting(3, IPPROTO_ICMP, EchoRequest(id, seq))
                         : wire::EncodeEcho(false, wire::kEchoReply4, id, seq, "mine"));
          });
          EchoResult r = SendEcho(Echo{make_address("127.0.0.1"), id, seq, "mine"}, 3s);
          done = true;
          // Must happen before GTEST_SKIP can leave the lambda: destroying a thread that is still
          // joinable terminates the process, and the thread uses these locals by reference.
          noise.join();
          if (r.status == EchoStatus::kNoSocket) GTEST_SKIP() << "no raw sockets here";
          EXPECT_EQ(r.status, c.decisive_is_error ? EchoStatus::kUnreachable : EchoStatus::kReply)
              << c.name;
          // Four of the five messages in others get past the kernel's filter, so one full round is
          // enough.
          EXPECT_GE(r.skipped, 4) << c.name;
          if (!c.decisive_is_error) {
            EXPECT_EQ(r.data, "mine");
          }
        },
        /*ignore_echo=*/true);
    if (!ran) GTEST_SKIP() << "cannot make a network namespace";
  }
}

}  // namespace
}  // namespace tv::icmp
