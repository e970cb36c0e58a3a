/*
 * Tests the ICMP echo exchange against real raw sockets on loopback. The first test lets the
 * kernel answer; the others run in a private network namespace, where a forked sender delivers
 * hand-built messages while Echo is already waiting. Because those bodies run in a child process,
 * they report through a returned string, which the parent compares with the empty text. A test
 * skips itself when raw sockets cannot be opened.
 */
#include "icmp/socket.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "icmp/testing.h"

namespace tv::icmp {
namespace {

using icmp::testing::InPrivateNetwork;

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

bool CanOpenRaw() {
  return Socket::Open(Family::kV4).ok();
}

// Sends the messages to 127.0.0.1 from a process of its own, `after` from now.
void SendLater(std::vector<std::vector<uint8_t>> messages, std::chrono::milliseconds after) {
  if (fork() != 0) return;
  std::this_thread::sleep_for(after);
  auto s = Socket::Open(Family::kV4);
  if (s)
    for (const auto& m : messages) (void)(*s)->SendTo(make_address("127.0.0.1"), m);
  // _exit skips the exit handlers and buffered output that the child copied from the test process.
  _exit(0);
}

// Turns an echo request into a reply by changing its type byte. The old checksum covered the
// request type, so it is zeroed first, as the sum must be taken over a zero field, and then stored
// high byte first: 0x1234 becomes 0x12, 0x34.
std::vector<uint8_t> Reply(uint16_t id, uint16_t seq, std::string data) {
  auto m = EchoRequest(Family::kV4, id, seq, std::vector<uint8_t>(data.begin(), data.end()));
  m[0] = kEchoReplyV4;
  m[2] = m[3] = 0;
  uint16_t sum = Checksum(m);
  m[2] = uint8_t(sum >> 8);
  m[3] = uint8_t(sum);
  return m;
}

TEST(IcmpSocket, EchoOnLoopback) {
  if (!CanOpenRaw()) GTEST_SKIP() << "no right to open raw sockets";
  const auto start = std::chrono::steady_clock::now();
  auto r = Echo(make_address("127.0.0.1"), 0x4d4d, 7);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->from, make_address("127.0.0.1"));
  EXPECT_EQ(r->message.seq, 7);
  // The round trip lies within the call, however long a loaded machine makes it.
  EXPECT_GE(r->rtt.count(), 0);
  EXPECT_LE(r->rtt, waited);
  // The IPv4-mapped form goes over IPv4.
  auto mapped = Echo(make_address("::ffff:127.0.0.1"), 0x4d4d, 8);
  EXPECT_TRUE(mapped.ok());
  auto v6 = Echo(make_address("::1"), 0x4d4d, 9);
  // A host without IPv6 loopback fails at the send, which ends in a skip; any other IPv6 error
  // still fails the test below.
  if (!v6.ok() && v6.error().Message().find("sendto") != std::string::npos)
    GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_TRUE(v6.ok()) << v6.error().Message();
  EXPECT_EQ(v6->from, make_address("::1"));
}

// Sends the real reply last, so that taking an earlier message shows up as the wrong data. The
// decoys differ in one respect each: identifier, sequence number, type, or being only two bytes
// long. Running with and without the kernel filter shows that the exchange skips them by itself
// too.
TEST(IcmpSocket, ForeignMessagesAreSkippedNotTaken) {
  if (!CanOpenRaw()) GTEST_SKIP() << "no right to open raw sockets";
  for (bool kernel_filter : {false, true}) {
    SCOPED_TRACE(kernel_filter ? "kernel filter" : "no kernel filter");
    std::string failure = InPrivateNetwork([&]() -> std::string {
      const uint16_t id = 0x1111, seq = 42;
      auto unreachable = Reply(0, 0, std::string(28, 'u'));
      unreachable[0] = kDestinationUnreachableV4;
      unreachable[1] = 3;
      SendLater(
          {Reply(0x2222, seq, "other process"), Reply(id, seq + 1, "other request"), unreachable,
           EchoRequest(Family::kV4, id, seq), std::vector<uint8_t>{0, 0}, Reply(id, seq, "ours")},
          50ms);
      EchoOptions o;
      o.timeout = 3s;
      o.socket.echoRepliesOnly = kernel_filter;
      auto r = Echo(make_address("127.0.0.1"), id, seq, o);
      if (!r) return "echo failed: " + r.error().Message();
      if (std::string(r->message.data.begin(), r->message.data.end()) != "ours")
        return "took a message that was not its reply";
      // The sender's 50 ms start running at the fork, slightly before Echo notes its send time, so
      // the measured time can fall a little short of 50; 40 leaves room for that.
      if (r->rtt < 40ms) return "answered before the reply was sent";
      return "";
    });
    EXPECT_EQ(failure, "");
  }
}

// Both passes send the same reply. The pass that accepts any sender proves that the message
// arrives well within 400 ms, so the time-out in the other pass comes from the address check and
// not from a lost message.
TEST(IcmpSocket, FromTargetSkipsAnotherHostsReplyWithTheSameNumbers) {
  if (!CanOpenRaw()) GTEST_SKIP() << "no right to open raw sockets";
  for (bool from_target : {true, false}) {
    SCOPED_TRACE(from_target ? "from the target only" : "from anywhere");
    std::string failure = InPrivateNetwork([&]() -> std::string {
      const uint16_t id = 0x3333, seq = 7;
      // The reply comes from 127.0.0.1; the request went to 127.0.0.2, which stays silent.
      SendLater({Reply(id, seq, "not from the target")}, 50ms);
      EchoOptions o;
      o.timeout = 400ms;
      o.fromTarget = from_target;
      auto r = Echo(make_address("127.0.0.2"), id, seq, o);
      if (from_target && r) return "took a reply from another address";
      if (from_target && !r.error().Is(ErrTimeout())) return "failed: " + r.error().Message();
      if (!from_target && !r) return "missed the reply: " + r.error().Message();
      return "";
    });
    EXPECT_EQ(failure, "");
  }
}

// Each reply matches in one number only: the first has the right sequence number, the second the
// right identifier. Neither may end the wait or shorten it, hence the lower bound on the time
// taken.
TEST(IcmpSocket, OnlyForeignMessagesMeansTimeOutAtTheDeadline) {
  if (!CanOpenRaw()) GTEST_SKIP() << "no right to open raw sockets";
  std::string failure = InPrivateNetwork([]() -> std::string {
    SendLater({Reply(0x2222, 1, "x"), Reply(0x1111, 2, "y")}, 20ms);
    auto start = std::chrono::steady_clock::now();
    EchoOptions o;
    o.timeout = 300ms;
    o.socket.echoRepliesOnly = false;
    auto r = Echo(make_address("127.0.0.1"), 0x1111, 1, o);
    auto took = std::chrono::steady_clock::now() - start;
    if (r.ok()) return "took a foreign message";
    if (!r.error().Is(ErrTimeout())) return "ended with " + r.error().Message();
    if (took < 300ms) return "ended before the deadline";
    return "";
  });
  EXPECT_EQ(failure, "");
}

// The request carries sequence number 5. The reply that repeats 5 has a foreign identifier and
// must be skipped, while 99 under the right identifier is taken.
TEST(IcmpSocket, AnySequenceTakesEveryReplyOfTheIdentifier) {
  if (!CanOpenRaw()) GTEST_SKIP() << "no right to open raw sockets";
  std::string failure = InPrivateNetwork([]() -> std::string {
    SendLater({Reply(0x2222, 5, "other id"), Reply(0x1111, 99, "any seq")}, 20ms);
    EchoOptions o;
    o.timeout = 2s;
    o.anySequence = true;
    auto r = Echo(make_address("127.0.0.1"), 0x1111, 5, o);
    if (!r) return r.error().Message();
    return r->message.seq == 99 ? "" : "wrong reply";
  });
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace tv::icmp
