// POST /wifi/scan and POST /networking/connectedInterface/topology through the router, on a
// machine of the test's own (netsh texts, default interface, console answers).
#include <gtest/gtest.h>

#include <algorithm>

#include "daemon/api/networking_routes.h"
#include "daemon/auth/auth.h"
#include "daemon/wifi-scan/beacon_builder.h"
#include "daemon/wifi-scan/request.h"
#include "daemon/windowsScan/scan_testing.h"

namespace tv::api {
namespace {

// Puts both routers on one Router, over the same fake machine and console cache. The tests change
// `machine_` between posts, and the next request sees the change without registering again.
class WifiRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = machine_.System();
    // An Error is true when it holds a failure, so false here means that the routes were
    // registered. The handlers keep `&system_`, which is declared before `router_` and so is
    // destroyed after it.
    ASSERT_FALSE(wifiRouter(router_, machine_.cache(), &system_));
    ASSERT_FALSE(networkingRouter(router_, std::make_shared<util::InterfaceData>(),
                                  machine_.cache(), &system_));
  }

  // Sends a request through routing and the token check as a real client would, then runs the
  // handler that Route picked. Route itself does not run it, so without the last step no answer
  // would be made.
  Response Post(const std::string& path, std::string body) {
    RawRequest req{http::verb::post, path, 11};
    req.set(http::field::host, "127.0.0.1:63150");
    req.set("X-Tivoran-Client", "1");
    // Must match the token given to `auth_` below, or the request never reaches a handler.
    req.set(http::field::authorization, "Bearer t0ken");
    req.body() = std::move(body);
    auto out = router_.Route(req, *auth_);
    EXPECT_EQ(out.kind, Router::Outcome::kHandler);
    // A request that was turned away has no handler to call; its response goes back so that the
    // caller's own checks show what came instead.
    if (out.kind != Router::Outcome::kHandler) return out.response;
    Request view(req, out.path, out.query, out.vars);
    return (*out.handler)(view);
  }

  windowsscan::testing::FakeMachine machine_;
  windowsscan::ScanSystem system_;
  Router router_;
  std::shared_ptr<auth::Authenticator> auth_ = auth::Authenticator::WithToken("t0ken");
};

// An 802.11n access point on 2.4 GHz channel 6 with two streams.
std::vector<uint8_t> Beacon() {
  using namespace wifiscan::testing;
  // Each 0xFF is the rate mask of one spatial stream, with MCS 0 to 7 all set, so two of them make
  // the two streams and the top index 7 that `kLabNetwork` expects.
  return ElementList()
      .Add(0, {'l', 'a', 'b'})
      .Add(wifiscan::kIdDsParameterSet, {6})
      .Add(wifiscan::kIdHtCapabilities, HtCaps(0xFF, 0xFF, 0, 0))
      .Add(wifiscan::kIdHtOperation, HtOp(6, 0))
      .bytes();
}

// Writes the bytes as a JSON array of decimal numbers: {3, 1, 6} becomes "[3,1,6]", and no bytes
// give "[]".
std::string AsArray(const std::vector<uint8_t>& bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); i++) out += (i ? "," : "") + std::to_string(bytes[i]);
  return out + "]";
}

// The network that Beacon() must produce, with its keys in output order because the tests compare
// text and not parsed values. Channel 6 has its centre at 2407 + 5 * 6 = 2437 MHz, and a 20 MHz
// width puts the edges 10 MHz to either side, at 2427 and 2447.
const char* kLabNetwork =
    R"({"ssid":"lab","bssid":"02:74:76:41:50:02","rssi":-61,"channel":6,"cc":"","security":"",)"
    R"("channelWidth":20,"channelBand":2400,"isConnected":false,"utilization":0,"clients":0,)"
    R"("wifiType":4,"mcsInfo":{"ss":2,"mcsIndex":7,"speedCapabilities":300},)"
    R"("varnoData":{"icon_device_zemradb_id":"","name":"","model":"","mac":""},"vendor":"",)"
    R"("frequencyInfo":{"central":2437,"lower":2427,"upper":2447},"distance":11})";

