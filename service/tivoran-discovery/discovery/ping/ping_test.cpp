#include "tivoran-discovery/discovery/ping/ping.h"

#include <gtest/gtest.h>

#include "daemon/util/command.h"
#include "icmp/icmp.h"
#include "icmp/testing.h"

// Every probe here runs in a network namespace of the test's own that holds only loopback.
namespace tv::discovery::ping {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

// "arp -a" as Windows prints it, listing loopback's address.
class FixedArp : public util::CommandRunner {
 public:
  FixedArp() { previous_ = util::SetCommandRunner(this); }
  ~FixedArp() override { util::SetCommandRunner(previous_); }
  util::CommandResult Run(Duration, const std::vector<std::string>& words, bool) override {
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

bool HaveRawSockets() {
  return icmp::SendEcho({make_address("127.0.0.1"), 1, 1, ""}, 1ms).status !=
         icmp::EchoStatus::kNoSocket;
}

TEST(SendPing, ALiveHostGivesItsRecord) {
  FixedArp arp;
  bool ran = icmp::testing::InPrivateLoopback([] {
    if (!HaveRawSockets()) GTEST_SKIP() << "no raw sockets here";
    auto d = SendPing(make_address("127.0.0.1"), false);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->discoveryType, std::vector<std::string>{"ping"});
    EXPECT_EQ(d->net.ip, "127.0.0.1");
    EXPECT_EQ(d->stats.ping, 0);  // loopback answers in well under a millisecond
    EXPECT_EQ(d->net.mac, "");

    auto with_arp = SendPing(make_address("127.0.0.1"), true);
    ASSERT_TRUE(with_arp);
    EXPECT_EQ(with_arp->net.mac, "00:1B:C5:0A:0B:0C");
    EXPECT_EQ(with_arp->discoveryType, std::vector<std::string>{"ping"});

    auto v6 = SendPing(make_address("::1"), false);
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->net.ip, "::1");
  });
  if (!ran) GTEST_SKIP() << "cannot make a network namespace";
}

TEST(SendPing, NoReplyGivesNothingAfterTheTimeout) {
  bool ran = icmp::testing::InPrivateLoopback(
      [] {
        if (!HaveRawSockets()) GTEST_SKIP() << "no raw sockets here";
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(SendPing(make_address("127.0.0.1"), true, 500ms));
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 500ms);
        EXPECT_LT(took, 700ms);
      },
      /*ignore_echo=*/true);
  if (!ran) GTEST_SKIP() << "cannot make a network namespace";
}

}  // namespace
}  // namespace tv::discovery::ping
