/*
 * Checks the interface store through its states, the exact JSON of an interface, and access from
 * several threads. Wired supplies a complete wired adapter flagged default, which the tests copy
 * and alter. The JSON test compares key order and null against empty list literally, so a change
 * to JsonFields shows up here.
 */
#include "daemon/util/interface_data.h"

#include <gtest/gtest.h>

#include <thread>

namespace tv::util {
namespace {

Interface Wired() {
  Interface i;
  i.Id = "12";
  i.Name = "Ethernet 1";
  i.Address = {"192.168.1.23"};
  i.DefaultGwMaybe = "192.168.1.1";
  i.EthSpeed = "GbE";
  i.IsDefault = true;
  i.Net = "192.168.1.0";
  i.Netmask = 24;
  i.Mac = "00:15:5D:01:02:03";
  return i;
}

TEST(InterfaceData, StoreStates) {
  InterfaceData store;
  EXPECT_FALSE(store.IsInitialized());
  EXPECT_FALSE(store.HasData());
  EXPECT_TRUE(store.GetInterfaces().empty());
  EXPECT_EQ(store.GetDefaultInterface(), Interface{});
  EXPECT_EQ(store.GetConnectedInterface(), Interface{});

  store.SetInterfaces({});
  EXPECT_TRUE(store.IsInitialized());
  EXPECT_FALSE(store.HasData()) << "an empty list still sends readers to a fresh inventory";

  // Needs a store of its own, since the first one is already initialised. The connected interface
  // sets the flag but does not add to the list.
  InterfaceData connected_only;
  Interface wifi = Wired();
  wifi.Wireless.Ssid = "TivoranLab";
  connected_only.SetConnectedInterface(wifi);
  EXPECT_TRUE(connected_only.IsInitialized());
  EXPECT_FALSE(connected_only.HasData());
  EXPECT_EQ(connected_only.GetConnectedInterface().Wireless.Ssid, "TivoranLab");

  // second is flagged default as well but carries Id 7, so the answer 12 shows that the later one
  // did not win.
  Interface first = Wired(), second = Wired(), plain = Wired();
  second.Id = "7";
  plain.IsDefault = false;
  store.SetInterfaces({plain, first, second});
  EXPECT_TRUE(store.HasData());
  EXPECT_EQ(store.GetDefaultInterface().Id, "12") << "the first one flagged default";

  // Copies in and out: changing what a caller holds never changes the store.
  auto copy = store.GetInterfaces();
  copy[0].Address.push_back("10.0.0.1");
  copy.clear();
  EXPECT_EQ(store.GetInterfaces().size(), 3u);
  EXPECT_EQ(store.GetInterfaces()[0].Address.size(), 1u);
}

TEST(InterfaceData, WiredInterfaceJson) {
  // With no addresses "address6" is written as [], while an empty topology becomes null through
  // kNullIfEmpty.
  EXPECT_EQ(json::Encode(Wired()),
            R"({"id":"12","name":"Ethernet 1","address":["192.168.1.23"],"address6":[],)"
            R"("defaultGwMaybe":"192.168.1.1","ethSpeed":"GbE","default":true,"ratebps":0,)"
            R"("rxRateBps":0,"txRateBps":0,"wireless":{"ssid":"","bssid":"","signal":0,)"
            R"("noise":0,"frequency":0,"channel":0,"channelWidth":0,"version":0,"mcs":0,)"
            R"("nss":0},"net":"192.168.1.0","netmask":24,"mac":"00:15:5D:01:02:03",)"
            R"("topology":null})");
  Interface wifi = Wired();
  // 1201 x 1024 x 1024, whereas the receive rate below is 1201 x 1000000; the two fields use
  // different factors.
  wifi.Ratebps = 1259339776;
  wifi.RxRateBps = 1201000000;
  wifi.TxRateBps = 1007169536;
  // Matches a quality of 53 %: 53 / 2 - 100 = -73.5.
  wifi.Wireless.Signal = -73.5;
  wifi.Topology = {{"Lab Access Point", 96, 740, "198.18.0.3", 7, "VA-6", false}};
  std::string text = json::Encode(wifi);
  // Large doubles must come out as plain digits, without exponent or fraction.
  EXPECT_NE(text.find(R"("ratebps":1259339776,"rxRateBps":1201000000,"txRateBps":1007169536)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("signal":-73.5)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("topology":[{"display_name":"Lab Access Point","experience":96,)"
                      R"("icon_engine_id":740,"ip":"198.18.0.3","number_of_clients":7,)"
                      R"("sku":"VA-6","wireless_uplink":false}])"),
            std::string::npos)
      << text;
}

// Readers and writers from many tasks at once (meaningful under ThreadSanitizer).
TEST(InterfaceData, ConcurrentReadersAndWriters) {
  InterfaceData store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 200; ++n) {
        // Threads 1 and 3 write, 0 and 2 read.
        if (t % 2) {
          Interface i = Wired();
          i.Id = std::to_string(n);
          // Both entries share one Id, so a reader that saw half of an update would find two
          // different ones.
          store.SetInterfaces({i, i});
          store.SetConnectedInterface(i);
        } else {
          auto list = store.GetInterfaces();
          // A reader may run before the first write and get an empty list.
          if (!list.empty()) {
            EXPECT_EQ(list[0].Id, list[1].Id);
          }
          (void)store.GetDefaultInterface();
          (void)store.HasData();
        }
      }
    });
  }
  // Joining first ensures that the writers have finished, so the list must be filled.
  for (auto& th : threads) th.join();
  EXPECT_TRUE(store.HasData());
}

}  // namespace
}  // namespace tv::util