TEST_F(WifiRoutes, ScanAnswersByteForByte) {
  // The elements as an array of byte values and as Base64 text give the same network.
  std::string rows[] = {
      R"({"windows":[{"ssid":"lab","bss_id":"02:74:76:41:50:02","rssi":-61,"information_frame":)" +
          AsArray(Beacon()) + "}]}",
      R"({"windows":[{"ssid":"lab","bss_id":"02:74:76:41:50:02","rssi":-61,"information_frame":)"
      R"("AANsYWIDAQYtGu8BAP//AAAAAAAAAAAAAAAAAAAAAAAAAAAAPRYGAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}]})",
  };
  for (const auto& body : rows) {
    auto r = Post("/wifi/scan", body);
    EXPECT_EQ(r.status, 200u);
    // The expected network holds no "]", so the first one in the body closes the "wifis" list.
    // Comparing all that comes before it also proves that the list has exactly one entry.
    ASSERT_EQ(r.body.substr(0, r.body.find("]")), std::string(R"({"wifis":[)") + kLabNetwork);
    // Every configuration is rated, widths as text keys in text order.
    EXPECT_NE(r.body.find(R"(],"channelHealth":{"2400":{"20":{"1":"excellent","10":"excellent",)"),
              std::string::npos);
    // Text order puts "160" ahead of "20", since '1' sorts before '2'; that is why 160 opens this
    // band, and why channel "10" directly follows "1" above.
    EXPECT_NE(r.body.find(R"("6000":{"160":{"1":"excellent",)"), std::string::npos);
    EXPECT_NE(r.body.find(R"(,"320":{"1":)"), std::string::npos);
    EXPECT_EQ(r.body.back(), '}');
  }

  // No rows: an empty list, and netsh's listing adds nothing of its own.
  machine_.networks =
      "SSID 1 : Elsewhere\r\n    Authentication : Open\r\n    BSSID 1 : 02:00:00:00:00:09\r\n";
  // A missing list, a null document, a null list and an empty list all count as no rows, not as
  // errors.
  for (const char* body : {"{}", "null", R"({"windows":null,"darwin":[]})"}) {
    auto r = Post("/wifi/scan", body);
    EXPECT_EQ(r.status, 200u) << body;
    // The expected text is 29 characters long and stops where the ratings begin, so only the empty
    // list and the start of the next key are fixed here.
    EXPECT_EQ(r.body.substr(0, 29), R"({"wifis":[],"channelHealth":{)") << body;
  }
}

// Separates the two ways bad input is handled: a body that breaks the format or a limit is refused
// whole, while a row with unusable elements costs only that row.
TEST_F(WifiRoutes, BadBodiesAreA400OrARowLeftOut) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: 200 with `networks` networks
    size_t networks = 0;
  };
  auto rowWith = [](std::string bssid) {
    return R"({"ssid":"lab","bss_id":")" + bssid + R"(","rssi":-61,"information_frame":)" +
           AsArray(Beacon()) + "}";
  };
  const std::string row = rowWith("02:74:76:41:50:02");
  std::string many = R"({"windows":[)";
  // Counting with <= makes kMaxScanRows + 1 rows, 4097 for the limit of 4096, the smallest body
  // that must be refused.
  for (size_t i = 0; i <= wifiscan::kMaxScanRows; i++) many += (i ? "," : "") + row;
  many += "]}";
  // Cases with an error text expect a 400 and that exact message. The others expect a 200 and a
  // count: the two rows of "random elements" leave one network, while all four odd BSSIDs, the
  // empty one included, keep theirs.
  const Case cases[] = {
      {"empty", "", "EOF"},
      {"cut short", R"({"windows":[{"ssid":"a")", "unexpected end of JSON input"},
      {"not JSON", "ssid=lab", "invalid character 's' in JSON input"},
      {"rows not a list", R"({"windows":{"ssid":"a"}})",
       R"(json: cannot unmarshal object into field "windows" of type array)"},
      {"a row not an object", R"({"windows":[5]})",
       R"(json: cannot unmarshal number 5 into field "windows" of type object)"},
      {"RSSI out of range", R"({"windows":[{"ssid":"a","rssi":-129}]})",
       R"(json: cannot unmarshal number -129 into field "rssi" of type int)"},
      {"RSSI a fraction", R"({"windows":[{"ssid":"a","rssi":-60.5}]})",
       R"(json: cannot unmarshal number -60.5 into field "rssi" of type int)"},
      {"element byte out of range", R"({"windows":[{"information_frame":[1,256]}]})",
       R"(json: cannot unmarshal number 256 into field "information_frame" of type uint)"},
      {"bad Base64", R"({"windows":[{"information_frame":"AAN*"}]})",
       "illegal base64 data at input byte 3"},
      {"darwin rows are checked too", R"({"darwin":[{"wlanChannel":{"channelBand":-1}}]})",
       R"(json: cannot unmarshal number -1 into field "channelBand" of type uint)"},
      {"too many rows", many, "too many scan rows: more than 4096"},
      {"too deep", std::string(600, '[') + std::string(600, ']'), "json: exceeded max depth"},
      {"random elements",
       R"({"windows":[{"ssid":"x","bss_id":"1","information_frame":"3q2+7w=="},)" + row + "]}", "",
       1},
      {"BSSIDs in odd forms",
       R"({"windows":[)" + rowWith("02-74-76-41-50-02") + "," + rowWith("0274.7641.5002") + "," +
           rowWith("") + "," + rowWith("\\u0000\\n") + "]}",
       "", 4},
      {"text after the value is not read", "{} trailing", "", 0},
      {"keys in any case, unknown keys",
       R"({"WINDOWS":[{"SSID":"lab","Bss_Id":"x","RSSI":-61,"extra":[1,{}],)"
       R"("Information_Frame":)" +
           AsArray(Beacon()) + "}]}",
       "", 1},
  };
  for (const auto& c : cases) {
    auto r = Post("/wifi/scan", c.body);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 200u) << c.name << ": " << r.body.substr(0, 200);
      size_t n = 0;
      // Counts networks by their "ssid" key. The pattern starts with a quote, so "bssid" does not
      // match, and at++ steps off the last hit so that it is not found again.
      for (size_t at = 0; (at = r.body.find(R"("ssid":)", at)) != std::string::npos; at++) n++;
      EXPECT_EQ(n, c.networks) << c.name;
    } else {
      EXPECT_EQ(r.status, 400u) << c.name;
      // Encoding the expected error the same way escapes its quotes and newline, which lets the
      // table hold the messages as plain text.
      EXPECT_EQ(r.body, json::Encode(ApiError{"Cant Scan WiFi:  " + c.error + "\n"})) << c.name;
    }
  }
}

