/*
 * Feeds hand-built 802.11 element lists through the beacon parser and checks the widths, streams,
 * MCS index, utilization and centre channel that come out. Bytes built with ElementList are split
 * by MapBeaconElementsFromReader, reduced to the wanted kinds by ParseBeaconElementsReader, and
 * then read either by ParseBeaconInfoReader, by way of the Analyse helper, or directly by
 * getMcsInfoReader. Most tests are tables of cases whose expected values follow from the raw
 * bytes, so a change in parsing rules shows up as a named row. The tests share no state, and only
 * Analyse supplies the presets that ParseBeaconInfoReader expects from its caller.
 */
#include "daemon/wifi-scan/elements.h"

#include <gtest/gtest.h>

#include "daemon/wifi-scan/beacon_builder.h"
#include "daemon/wifi-scan/tables.h"

namespace tv::wifiscan {
namespace {

using testing::ElementList;

// Length and Body differ for extension elements: the octet after the length goes to ExtTagID and
// is left out of Body, while Length still counts it. Three body bytes behind an extension ID
// therefore give Length 4.
TEST(WifiScanElementList, SplitsElementsAndExtensionBodies) {
  auto bytes = ElementList()
                   .Add(0, {'a', 'b'})
                   .AddExt(kExtHeCapabilities, {1, 2, 3})
                   .Add(kIdExtension, {})
                   .Add(kIdDsParameterSet, {6})
                   .bytes();
  auto list = MapBeaconElementsFromReader(bytes);
  ASSERT_TRUE(list.ok());
  // The fatal form is needed here, as the indexing below would run past the end of a shorter list.
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].Body, (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_EQ((*list)[1].ID, 255);
  EXPECT_EQ((*list)[1].Length, 4);  // the length octet as received
  EXPECT_EQ((*list)[1].ExtTagID, kExtHeCapabilities);
  EXPECT_EQ((*list)[1].Body, (std::vector<uint8_t>{1, 2, 3}));
  // An extension element of length 0 has no extension octet to take, so the tag keeps its default
  // 0 and parsing resumes at the next element's ID. Without the length check body[0] would be read
  // from an empty span.
  EXPECT_EQ((*list)[2].ExtTagID, 0);
  EXPECT_TRUE((*list)[2].Body.empty());
  EXPECT_EQ((*list)[3].Body, (std::vector<uint8_t>{6}));

  // With no bytes the loop never runs: the result is an empty list and not an error, unlike a list
  // that breaks off in the middle of an element.
  auto empty = MapBeaconElementsFromReader({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// In the first two rows a complete element 3 precedes the damage. It has already been parsed when
// the error is found, but the error is returned in place of the list, so it is lost as well.
TEST(WifiScanElementList, CutShortListYieldsNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // There are two ways to run out: fewer than the two header bytes remain (the lone 45 or 61), or
  // the length octet promises more than is left (26 announced, 2 there).
  const Case cases[] = {
      {"lone trailing byte", ElementList().Add(3, {6}).Raw({45}).bytes()},
      {"body shorter than length", ElementList().Add(3, {6}).Raw({45, 26, 0, 0}).bytes()},
      {"single byte", {61}},
  };
  for (const auto& c : cases) {
    auto list = MapBeaconElementsFromReader(c.bytes);
    // Fatal, so that error() is not asked of a result that holds a list.
    ASSERT_FALSE(list.ok()) << c.name;
    EXPECT_EQ(list.error().Message(), "unexpected EOF") << c.name;
  }
}

// ID 221 and extension ID 99 match no case in the selection and are dropped without disturbing
// their neighbours. Of the two HT Operation elements the second one stays.
TEST(WifiScanElementSelection, KeepsTheTenKindsLaterReplacingEarlier) {
  auto bytes = ElementList()
                   .Add(kIdHtOperation, testing::HtOp(36, 1))
                   .Add(kIdHtOperation, testing::HtOp(40, 3))
                   .Add(221, {0x00, 0x50, 0xF2})
                   .AddExt(kExtEhtOperation, testing::EhtOp(4, 31, 0))
                   .AddExt(kExtHeOperation, testing::HeOp())
                   .AddExt(99, {1})
                   .Add(kIdBssLoad, testing::BssLoad(3, 128))
                   .bytes();
  // The split list is a temporary that ends with this statement. The selection holds copies of its
  // elements, so the checks below do not depend on it. The result is dereferenced unchecked, which
  // requires the bytes above to form a complete list.
  auto e = ParseBeaconElementsReader(*MapBeaconElementsFromReader(bytes));
  EXPECT_EQ(e.HtOperation.Body[0], 40);
  EXPECT_TRUE(e.EhtOperation.Present());
  EXPECT_TRUE(e.HeOperation.Present());
  EXPECT_TRUE(e.QbssLoadElement.Present());
  // A kind missing from the list stays default-constructed with Length 0, which is what Present()
  // tests.
  EXPECT_FALSE(e.HeCapabilities.Present());
  EXPECT_FALSE(e.DsParameterSet.Present());
}

// Runs the whole chain on one beacon body. A list that fails to split is replaced by an empty one,
// which ParseBeaconInfoReader then marks as corrupted, so callers see a single outcome for broken
// and for useless bodies.
BeaconParsedInfo Analyse(const std::vector<uint8_t>& bytes, NetworkData network,
                         uint16_t maxWidth = 0) {
  BeaconParsedInfo info;
  // ParseBeaconInfoReader only refines these two widths and leaves them alone when no element
  // speaks for them. Without the preset, a beacon carrying just capabilities would report width 0
  // instead of 20.
  info.ChannelWidth = 20;
  info.MaxChannelWidth = maxWidth;
  auto list = MapBeaconElementsFromReader(bytes);
  ParseBeaconInfoReader(
      info, network,
      ParseBeaconElementsReader(list.ok() ? *list : std::vector<InformationElementReader>{}));
  return info;
}

// A row counts as corrupted when it has no HT, VHT or EHT element and no HE Capabilities. DS
// Parameter Set, BSS Load and HE Operation do not count, so the third row is corrupted although
// its HE Operation describes an 80 MHz channel.
TEST(WifiScanBeaconAnalysis, CorruptedRows) {
  const std::vector<uint8_t> rows[] = {
      {},
      ElementList().Add(kIdDsParameterSet, {6}).Add(kIdBssLoad, testing::BssLoad(1, 10)).bytes(),
      ElementList().AddExt(kExtHeOperation, testing::HeOp(37, 2, 39, 0)).bytes(),
      // The cut-short list gives no elements at all.
      ElementList().Add(kIdHtOperation, testing::HtOp(6, 1)).Raw({3}).bytes(),
  };
  for (const auto& row : rows) {
    auto info = Analyse(row, {2400, 4});
    EXPECT_TRUE(info.IsCorrupted);
    EXPECT_EQ(info.ChannelWidth, 20);
    // The early return comes before getMcsInfoReader, so not even its starting index of 7 is
    // stored.
    EXPECT_EQ(info.Mcs, McsInfo{});
  }
}

// Each element changes only its own part of the result. In the VHT rows HT Operation first sets 40
// MHz and the side of the secondary channel; VHT Operation then replaces the width alone, so above
// stays true at 80 and 160 MHz.
TEST(WifiScanBeaconAnalysis, WidthsAndUtilization) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    NetworkData network;
    // maxWidth is the default for the generation and band unless a capabilities element overrides
    // it. The zeros for generation 7 at 6 GHz are that default left untouched.
    uint16_t width, maxWidth;
    // Taken from the HT secondary channel offset (1 above, 3 below) or, with HE Operation alone,
    // from the centre: primary 33 with centre 35 is above, primary 37 with centre 35 is below.
    bool above;
    // Percent, rounded to nearest: 128/255 is 50.2 and gives 50, 2/255 is 0.78 and gives 1. A BSS
    // Load of two bytes ends before the utilization byte and leaves 0.
    uint8_t utilization;
  };
  using namespace testing;
  const Case cases[] = {
      {"HT 20", ElementList().Add(kIdHtOperation, HtOp(6, 0)).bytes(), {2400, 4}, 20, 40, false, 0},
      {"HT 40 above",
       ElementList().Add(kIdHtOperation, HtOp(6, 1)).bytes(),
       {2400, 4},
       40,
       40,
       true,
       0},
      {"HT 40 below",
       ElementList().Add(kIdHtOperation, HtOp(6, 3)).bytes(),
       {2400, 4},
       40,
       40,
       false,
       0},
      {"second HT Operation decides",
       ElementList().Add(kIdHtOperation, HtOp(6, 1)).Add(kIdHtOperation, HtOp(6, 0)).bytes(),
       {2400, 4},
       20,
       40,
       false,
       0},
      {"VHT 80",
       ElementList().Add(kIdHtOperation, HtOp(36, 1)).Add(kIdVhtOperation, VhtOp(1, 42, 0)).bytes(),
       {5000, 5},
       80,
       80,
       true,
       0},
      {"VHT 160",
       ElementList()
           .Add(kIdHtOperation, HtOp(36, 1))
           .Add(kIdVhtOperation, VhtOp(1, 42, 50))
           .bytes(),
       {5000, 5},
       160,
       80,
       true,
       0},
      {"VHT 160 the older way",
       ElementList().Add(kIdHtOperation, HtOp(36, 1)).Add(kIdVhtOperation, VhtOp(2, 50, 0)).bytes(),
       {5000, 5},
       160,
       80,
       true,
       0},
      {"VHT 80+80 the older way",
       ElementList()
           .Add(kIdHtOperation, HtOp(36, 1))
           .Add(kIdVhtOperation, VhtOp(3, 42, 106))
           .bytes(),
       {5000, 5},
       160,
       80,
       true,
       0},
      {"VHT Operation ignored at 2.4 GHz",
       ElementList().Add(kIdHtOperation, HtOp(6, 1)).Add(kIdVhtOperation, VhtOp(1, 42, 0)).bytes(),
       {2400, 4},
       40,
       40,
       true,
       0},
      {"VHT caps width set 0 at 5 GHz",
       ElementList().Add(kIdVhtCapabilities, VhtCaps(0, 0xFFFA)).bytes(),
       {5000, 5},
       20,
       80,
       false,
       0},
      {"VHT caps width set 0 at 2.4 GHz",
       ElementList().Add(kIdVhtCapabilities, VhtCaps(0, 0xFFFA)).bytes(),
       {2400, 5},
       20,
       40,
       false,
       0},
      {"VHT caps 160 at 6 GHz",
       ElementList().Add(kIdVhtCapabilities, VhtCaps(1, 0xFFFA)).bytes(),
       {6000, 6},
       20,
       160,
       false,
       0},
      {"VHT caps only read above generation 4",
       ElementList().Add(kIdVhtCapabilities, VhtCaps(0, 0xFFFA)).bytes(),
       {5000, 4},
       20,
       40,
       false,
       0},
      {"HE caps 160 at 6 GHz",
       ElementList().AddExt(kExtHeCapabilities, HeCaps(0x06, 0xFFFA)).bytes(),
       {6000, 6},
       20,
       160,
       false,
       0},
      {"HE caps 80 only at 6 GHz",
       ElementList().AddExt(kExtHeCapabilities, HeCaps(0x02, 0xFFFA)).bytes(),
       {6000, 6},
       20,
       80,
       false,
       0},
      {"HE 6 GHz operation 80",
       ElementList()
           .AddExt(kExtHeCapabilities, HeCaps(0x02, 0xFFFA))
           .AddExt(kExtHeOperation, HeOp(37, 2, 39, 0))
           .bytes(),
       {6000, 6},
       80,
       80,
       false,
       0},
      {"HE 6 GHz operation 40 above",
       ElementList()
           .AddExt(kExtHeCapabilities, HeCaps(0x02, 0xFFFA))
           .AddExt(kExtHeOperation, HeOp(33, 1, 35, 0))
           .bytes(),
       {6000, 6},
       40,
       80,
       true,
       0},
      {"HE 6 GHz operation 40 below",
       ElementList()
           .AddExt(kExtHeCapabilities, HeCaps(0x02, 0xFFFA))
           .AddExt(kExtHeOperation, HeOp(37, 1, 35, 0))
           .bytes(),
       {6000, 6},
       40,
       80,
       false,
       0},
      {"HE 6 GHz operation 160",
       ElementList()
           .AddExt(kExtHeCapabilities, HeCaps(0x06, 0xFFFA))
           .AddExt(kExtHeOperation, HeOp(37, 3, 39, 47))
           .bytes(),
       {6000, 6},
       160,
       160,
       false,
       0},
      {"HE operation without 6 GHz information",
       ElementList()
           .AddExt(kExtHeCapabilities, HeCaps(0x02, 0xFFFA))
           .AddExt(kExtHeOperation, HeOp())
           .bytes(),
       {6000, 6},
       20,
       80,
       false,
       0},
      {"HE operation ignored beside HT Operation",
       ElementList()
           .Add(kIdHtOperation, HtOp(6, 0))
           .AddExt(kExtHeOperation, HeOp(37, 2, 39, 0))
           .bytes(),
       {6000, 6},
       20,
       80,
       false,
       0},
      {"EHT 320",
       ElementList()
           .AddExt(kExtEhtCapabilities,
                   EhtCaps(true, {{0x22, 0x22, 0x22}, {0x22, 0x22, 0x22}, {0x22, 0x22, 0x22}}))
           .AddExt(kExtEhtOperation, EhtOp(4, 31, 0))
           .bytes(),
       {6000, 7},
       320,
       320,
       false,
       0},
      {"EHT without 320 support",
       ElementList()
           .AddExt(kExtEhtCapabilities, EhtCaps(false, {{0x22, 0x22, 0x22}, {0x22, 0x22, 0x22}}))
           .AddExt(kExtEhtOperation, EhtOp(3, 47, 0))
           .bytes(),
       {6000, 7},
       160,
       0,
       false,
       0},
      {"EHT reserved width code",
       ElementList().AddExt(kExtEhtOperation, EhtOp(5, 47, 0)).bytes(),
       {6000, 7},
       20,
       0,
       false,
       0},
      {"EHT operation without information",
       ElementList().AddExt(kExtEhtOperation, {0x00, 0x22, 0x22, 0x22, 0x22, 0x04, 31, 0}).bytes(),
       {6000, 7},
       20,
       0,
       false,
       0},
      {"utilization 128/255",
       ElementList().Add(kIdHtOperation, HtOp(6, 0)).Add(kIdBssLoad, BssLoad(1, 128)).bytes(),
       {2400, 4},
       20,
       40,
       false,
       50},
      {"utilization full",
       ElementList().Add(kIdHtOperation, HtOp(6, 0)).Add(kIdBssLoad, BssLoad(1, 255)).bytes(),
       {2400, 4},
       20,
       40,
       false,
       100},
      {"utilization 2/255",
       ElementList().Add(kIdHtOperation, HtOp(6, 0)).Add(kIdBssLoad, BssLoad(1, 2)).bytes(),
       {2400, 4},
       20,
       40,
       false,
       1},
      {"short BSS load",
       ElementList().Add(kIdHtOperation, HtOp(6, 0)).Add(kIdBssLoad, {1, 0}).bytes(),
       {2400, 4},
       20,
       40,
       false,
       0},
  };
  for (const auto& c : cases) {
    // The maximum starts from the defaults table, as ParseBeaconInfoReader expects of its caller;
    // passing 0 would break the rows whose elements say nothing about it.
    auto info =
        Analyse(c.bytes, c.network, MaxSupportedChannelWidth(c.network.WifiType, c.network.Band));
    // Holds because each row carries at least one element that keeps a beacon from being marked
    // corrupted; a new row needs one too.
    EXPECT_FALSE(info.IsCorrupted) << c.name;
    EXPECT_EQ(info.ChannelWidth, c.width) << c.name;
    EXPECT_EQ(info.MaxChannelWidth, c.maxWidth) << c.name;
    EXPECT_EQ(info.Channel40MhzAbove, c.above) << c.name;
    EXPECT_EQ(info.Utilization, c.utilization) << c.name;
  }
}

// Width codes 3 and 4 take the centre from segment 1, lower codes from segment 0. In the last row
// bit 0 of the parameters is clear, so the width code 4 and the segments after it are ignored and
// the centre stays 0.
TEST(WifiScanBeaconAnalysis, EhtOperationCentre) {
  using namespace testing;
  struct Case {
    std::vector<uint8_t> op;
    uint8_t centre;
  };
  const Case cases[] = {
      {EhtOp(4, 47, 63), 63},                             // 320 MHz: segment 1
      {EhtOp(3, 39, 47), 47},                             // 160 MHz: segment 1
      {EhtOp(2, 39, 0), 39},                              // 80 MHz: segment 0
      {EhtOp(5, 39, 0), 0},                               // reserved width
      {{0x00, 0x22, 0x22, 0x22, 0x22, 0x04, 47, 63}, 0},  // no operation information
  };
  for (const auto& c : cases) {
    auto info = Analyse(ElementList().AddExt(kExtEhtOperation, c.op).bytes(), {6000, 7});
    EXPECT_EQ(info.EhtCentreChannel, c.centre);
  }
}

// Nothing is asserted about the results: the test passes when each call returns. A read past the
// end of a vector is undefined behaviour and may go unnoticed without a memory checker.
TEST(WifiScanBeaconAnalysis, ShortElementsDoNotStopTheScan) {
  // Every element of every kind cut to each length below its full size.
  using namespace testing;
  // Element IDs fit in one byte, so adding 256 marks an extension ID and lets both sorts share one
  // integer key.
  const std::pair<int, std::vector<uint8_t>> full[] = {
      {kIdHtCapabilities, HtCaps(0xFF, 0xFF, 0, 0)},
      {kIdHtOperation, HtOp(6, 1)},
      {kIdVhtCapabilities, VhtCaps(1, 0xFFFA)},
      {kIdVhtOperation, VhtOp(1, 42, 50)},
      {kIdBssLoad, BssLoad(1, 10)},
      {256 + kExtHeCapabilities, HeCaps(0x06, 0xFFFA)},
      {256 + kExtHeOperation, HeOp(37, 3, 39, 47)},
      {256 + kExtEhtCapabilities,
       EhtCaps(true, {{0x22, 0x22, 0x22}, {0x22, 0x22, 0x22}, {0x22, 0x22, 0x22}})},
      {256 + kExtEhtOperation, EhtOp(4, 31, 0)},
  };
  for (const auto& [kind, body] : full) {
    // At n = 0 a plain element has Length 0 and is not present, but an extension element still has
    // its tag octet: Length is 1, Present() is true and Body is empty. Parsers must therefore
    // check the size of Body and not rely on Present().
    for (size_t n = 0; n < body.size(); n++) {
      std::vector<uint8_t> cut(body.begin(), body.begin() + n);
      ElementList list;
      if (kind > 255)
        list.AddExt(static_cast<uint8_t>(kind - 256), cut);
      else
        list.Add(static_cast<uint8_t>(kind), cut);
      // Generation 7 is above the limit below which VHT Capabilities are skipped, and the three
      // bands reach the branches that depend on the band.
      for (uint16_t band : {2400, 5000, 6000}) Analyse(list.bytes(), {band, 7});
    }
  }
}

// One element decides, in the order EHT, HE, VHT, HT, and one too short for its map gives way to
// the next. In the last row HE 160 and EHT 320 call for three maps, 9 bytes, but only 4 are there,
// so HE supplies 2 streams and MCS 11.
TEST(WifiScanMcsInfo, StreamsAndIndexPerElement) {
  using namespace testing;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // For EHT, ss is the largest nibble of the chosen map and mcs belongs to the last nonzero one:
    // 23 22 24 reads as 3 2 2 2 4 2, giving 4 streams and MCS 13.
    uint8_t ss, mcs;
  };
  // For HT, a full FF byte adds a stream and 8 to a total, a full nibble adds 4, and the index is
  // (total - 1) % 8: FF 0F gives 12, so 3, and all zeros give -1, stored as 255. VHT and HE maps
  // hold two bits per stream, lowest first. 0xFFC6 reads as 2 1 0 3, so three streams; the last
  // field of 1 or 2 sets the index, here 9.
  const Case cases[] = {
      {"none present", ElementList().Add(kIdHtOperation, HtOp(6, 0)).bytes(), 0, 7},
      {"HT FF FF 00 00", ElementList().Add(kIdHtCapabilities, HtCaps(0xFF, 0xFF, 0, 0)).bytes(), 2,
       7},
      {"HT 00 00 00 00", ElementList().Add(kIdHtCapabilities, HtCaps(0, 0, 0, 0)).bytes(), 0, 255},
      {"HT low nibble only", ElementList().Add(kIdHtCapabilities, HtCaps(0x0F, 0, 0, 0)).bytes(), 0,
       3},
      {"HT FF 0F", ElementList().Add(kIdHtCapabilities, HtCaps(0xFF, 0x0F, 0, 0)).bytes(), 1, 3},
      {"HT four streams",
       ElementList().Add(kIdHtCapabilities, HtCaps(0xFF, 0xFF, 0xFF, 0xFF)).bytes(), 4, 7},
      {"HT too short",
       ElementList().Add(kIdHtCapabilities, {0xEF, 0x01, 0x17, 0xFF, 0xFF, 0x00}).bytes(), 0, 7},
      {"VHT FA FF", ElementList().Add(kIdVhtCapabilities, VhtCaps(0, 0xFFFA)).bytes(), 2, 9},
      // Streams with MCS 0-7 or 0-8 count as much as those with 0-9.
      {"VHT fields 0 1 2 3...", ElementList().Add(kIdVhtCapabilities, VhtCaps(0, 0xFFE4)).bytes(),
       3, 9},
      {"VHT MCS 0-7 on two streams",
       ElementList().Add(kIdVhtCapabilities, VhtCaps(0, 0xFFF0)).bytes(), 2, 7},
      {"VHT MCS 0-8 on three streams",
       ElementList().Add(kIdVhtCapabilities, VhtCaps(0, 0xFFD5)).bytes(), 3, 8},
      {"VHT no stream", ElementList().Add(kIdVhtCapabilities, VhtCaps(0, 0xFFFF)).bytes(), 0, 7},
      {"VHT before HT",
       ElementList()
           .Add(kIdHtCapabilities, HtCaps(0xFF, 0, 0, 0))
           .Add(kIdVhtCapabilities, VhtCaps(0, 0xFFAA))
           .bytes(),
       4, 9},
      {"HE fields 2 1 0 3...",
       ElementList().AddExt(kExtHeCapabilities, HeCaps(0x02, 0xFFC6)).bytes(), 3, 9},
      {"HE MCS 11 two streams",
       ElementList().AddExt(kExtHeCapabilities, HeCaps(0x02, 0xFFFA)).bytes(), 2, 11},
      {"HE too short falls to VHT",
       ElementList()
           .Add(kIdVhtCapabilities, VhtCaps(0, 0xFFFA))
           .AddExt(kExtHeCapabilities, std::vector<uint8_t>(18, 0))
           .bytes(),
       2, 9},
      {"EHT <= 80 MHz map only",
       ElementList().AddExt(kExtEhtCapabilities, EhtCaps(false, {{0x22, 0x22, 0x00}})).bytes(), 2,
       11},
      // The 160 MHz map is there when the HE capabilities announce 160 MHz.
      {"EHT 160 MHz map after HE 160",
       ElementList()
           .AddExt(kExtHeCapabilities, HeCaps(0x06, 0xFFFA))
           .AddExt(kExtEhtCapabilities, EhtCaps(false, {{0x44, 0x44, 0x44}, {0x22, 0x00, 0x00}}))
           .bytes(),
       2, 9},
      {"EHT without HE 160 reads the first map",
       ElementList()
           .AddExt(kExtHeCapabilities, HeCaps(0x02, 0xFFFA))
           .AddExt(kExtEhtCapabilities, EhtCaps(false, {{0x44, 0x44, 0x44}, {0x22, 0x00, 0x00}}))
           .bytes(),
       4, 13},
      {"EHT 320 MHz map after HE 160",
       ElementList()
           .AddExt(kExtHeCapabilities, HeCaps(0x06, 0xFFFA))
           .AddExt(kExtEhtCapabilities,
                   EhtCaps(true, {{0x11, 0, 0}, {0x11, 0, 0}, {0x23, 0x22, 0x24}}))
           .bytes(),
       4, 13},
      {"EHT 320 without 160",
       ElementList()
           .AddExt(kExtEhtCapabilities, EhtCaps(true, {{0x11, 0, 0}, {0x23, 0x22, 0x24}}))
           .bytes(),
       4, 13},
      // PPE thresholds after the maps are no map: eleven "streams" came from them before.
      {"EHT PPE thresholds after the maps",
       ElementList()
           .AddExt(kExtHeCapabilities, HeCaps(0x06, 0xFFFA))
           .AddExt(kExtEhtCapabilities,
                   EhtCaps(false, {{0x22, 0x22, 0x22}, {0x22, 0x22, 0x00}}, {0xBB, 0xBB, 0xBB}))
           .bytes(),
       2, 11},
      {"EHT too short for its maps falls to HE",
       ElementList()
           .AddExt(kExtHeCapabilities, HeCaps(0x06, 0xFFFA))
           .AddExt(kExtEhtCapabilities, EhtCaps(true, {{0x33, 0x33, 0x33}, {0x33}}))
           .bytes(),
       2, 11},
  };
  for (const auto& c : cases) {
    auto e = ParseBeaconElementsReader(*MapBeaconElementsFromReader(c.bytes));
    // All four parameters have the same type, so swapped arguments would still compile; the order
    // is HE, VHT, HT, EHT.
    auto mcs =
        getMcsInfoReader(e.HeCapabilities, e.VhtCapabilities, e.HtCapabilities, e.EhtCapabilities);
    EXPECT_EQ(mcs.ss, c.ss) << c.name;
    EXPECT_EQ(mcs.mcsIndex, c.mcs) << c.name;
    // getMcsInfoReader fills only the stream count and the index, so this field must keep its
    // initial value.
    EXPECT_EQ(mcs.speedCapabilities, 0) << c.name;
  }
}

}  // namespace
}  // namespace tv::wifiscan
