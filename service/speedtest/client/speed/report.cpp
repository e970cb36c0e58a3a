/*
 * Flattens what the client knows about itself, its servers and the measurement into the one record
 * sent to the directory. GetResultReport reads its own params and changes nothing, so an unset
 * optional stays unset in the record, except the operating system.
 */
#include "speedtest/client/speed/report.h"

#include "speedtest/client/http/user_agent.h"

namespace tv::speedtest::speed {

spdir::api::SpeedtestReport SpeedTestResultReportParams::GetResultReport() const {
  spdir::api::SpeedtestReport r;
  r.Source = ClientInfo.Source;
  r.Platform = ClientInfo.Platform;
  r.Servers.emplace();
  r.Servers->push_back(Servers.MainServer);
  // The main server comes first and the secondary ones keep their order; with no secondaries the
  // list still holds one entry.
  r.Servers->insert(r.Servers->end(), Servers.SecondaryServers.begin(),
                    Servers.SecondaryServers.end());
  // The cast cuts off rather than rounds: 35.4 ms is reported as 35.
  if (Measurement.Latency)
    r.Latency = std::chrono::duration_cast<milliseconds>(*Measurement.Latency).count();
  r.DownloadBytes = Measurement.DownloadSpeed;
  r.UploadBytes = Measurement.UploadSpeed;

  spdir::api::SpeedtestReportEnv& env = r.Environment;
  env.AppName = ClientInfo.AppName;
  env.AppVersion = ClientInfo.AppVersion;
  env.DeviceModel = ClientInfo.DeviceModel;
  env.DeviceManufacturer = ClientInfo.DeviceManufacturer;
  env.OsVersion = ClientInfo.OsVersion;
  // Unset and empty both become "windows"; another value passes through as it is.
  env.Os = ClientInfo.Os && !ClientInfo.Os->empty() ? *ClientInfo.Os : std::string("windows");
  env.Util = http::BinaryName;
  env.UtilVersion = http::Version;
  env.UtilArch = "amd64";
  if (VarnoInfo) {
    env.Varno = spdir::api::SpeedtestReportEnvVarno{VarnoInfo->DeviceAnonId,
                                                    VarnoInfo->ConsoleModel, VarnoInfo->ApModel,
                                                    VarnoInfo->NetVersion, VarnoInfo->VosVersion};
  }
  for (const SpeedtestResultReportConnectionInfo& c : Connections)
    env.Connections.push_back({c.Band, c.Signal});
  return r;
}

}  // namespace tv::speedtest::speed