TEST_F(WifiRoutes, NetshFailureIsA400) {
  machine_.networksError = NewError("exit status 1");
  // Even a body without rows makes the handler run netsh, so the failed listing decides the
  // answer.
  auto r = Post("/wifi/scan", "{}");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.body, R"({"error":"Cant Scan WiFi:  exit status 1\n"})");
  // Both listings run side by side, in either order.
  auto commands = machine_.commands();
  // Sorting puts "interfaces" before "networks", which makes the comparison independent of which
  // command was recorded first.
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands, (std::vector<std::vector<std::string>>{
                          {"netsh.exe", "wlan", "show", "interfaces"},
                          {"netsh.exe", "wlan", "show", "networks", "mode=Bssid"}}));
}

TEST_F(WifiRoutes, ConnectedTopology) {
  // The machine starts without a connection, which this route reports as an error.
  auto r = Post("/networking/connectedInterface/topology", "{}");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.body, R"({"error":"Cant get connected interface topology:  wifiIsntConnected\n"})");
  // Still not connected, yet the decoding error is the one reported: the body is checked first.
  r = Post("/networking/connectedInterface/topology", "[");
  EXPECT_EQ(
      r.body,
      R"({"error":"Cant get connected interface topology:  unexpected end of JSON input\n"})");

  machine_.connectedBssid = "02:74:76:41:50:02";
  machine_.connectedSsid = "lab";
  util::DeviceNetworkInfo console;
  // The console gives kilobits per second and the answer bytes per second, a factor of 1000 / 8 =
  // 125: 1201000 becomes 150125000 for rx, and 960500 becomes 120062500 for tx.
  console.LinkDownloadRateKbps = 1201000;
  console.LinkUploadRateKbps = 960500;
  // The last uplink supplies the values. Its 65543 clients are 65536 + 7, so the cut to 16 bits
  // leaves 7, and its SKU is "VA-6".
  console.UplinkDevices = {{"Lab Gateway", 100, 301, "198.18.0.1", 4, "VG-LAB", false},
                           {"Lab Access Point", 96, 740, "198.18.0.3", 65543, "VA-6", false}};
  machine_.console = console;

  // Alone: an empty topology, never null; the console's rates, the last uplink's SKU and
  // clients (cut to 16 bits).
  std::string row =
      R"({"ssid":"lab","bss_id":"02:74:76:41:50:02","rssi":-61,"information_frame":)" +
      AsArray(Beacon()) + "}";
  r = Post("/networking/connectedInterface/topology", R"({"windows":[)" + row + "]}");
  EXPECT_EQ(r.status, 200u);
  // The connected network has the same fields as in a scan, so the expected text is the scan's
  // with two values replaced. The lengths 19 and 11 cover the key together with its old value.
  std::string connected = kLabNetwork;
  connected.replace(connected.find(R"("isConnected":false)"), 19, R"("isConnected":true)");
  connected.replace(connected.find(R"("clients":0)"), 11, R"("clients":7)");
  // Drops the closing brace so that the topology fields can follow inside the same object.
  connected.pop_back();
  EXPECT_EQ(r.body, connected +
                        R"(,"topology":[],"defaultGwMaybe":"","address":null,"address6":null,)"
                        R"("rxRateBps":150125000,"txRateBps":120062500,"sku":"VA-6"})");

  // The other networks make the topology, in list order.
  std::string other = row;
  // Only the row's own fields change; the beacon bytes still name "lab". The answer must say
  // "cafe", so the row's SSID wins over the one in the elements.
  other.replace(other.find("02:74:76:41:50:02"), 17, "0e:00:00:00:00:01");
  other.replace(other.find(R"("lab")"), 5, R"("cafe")");
  r = Post("/networking/connectedInterface/topology", R"({"windows":[)" + other + "," + row + "]}");
  EXPECT_EQ(r.status, 200u);
  // The connected network leads the answer although its row was posted second: it is picked by its
  // match with the connection, not by its place in the list.
  EXPECT_EQ(r.body.find(R"({"ssid":"lab","bssid":"02:74:76:41:50:02")"), 0u);
  EXPECT_NE(r.body.find(R"("topology":[{"ssid":"cafe","bssid":"0e:00:00:00:00:01")"),
            std::string::npos);

  // A failing netsh still gives the console's view, with the error.
  machine_.networksError = NewError("exit status 1");
  r = Post("/networking/connectedInterface/topology", "{}");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.body, R"({"error":"Cant get connected interface topology:  exit status 1\n"})");
}

}  // namespace
}  // namespace tv::api
