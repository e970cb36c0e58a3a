/*
 * Checks the report through its JSON text, by building params, calling GetResultReport and
 * comparing the encoded string. The cases cover a full report, one with just the source and main
 * server, and one with an empty operating system.
 */
#include "speedtest/client/speed/report.h"

#include <gtest/gtest.h>

#include "kit/json.h"

namespace tv::speedtest::speed {
namespace {

TEST(SpeedtestReportTest, ReportCarriesTheFieldsAsTheDirectoryReadsThem) {
  struct Case {
    const char* name;
    SpeedTestResultReportParams params;
    const char* want;
  };
  // ClientInfo is filled by position, so these values follow the declaration order of its fields;
  // "linux" lands in Os and "6.1" in OsVersion.
  SpeedTestResultReportParams full;
  full.ClientInfo = {"desktop", "windows", "Tivoran Desktop", "1.2.3",
                     "Model",   "Maker",   "linux",           "6.1"};
  // The unset ApModel must vanish from the JSON, while the empty VosVersion must stay as "".
  full.VarnoInfo = SpeedTestResultReportVarnoInfo{"anon", "console-1", std::nullopt, "9.0", ""};
  // A connection with neither band nor signal still yields an entry, encoded as {}.
  full.Connections = {{"5GHz", -51}, {std::nullopt, std::nullopt}};
  // 35,400,000 ns is 35.4 ms, which the report cuts to 35.
  full.Measurement = {Duration(35400000), 12500000, 2500000};
  full.Servers = {"https://a.test", {"https://b.test", "https://c.test"}};

  SpeedTestResultReportParams bare;
  bare.ClientInfo.Source = "desktop";
  bare.Servers.MainServer = "https://a.test";

  SpeedTestResultReportParams emptyOs = bare;
  emptyOs.ClientInfo.Os = "";

  for (
      const Case& c : {
          Case{
              "every field", full,
              R"({"source":"desktop","platform":"windows","servers":["https://a.test","https://b.test","https://c.test"],"latency":35,"download":12500000,"upload":2500000,"env":{"appName":"Tivoran Desktop","appVersion":"1.2.3","deviceModel":"Model","deviceManufacturer":"Maker","os":"linux","osVersion":"6.1","util":"not_set","utilArch":"amd64","utilVersion":"not_set","varnoInfo":{"consoleAnonId":"anon","consoleModel":"console-1","netVersion":"9.0","vosVersion":""},"connection":[{"band":"5GHz","signal":-51},{}]}})"},
          Case{
              "nothing measured, no os", bare,
              R"({"source":"desktop","servers":["https://a.test"],"latency":null,"download":null,"upload":null,"env":{"os":"windows","util":"not_set","utilArch":"amd64","utilVersion":"not_set"}})"},
          Case{
              "an empty os", emptyOs,
              R"({"source":"desktop","servers":["https://a.test"],"latency":null,"download":null,"upload":null,"env":{"os":"windows","util":"not_set","utilArch":"amd64","utilVersion":"not_set"}})"},
      }) {
    // The whole text is compared, so a change in key order or in null versus left-out fields fails
    // too.
    EXPECT_EQ(json::Encode(c.params.GetResultReport()), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tv::speedtest::speed
