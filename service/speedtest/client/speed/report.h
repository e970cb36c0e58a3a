// The result report that a finished test sends to the directory, built from what the client
// knows of itself, its site and the measurement.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kit/clock.h"
#include "speedtest/client/http/spdir/api/records.h"

namespace tv::speedtest::speed {

struct SpeedTestResultReportClientInfo {
  std::string Source;
  std::optional<std::string> Platform, AppName, AppVersion, DeviceModel, DeviceManufacturer, Os,
      OsVersion;
};

// The site's console and access point.
struct SpeedTestResultReportVarnoInfo {
  std::optional<std::string> DeviceAnonId, ConsoleModel, ApModel, NetVersion, VosVersion;
};

struct SpeedtestResultReportConnectionInfo {
  std::optional<std::string> Band;
  std::optional<int64_t> Signal;
};

struct SpeedtestResultReportMeasurement {
  std::optional<Duration> Latency;
  std::optional<int64_t> DownloadSpeed;  // bytes per second
  std::optional<int64_t> UploadSpeed;
};

struct SpeedtestResultReportServers {
  std::string MainServer;
  std::vector<std::string> SecondaryServers;
};

struct SpeedTestResultReportParams {
  SpeedTestResultReportClientInfo ClientInfo;
  std::optional<SpeedTestResultReportVarnoInfo> VarnoInfo;
  std::vector<SpeedtestResultReportConnectionInfo> Connections;
  SpeedtestResultReportMeasurement Measurement;
  SpeedtestResultReportServers Servers;

  // The latency in whole milliseconds, an empty "os" as "windows", the module's build name and
  // version, "amd64".
  spdir::api::SpeedtestReport GetResultReport() const;
};

}  // namespace tv::speedtest::speed
