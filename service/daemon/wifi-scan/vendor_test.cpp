/*
 * Checks address parsing, the range test, bit clearing, the vendor lookup, the device match and
 * JSON output against exact values and error texts. The plain tests call the functions directly,
 * several of them over tables of cases. The resolver is process-wide state, so the fixture
 * installs a recording one before each of its tests and afterwards puts back one that finds
 * nothing.
 */
#include "daemon/wifi-scan/vendor.h"

#include <gtest/gtest.h>

namespace tv::wifiscan {
namespace {

TEST(WifiScanParseMac, LengthAndHexPairs) {
  auto ok = parseMAC("aA:0b-CC.dd:EE:ff");  // separators are not checked
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::array<uint8_t, 6>{0xAA, 0x0B, 0xCC, 0xDD, 0xEE, 0xFF}));
  EXPECT_EQ(parseMAC("aa:bb:cc:dd:ee:f").error().Message(), "invalid MAC address length");
  EXPECT_EQ(parseMAC("").error().Message(), "invalid MAC address length");
  EXPECT_EQ(parseMAC("aa:bb:cc:dd:ee:fg").error().Message(),
            "invalid MAC address: parsing \"fg\": invalid syntax");
  // A leading sign, which some number parsers accept, is not a hex digit, so the pair fails.
  EXPECT_FALSE(parseMAC("+a:bb:cc:dd:ee:ff").ok());
}

TEST(WifiScanBssidInRange, RadiosOfOneDevice) {
  struct Case {
    const char* first;
    const char* second;
    bool in;
  };
  // The first nine rows share the first byte AA and exercise the distance limits on bytes 3 and 5
  // or the early exit on bytes 1, 2 and 4. The others differ in the first byte. In the last row
  // byte 5 differs by 0xFF, so the masked comparison decides: 0x00 against 0xFD is no match.
  const Case cases[] = {
      {"AA:BB:CC:DD:EE:10", "AA:BB:CC:DD:EE:28", true},   // difference 24
      {"AA:BB:CC:DD:EE:29", "AA:BB:CC:DD:EE:10", false},  // difference 25
      {"AA:BB:CC:DD:EE:10", "AA:BB:CC:DD:EE:10", true},
      {"AA:BB:CC:D5:EE:10", "AA:BB:CC:DD:EE:10", true},   // byte 3 differs by 8
      {"AA:BB:CC:D4:EE:10", "AA:BB:CC:DD:EE:10", false},  // by 9
      {"AA:BB:CC:D5:EE:11", "AA:BB:CC:DD:EE:10", false},
      {"AA:BC:CC:DD:EE:10", "AA:BB:CC:DD:EE:10", false},  // byte 1
      {"AA:BB:CD:DD:EE:10", "AA:BB:CC:DD:EE:10", false},  // byte 2
      {"AA:BB:CC:DD:EF:10", "AA:BB:CC:DD:EE:10", false},  // byte 4
      {"02:11:22:33:44:55", "00:11:22:33:44:55", true},   // locally administered twin
      {"06:11:22:33:44:55", "00:11:22:33:44:54", true},   // bit 0 of byte 5: 6/4 - 0/4 = 1
      {"20:11:22:33:44:55", "00:11:22:33:44:54", false},  // 32/4 - 0 = 8
      {"10:11:22:33:44:55", "00:11:22:33:44:54", true},   // 16/4 = 4
      {"10:11:22:33:44:55", "00:11:22:33:44:57", false},  // byte 5 differs in more than bit 0
      {"FF:11:22:33:44:55", "00:11:22:33:44:54", false},
      {"00:11:22:33:44:00", "FF:11:22:33:44:FF", false},
  };
  for (const auto& c : cases) {
    auto r = IsBSSIDInRange(c.first, c.second);
    // Stops before the dereference below if parsing failed; the streamed addresses name the
    // failing row.
    ASSERT_TRUE(r.ok()) << c.first << " " << c.second;
    EXPECT_EQ(*r, c.in) << c.first << " " << c.second;
  }
  // The two texts tell which argument failed to parse, and the first argument is checked first.
  EXPECT_EQ(IsBSSIDInRange("nope", "00:11:22:33:44:55").error().Message(),
            "invalid MAC address format");
  EXPECT_EQ(IsBSSIDInRange("00:11:22:33:44:55", "00:11:22:33:44").error().Message(),
            "invalid BSSID format");
}

