/*
 * Sends real echo requests to loopback through SendPing, once where the kernel answers and once
 * where nothing does. The ARP table is replaced by a fixed listing, so the expected MAC does not
 * depend on the machine. Each probe body returns a text describing what went wrong, empty for
 * success, and the test compares that text outside the private network. Without the right to open
 * raw sockets both tests are skipped.
 */
#include "tivoran-discovery/discovery/ping/ping.h"

#include <gtest/gtest.h>

#include "icmp/socket.h"
#include "icmp/testing.h"
#include "io/command.h"
#include "kit/format.h"

// Every probe here runs in a network namespace of the test's own that holds only loopback.
namespace tv::discovery::ping {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using icmp::testing::InPrivateNetwork;

// "arp -a" as Windows prints it, listing loopback's address.
class FixedArp : public util::CommandRunner {
 public:
  // Installs itself and remembers the runner it displaced, which the destructor puts back. The
  // object must therefore live as long as the probes that use it, and nested ones must end in
  // reverse order.
  FixedArp() { previous_ = util::SetCommandRunner(this); }
  ~FixedArp() override { util::SetCommandRunner(previous_); }
  util::CommandResult Run(Duration, const std::vector<std::string>& words, bool) override {
    // Any other command gets an error, so a lookup that ran something else would find no MAC.
    if (words != std::vector<std::string>{"arp", "-a"}) return {"", "", NewError("unexpected")};
    return {
        "\r\nInterface: 127.0.0.1 --- 0x1\r\n"
        "  Internet Address      Physical Address      Type\r\n"
        "  127.0.0.1             00-1b-c5-0a-0b-0c     dynamic   \r\n",
        "",
        {}};
  }

 private:
  util::CommandRunner* previous_;
};

// Tries the real operation instead of looking at the user id; the opened socket is dropped at
// once.
bool CanOpenRaw() {
  return icmp::Socket::Open(icmp::Family::kV4).ok();
}

TEST(SendPing, ALiveHostGivesItsRecord) {
  if (!CanOpenRaw()) GTEST_SKIP() << "no right to open raw sockets";
  FixedArp arp;
  std::string failure = InPrivateNetwork(
      []() -> std::string {
        // The clock starts before the call and stops after it, so the measured span encloses the
        // round trip. Both are cut to whole milliseconds, which keeps the reported time at or
        // below waited.
        const auto start = std::chrono::steady_clock::now();
        auto d = SendPing(make_address("127.0.0.1"), false);
        const int64_t waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
        if (!d) return "no record";
        // The fixed listing is already installed, so an empty MAC shows that the table is not used
        // when arp is false.
        if (d->discoveryType != std::vector<std::string>{"ping"} || d->net.ip != "127.0.0.1" ||
            d->net.mac != "")
          return "record: " + json::Encode(*d);
        // Whole milliseconds of the round trip, which lies within the call; how fast loopback
        // answers depends on the machine's load.
        if (d->stats.ping < 0 || d->stats.ping > waited)
          return Sprintf("rtt %d outside the call's %d ms", d->stats.ping, waited);
        // The listing has 00-1b-c5-0a-0b-0c; the record must hold it in upper case with colons.
        auto with_arp = SendPing(make_address("127.0.0.1"), true);
        if (!with_arp || with_arp->net.mac != "00:1B:C5:0A:0B:0C" ||
            with_arp->discoveryType != std::vector<std::string>{"ping"})
          return "with the ARP table: " + (with_arp ? json::Encode(*with_arp) : "nothing");
        return "";
      },
      /*kernel_answers=*/true);
  EXPECT_EQ(failure, "");
}

TEST(SendPing, NoReplyGivesNothingAfterTheTimeout) {
  if (!CanOpenRaw()) GTEST_SKIP() << "no right to open raw sockets";
  // The kernel is not asked to answer here, so the request stays without a reply and SendPing
  // returns before it would look up a MAC.
  std::string failure = InPrivateNetwork([]() -> std::string {
    auto start = std::chrono::steady_clock::now();
    if (SendPing(make_address("127.0.0.1"), true, 500ms)) return "a record without a reply";
    auto took = std::chrono::steady_clock::now() - start;
    // Returning early would mean the wait was cut short; the extra 200 ms leave room for
    // scheduling delays.
    if (took < 500ms || took > 700ms)
      return Sprintf("took %d ms",
                     std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    return "";
  });
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace tv::discovery::ping
