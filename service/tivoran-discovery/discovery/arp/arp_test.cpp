#include "tivoran-discovery/discovery/arp/arp.h"

#include <gtest/gtest.h>

#include <mutex>

#include "io/command.h"
#include "platform/wincmd/live.h"
#include "platform/wincmd/stand_in.h"

namespace tv::discovery::arp {
namespace {

using platform::wincmd::Neighbour;
using platform::wincmd::NetLink;

TEST(ParseArpTable, WindowsListing) {
  const std::string listing =
      "\r\n"
      "Interface: 192.168.1.20 --- 0x7\r\n"
      "  Internet Address      Physical Address      Type\r\n"
      "  192.168.1.1           aa-bb-cc-dd-ee-ff     dynamic   \r\n"
      "  192.168.1.30          00-1b-c5-0a-0b-0c     dynamic   \r\n"
      "  192.168.1.255         ff-ff-ff-ff-ff-ff     static    \r\n"
      "\r\n"
      "Interface: 10.8.0.2 --- 0xb\r\n"
      "  Internet Address      Physical Address      Type\r\n"
      "  192.168.1.30          70-b3-d5-f2-f0-01     dynamic   \r\n";
  auto t = ParseArpTable(listing);
  EXPECT_EQ(t["192.168.1.1"], "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(t["192.168.1.255"], "FF:FF:FF:FF:FF:FF");
  EXPECT_EQ(t["192.168.1.30"], "70:B3:D5:F2:F0:01");  // a later line wins
  // Interface lines and headings are no neighbours: the machine's own address of a second
  // interface is not mapped to 00:00:00:00:00:00 (which a vendor table would name).
  EXPECT_EQ(t.count("10.8.0.2"), 0u);
  EXPECT_EQ(t.count("Address"), 0u);
  EXPECT_EQ(t.size(), 3u);
}

TEST(ParseArpTable, OddOutput) {
  EXPECT_TRUE(ParseArpTable("").empty());
  EXPECT_TRUE(ParseArpTable("No ARP Entries Found.\r\n").empty());
  // The first three lines are never neighbours, whatever they hold.
  EXPECT_TRUE(ParseArpTable("  1.1.1.1 aa-bb-cc-dd-ee-ff dynamic\n\n\n").empty());
  // A line cut short, or a physical address that is not six pairs.
  EXPECT_TRUE(ParseArpTable("\n\n\n  192.168.1.1\n  192.168.1.2 aa-bb-cc\n"
                            "  192.168.1.3 zz-bb-cc-dd-ee-ff dynamic\n")
                  .empty());
  // Tabs and a missing carriage return read the same.
  EXPECT_EQ(ParseArpTable("\n\n\n\t192.168.1.4\taa:bb:cc:dd:ee:0f\tdynamic")["192.168.1.4"],
            "AA:BB:CC:DD:EE:0F");
}

// The namespace state the stand-in prints: two interfaces with neighbours.
class FixedLive : public platform::wincmd::Live {
 public:
  std::vector<NetLink> Links() override {
    NetLink lo{1, "lo", "", true, true, true, -1, {{"127.0.0.1", 8}}, {}};
    NetLink eth{2, "eth0", "02:00:00:00:00:01", true, true, false, 1000, {{"198.18.0.10", 24}}, {}};
    NetLink wlan{3,     "wlan0", "02:00:00:00:00:02",   true, true,
                 false, 1000,    {{"198.18.1.10", 24}}, {}};
    return {lo, eth, wlan};
  }
  std::vector<platform::wincmd::Route4> Routes() override { return {}; }
  std::vector<Neighbour> Neighbours() override {
    return {{"198.18.0.1", "02:74:76:47:57:01", "eth0", false},
            {"198.18.0.42", "00:1b:c5:00:11:22", "eth0", false},
            {"198.18.1.1", "02:74:76:41:50:01", "wlan0", false}};
  }
  std::vector<platform::wincmd::Process> ProcessesNamed(const std::string&) override { return {}; }
  std::string ProductUuid() override { return ""; }
};

// "arp -a" answered in this process by the stand-in's own handler over FixedLive.
class StandInArp : public util::CommandRunner {
 public:
  StandInArp() : context_("", "", "/nonexistent", live_) {
    previous_ = util::SetCommandRunner(this);
  }
  ~StandInArp() override { util::SetCommandRunner(previous_); }
  util::CommandResult Run(Duration, const std::vector<std::string>& words, bool) override {
    std::lock_guard l(mu_);
    auto o = platform::wincmd::Run(words[0], {words.begin() + 1, words.end()}, context_);
    return {o.out, o.err, o.code ? NewError("exit status 1") : Error()};
  }

 private:
  FixedLive live_;
  platform::wincmd::Context context_;
  util::CommandRunner* previous_;
  std::mutex mu_;
};

TEST(ResolveArp, ReadsTheStandInsListing) {
  StandInArp runner;
  EXPECT_EQ(ResolveArp("198.18.0.42"), "00:1B:C5:00:11:22");
  EXPECT_EQ(ResolveArp("198.18.1.1"), "02:74:76:41:50:01");
  EXPECT_EQ(ResolveArp("198.18.0.255"), "FF:FF:FF:FF:FF:FF");  // Windows' static broadcast row
  EXPECT_EQ(ResolveArp("198.18.0.99"), "");
  EXPECT_EQ(ResolveArp("198.18.1.10"), "");  // the second interface's own address
}

}  // namespace
}  // namespace tv::discovery::arp