TEST(WifiScanClearingBssid, LocallyAdministeredBit) {
  struct Case {
    const char* in;
    const char* out;  // or the error text
    bool ok;
  };
  // 0x0A without 0x02 is 0x08, and 0xFF becomes "fd" because the first byte is printed again in
  // lower case, while the other groups keep their case. The dashed address has no colon to split
  // at, so it fails the group count before any digit is looked at.
  const Case cases[] = {
      {"0A:11:22:33:44:55", "08:11:22:33:44:55", true},
      {"08:11:22:33:44:55", "08:11:22:33:44:55", true},
      {"FF:aa:bb:cc:dd:ee", "fd:aa:bb:cc:dd:ee", true},
      {"0a0b:11:22:33:44:55", "08:11:22:33:44:55", true},
      {"0A-11-22-33-44-55", "invalid BSSID format", false},
      {"0A:11:22:33:44", "invalid BSSID format", false},
      {":11:22:33:44:55", "invalid BSSID format", false},
      {"0:11:22:33:44:55", "invalid hex in BSSID: encoding/hex: odd length hex string", false},
      {"zz:11:22:33:44:55", "invalid hex in BSSID: encoding/hex: invalid byte: U+007A 'z'", false},
      {"0g0:11:22:33:44:55", "invalid hex in BSSID: encoding/hex: invalid byte: U+0067 'g'", false},
  };
  for (const auto& c : cases) {
    auto r = ClearingBssidMacFormat(c.in);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().Message(), c.out);
    }
  }
}

// Records each address the resolver is asked for, so a test can check what was looked up as well
// as the vendor that came back.
class WifiScanVendor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures the fixture, so it must not stay installed once the test object is gone.
    SetOuiResolver([this](std::string_view mac) -> std::optional<std::string> {
      asked.emplace_back(mac);
      // Both the cleared and the raw prefix give a vendor, so only the recorded address tells the
      // two modes apart. An empty address is fine here, since substr(0, 8) of it is empty.
      if (mac.substr(0, 8) == "08:11:22" || mac.substr(0, 8) == "0A:11:22") return "Acme";
      return std::nullopt;
    });
  }
  void TearDown() override {
    // Drops the lambda that points to this fixture before the object is destroyed.
    SetOuiResolver([](std::string_view) -> std::optional<std::string> { return std::nullopt; });
  }
  // Owned copies in call order, because the views passed in need not outlive the call.
  std::vector<std::string> asked;
};

TEST_F(WifiScanVendor, ResolvesTheClearedOrRawBssid) {
  Network n;
  n.vendor = "before";
  NetworkVendor("0A:11:22:33:44:55", n, true);
  EXPECT_EQ(n.vendor, "Acme");
  EXPECT_EQ(asked.back(), "08:11:22:33:44:55");

  Network raw;
  NetworkVendor("0A:11:22:33:44:55", raw, false);
  EXPECT_EQ(raw.vendor, "Acme");
  EXPECT_EQ(asked.back(), "0A:11:22:33:44:55");

  Network unknown;
  unknown.vendor = "kept";
  NetworkVendor("0A-11-22-33-44-55", unknown, true);  // clearing fails: the empty text is asked
  EXPECT_EQ(asked.back(), "");
  EXPECT_EQ(unknown.vendor, "kept");
}

// Against a last byte of 0x28, icon-1 is 8 away and matches, icon-2 differs in byte 4, and icon-3
// is exactly 24 away and replaces icon-1. The unparsable icon-4 leaves that result in place.
TEST_F(WifiScanVendor, ConsoleMatchTakesTheLastDeviceInRange) {
  auto device = [](const char* icon, const char* name, const char* model, const char* mac) {
    discovery::utils::DiscoveredDevice d;
    d.icon.zemradbId = icon;
    d.identification.name = name;
    d.identification.model = model;
    d.net.mac = mac;
    return d;
  };
  std::vector<discovery::utils::DiscoveredDevice> devices = {
      device("icon-1", "Hall", "R1", "AA:BB:CC:DD:EE:20"),
      device("icon-2", "Far", "R2", "AA:BB:CC:DD:EF:20"),
      device("icon-3", "Attic", "R3", "AA:BB:CC:DD:EE:10"),
      device("icon-4", "Broken", "R4", "not a mac"),
  };
  Network n;
  AddVarnoData(n, "aa-bb-cc-dd-ee-28", devices);
  EXPECT_EQ(n.varnoData, (VarnoData{"icon-3", "Attic", "R3", "AA:BB:CC:DD:EE:10"}));
  EXPECT_EQ(
      tv::json::Encode(n.varnoData),
      R"({"icon_device_zemradb_id":"icon-3","name":"Attic","model":"R3","mac":"AA:BB:CC:DD:EE:10"})");

  Network none;
  // Byte 1 already differs from each parsable device, so the field stays at its default.
  AddVarnoData(none, "11:22:33:44:55:66", devices);
  EXPECT_EQ(none.varnoData, VarnoData{});
}

// The values are assigned in field order and are all different, so a swapped field or a renamed
// key changes the text.
TEST(WifiScanRecords, JsonKeys) {
  Network n;
  n.mcsInfo = {2, 11, 1201};
  n.frequencyInfo = {5210, 5170, 5250};
  EXPECT_EQ(tv::json::Encode(n.mcsInfo), R"({"ss":2,"mcsIndex":11,"speedCapabilities":1201})");
  EXPECT_EQ(tv::json::Encode(n.frequencyInfo), R"({"central":5210,"lower":5170,"upper":5250})");
}

}  // namespace
}  // namespace tv::wifiscan
