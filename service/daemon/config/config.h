// The stored configuration: the records of service.json, loading, the atomic save, the
// start-up reset of the connections, the full reset and the client information.
//
// Locking: `ConnectionsMu` (shared with the VPN manager) guards the connection map, every
// connection record and every field changed after start-up; changes hold it for writing, and
// every caller of SaveConfig holds it at least for reading while the record is written. It is
// always taken before configLock (ConfigLock()), which orders the file operations. The
// start-up steps (LoadConfig, ResetConnectionsConfig, InitializeClientInfo) run before any other
// task and take no ConnectionsMu.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "daemon/aws/aws.h"
#include "daemon/location/location.h"
#include "daemon/sso/sso_tokens.h"
#include "daemon/util/connection_statistics.h"
#include "kit/error.h"
#include "kit/json.h"

namespace tv::config {

inline constexpr std::string_view kConnectionStateVoid = "connection.state.void";
inline constexpr std::string_view kConnectionStateConnecting = "connection.state.connecting";
inline constexpr std::string_view kConnectionStateEstablished = "connection.state.established";
inline constexpr std::string_view kConsoleSourceInvitation = "console.source.invitation";
inline constexpr std::string_view kConsoleSourceSso = "console.source.sso";
inline constexpr std::string_view kConsoleStateConnected = "console.state.connected";
inline constexpr std::string_view kConsoleStateDisconnected = "console.state.disconnected";
inline constexpr std::string_view kConsoleStateUnknown = "console.state.unknown";
inline constexpr std::string_view kWayspanSupported = "console.wayspan.supported";
inline constexpr std::string_view kWayspanUnsupported = "console.wayspan.unsupported";
inline constexpr std::string_view kWayspanDisabled = "console.wayspan.disabled";

struct Console {
  std::string InvitationSecret;  // also the connection's key in Config::Connections
  std::string Name;
  std::string Model;
  std::string Ip;
  int64_t CreatedAt = 0;  // milliseconds since 1970
  std::string State;
  std::string Wayspan;
  tv::location::Location Location;
  std::string Source;
  bool Owner = false;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("invitationSecret", &Console::InvitationSecret),
                           Field("name", &Console::Name), Field("model", &Console::Model),
                           Field("ip", &Console::Ip), Field("createdAt", &Console::CreatedAt),
                           Field("state", &Console::State), Field("wayspan", &Console::Wayspan),
                           Field("location", &Console::Location), Field("source", &Console::Source),
                           Field("owner", &Console::Owner));
  }
  friend bool operator==(const Console&, const Console&) = default;
};

struct Connection {
  bool Active = false;
  std::string State;
  int64_t StateChangedAt = 0;  // milliseconds since 1970
  std::string Secret;          // stored-secret text; use GetSecret and SetSecret
  std::string SessionSecret;   // memory only: never in the file nor in an API answer
  std::string UdpEchoAddr;
  int64_t UdpEchoPort = 0;
  std::string TunnelAddr;
  tv::util::ConnectionStatistics Statistics;
  tv::config::Console Console;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    using tv::json::kOmitEmpty;
    return std::make_tuple(
        Field("active", &Connection::Active, kOmitEmpty), Field("state", &Connection::State),
        Field("stateChangedAt", &Connection::StateChangedAt), Field("secret", &Connection::Secret),
        Field("udpEchoAddr", &Connection::UdpEchoAddr),
        Field("udpEchoPort", &Connection::UdpEchoPort),
        Field("tunnelAddr", &Connection::TunnelAddr, kOmitEmpty),
        Field("statistics", &Connection::Statistics), Field("console", &Connection::Console));
  }
  friend bool operator==(const Connection&, const Connection&) = default;

  // The console secret, decrypted with the key text `encr_key`.
  Result<std::string> GetSecret(const std::string& encr_key) const;
  // Encrypts `secret` with `encr_key` into Secret; on failure Secret stays as it was. No save.
  Error SetSecret(const std::string& secret, const std::string& encr_key);
};

