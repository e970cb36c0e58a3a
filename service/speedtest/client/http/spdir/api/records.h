// Records of the speed-test directory: its answers (every field optional) and the result report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kit/json.h"

namespace tv::speedtest::spdir::api {

using json::Field;
using json::kOmitEmpty;

// Client::Authenticate accepts the answer only with a non-empty Token; TTL may be absent without
// failing the call.
struct TokenReponse {
  std::optional<std::string> Token;
  std::optional<int32_t> TTL;
  static constexpr auto JsonFields() {
    return std::make_tuple(Field("token", &TokenReponse::Token), Field("ttl", &TokenReponse::TTL));
  }
};

// The quoted keys are the wire names and differ from the members in places: IspIcon is read from
// "ispImg", Organization from "org". Coordinates arrive as "lat" and "lon" here, but as "latitude"
// and "longitude" in Server, so the two field lists cannot be swapped.
struct PublicIpStats {
  std::optional<std::string> Ip, Isp, IspIcon, Organization, Country, CountryCode;
  std::optional<double> Latitude, Longitude;
  std::optional<std::string> Timezone;
  static constexpr auto JsonFields() {
    using P = PublicIpStats;
    return std::make_tuple(Field("ip", &P::Ip), Field("isp", &P::Isp), Field("ispImg", &P::IspIcon),
                           Field("org", &P::Organization), Field("country", &P::Country),
                           Field("countryCode", &P::CountryCode), Field("lat", &P::Latitude),
                           Field("lon", &P::Longitude), Field("timezone", &P::Timezone));
  }
};

// One entry of the server list. An entry without "url" still decodes, and Client::GetServers then
// drops it; the other fields are not checked there.
struct Server {
  std::optional<std::string> URL;
  std::optional<double> Latitude, Longitude;
  std::optional<std::string> Provider, ProviderURL, City, Country, CountryCode;
  std::optional<int64_t> SpeedMbps;
  static constexpr auto JsonFields() {
    return std::make_tuple(
        Field("url", &Server::URL), Field("latitude", &Server::Latitude),
        Field("longitude", &Server::Longitude), Field("provider", &Server::Provider),
        Field("providerUrl", &Server::ProviderURL), Field("city", &Server::City),
        Field("country", &Server::Country), Field("countryCode", &Server::CountryCode),
        Field("speedMbps", &Server::SpeedMbps));
  }
};

// A missing "id" leaves Id empty and does not make the report call fail.
struct SpeedtestReportResponse {
  std::optional<std::string> Id;
  static constexpr auto JsonFields() {
    return std::make_tuple(Field("id", &SpeedtestReportResponse::Id));
  }
};

// Every field carries kOmitEmpty, so a report names just the values that are known. DeviceAnonId
// travels as "consoleAnonId".
struct SpeedtestReportEnvVarno {
  std::optional<std::string> DeviceAnonId, ConsoleModel, ApModel, NetVersion, VosVersion;
  static constexpr auto JsonFields() {
    using V = SpeedtestReportEnvVarno;
    return std::make_tuple(Field("consoleAnonId", &V::DeviceAnonId, kOmitEmpty),
                           Field("consoleModel", &V::ConsoleModel, kOmitEmpty),
                           Field("apModel", &V::ApModel, kOmitEmpty),
                           Field("netVersion", &V::NetVersion, kOmitEmpty),
                           Field("vosVersion", &V::VosVersion, kOmitEmpty));
  }
};

// Band and Signal are independent: either can be reported without the other.
struct SpeedtestReportEnvConnection {
  std::optional<std::string> Band;
  std::optional<int64_t> Signal;
  static constexpr auto JsonFields() {
    return std::make_tuple(Field("band", &SpeedtestReportEnvConnection::Band, kOmitEmpty),
                           Field("signal", &SpeedtestReportEnvConnection::Signal, kOmitEmpty));
  }
};

// Absent optional fields are left out; a present but empty text is written.
struct SpeedtestReportEnv {
  std::optional<std::string> AppName, AppVersion, DeviceModel, DeviceManufacturer, Os, OsVersion;
  // Plain strings without kOmitEmpty, unlike the optional fields above: these three keys are
  // written in every report, with an empty text when unset.
  std::string Util, UtilArch, UtilVersion;
  std::optional<SpeedtestReportEnvVarno> Varno;
  // Written under the singular key "connection" although it is a list.
  std::vector<SpeedtestReportEnvConnection> Connections;
  static constexpr auto JsonFields() {
    using E = SpeedtestReportEnv;
    return std::make_tuple(
        Field("appName", &E::AppName, kOmitEmpty), Field("appVersion", &E::AppVersion, kOmitEmpty),
        Field("deviceModel", &E::DeviceModel, kOmitEmpty),
        Field("deviceManufacturer", &E::DeviceManufacturer, kOmitEmpty),
        Field("os", &E::Os, kOmitEmpty), Field("osVersion", &E::OsVersion, kOmitEmpty),
        Field("util", &E::Util), Field("utilArch", &E::UtilArch),
        Field("utilVersion", &E::UtilVersion), Field("varnoInfo", &E::Varno, kOmitEmpty),
        Field("connection", &E::Connections, kOmitEmpty));
  }
};

// The result report. Absent latency, download and upload are written as null, and so is an
// absent server list; an absent platform is left out.
struct SpeedtestReport {
  std::string Source;
  std::optional<std::string> Platform;
  // Lacks kOmitEmpty on purpose of the format: the "servers" key stays in the report even when the
  // list is absent.
  std::optional<std::vector<std::string>> Servers;
  // Being optional keeps a measured 0 apart from no measurement: 0 is written as 0, an absent
  // value as null. The same holds for the two byte counts below.
  std::optional<int64_t> Latency;
  std::optional<int64_t> DownloadBytes;
  std::optional<int64_t> UploadBytes;
  SpeedtestReportEnv Environment;
  // The byte counts travel as "download" and "upload", without the unit that the member names
  // carry. Adding kOmitEmpty to one of the nullable fields would drop its key instead of writing
  // null.
  static constexpr auto JsonFields() {
    using R = SpeedtestReport;
    return std::make_tuple(Field("source", &R::Source), Field("platform", &R::Platform, kOmitEmpty),
                           Field("servers", &R::Servers), Field("latency", &R::Latency),
                           Field("download", &R::DownloadBytes), Field("upload", &R::UploadBytes),
                           Field("env", &R::Environment));
  }
};

}  // namespace tv::speedtest::spdir::api