// The API's answer about the VPN.
struct ConnectionStatus {
  std::string InvitationSecret;
  std::string State;
  tv::util::ConnectionStatistics Statistics;
  int64_t StateChangedAt = 0;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("invitationSecret", &ConnectionStatus::InvitationSecret),
                           Field("state", &ConnectionStatus::State),
                           Field("statistics", &ConnectionStatus::Statistics),
                           Field("stateChangedAt", &ConnectionStatus::StateChangedAt));
  }
};

// The cloud's answer about a console.
struct ConsoleMetadata {
  std::string ConsoleType;
  std::string Name;
  tv::location::Location Location;
  std::string WanIp;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(
        Field("consoleType", &ConsoleMetadata::ConsoleType), Field("name", &ConsoleMetadata::Name),
        Field("location", &ConsoleMetadata::Location), Field("wanIp", &ConsoleMetadata::WanIp));
  }
};

struct ConnectionStateData {
  std::string State;
  int64_t StateChangedAt = 0;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("state", &ConnectionStateData::State),
                           Field("lastStateChangeTimestamp", &ConnectionStateData::StateChangedAt));
  }
};

struct ConsoleMetadataResponse {
  ConsoleMetadata Metadata;
  ConnectionStateData StateData;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("metadata", &ConsoleMetadataResponse::Metadata),
                           Field("connectionStateData", &ConsoleMetadataResponse::StateData));
  }
};

// The process-wide lock of the file operations: SaveConfig holds it exclusively, LoadConfig
// shared.
std::shared_mutex& ConfigLock();

// The root record and the root object of service.json. One per process, shared by reference.
class Config {
 public:
  Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  std::string DefaultGateway;
  std::string ClientIP;
  std::string EncryptionType;  // empty: machine mode; else the password verifier
  std::string ClientId;
  std::string ClientName;
  std::map<std::string, Connection> Connections;  // keyed by the console's InvitationSecret
  std::shared_ptr<tv::sso::SSOTokens> Sso;        // always present in memory
  tv::aws::AWS AWS;                               // only IoTHost is stored
  std::string SavePath;                           // never stored
  std::string PasswordHash;

  // Guards the connections and every field changed after start-up (see the file comment).
  // Created here, handed to the VPN manager.
  std::shared_ptr<std::shared_mutex> ConnectionsMu;

  Error LoadConfig();
  Error SaveConfig();
  void ResetConnectionsConfig();
  // Takes ConnectionsMu for writing.
  void ResetConfig();
  void InitializeClientInfo();
  // "input" when a password keys the stored secrets, else "machine". Needs no ConnectionsMu.
  std::string GetEncryptionType() const;
  // Sets EncryptionType and PasswordHash together; the caller holds ConnectionsMu for writing.
  void SetEncryptionFields(std::string encryption_type, std::string password_hash);
  std::string GetPasswordHash() const;
  // Removes the account consoles and empties the cloud record. AwsResetAll takes ConnectionsMu
  // for writing; AwsResetAllLocked is for callers that already hold it.
  void AwsResetAll();
  void AwsResetAllLocked();

  // The file's text and its reading (the caller holds ConnectionsMu at least for reading).
  std::string Marshal() const;
  Error Unmarshal(std::string_view text);
  void ToJson(tv::json::Writer& w) const;
  Error FromJson(const tv::json::Value& v);

 private:
  // EncryptionType and PasswordHash are written holding both ConnectionsMu and this leaf lock,
  // so the mode checks may read them under this lock alone.
  mutable std::mutex encryption_mu_;
};

// The start order's configuration steps: LoadConfig (its failure is logged and the start goes
// on with what could be read), then ResetConnectionsConfig and InitializeClientInfo.
void LoadAtStartup(Config& config);

// Text that stands for a secret in log lines: empty stays empty.
std::string MaskSecret(std::string_view secret);
// A connection with every field named, secrets masked, for debug lines.
std::string DescribeConnection(const Connection& c);

}  // namespace tv::config
