// The conversation with a console through the cloud access service: every relayed request is
// posted to "/wayspan" with a request token in place of the console's secret, the cloud keeps
// the console's answer under a request id, and the service polls for it.
//
//   auto grant = HandleInviteSecret(invitation, clientId, clientName, ctx);   // REQUEST_ACCESS
//   auto ice = HandleIceConfig(grant->Secret, sessionCtx);                    // ICE servers
//
// The cloud's base address is the setting TIVORAN_CLOUD_SERVER; calls go through one verifying
// HTTPS client (TIVORAN_CA_BUNDLE) with a bound on answer bodies. Tokens, secrets and ICE
// credentials never reach the log.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "daemon/config/config.h"
#include "io/https_client.h"
#include "kit/context.h"
#include "kit/error.h"
#include "kit/json.h"
#include "peer-link/wayspan/ice.h"

namespace tv::wayspan {

using peerlink::wayspan::Candidate;
using peerlink::wayspan::IceConfig;
using peerlink::wayspan::IceServer;

// ---- settings

// The cloud access service (TIVORAN_CLOUD_SERVER; a placeholder host when unset).
std::string CloudAccessURL();
// The outside STUN URL whose ICE entries get "?transport=udp" (TIVORAN_FIXED_STUN_URL; a
// placeholder when unset, an empty value turns the fix-up off).
std::string FixedStunURL();
// The client of every cloud call: certificates verified, answers bounded to kMaxCloudBody.
https::Client& CloudClient();
inline constexpr size_t kMaxCloudBody = 1u << 20;
// The pause between two polls of a relayed request.
inline constexpr Duration kPollInterval = std::chrono::milliseconds(300);

// ---- records of the requests

// The side's description that travels with CONNECT, and the console's in its answer.
struct PeerDesc {
  std::vector<Candidate> Candidates;
  IceConfig Ice;  // left out when empty
  bool IsMaster = false;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("candidates", &PeerDesc::Candidates),
                           Field("ice_config", &PeerDesc::Ice, tv::json::kOmitEmpty),
                           Field("is_master", &PeerDesc::IsMaster));
  }
};

struct ClientInfo {
  std::string WgPubKey;  // standard Base64
  PeerDesc Peer;
  std::string StunSessionSecret;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("wg_pub_key", &ClientInfo::WgPubKey),
                           Field("peer_desc", &ClientInfo::Peer),
                           Field("stun_session_secret", &ClientInfo::StunSessionSecret));
  }
};

inline constexpr std::string_view kRequestAccess = "REQUEST_ACCESS";
inline constexpr std::string_view kGetIceConfiguration = "GET_ICE_CONFIGURATION";
inline constexpr std::string_view kConnect = "CONNECT";
inline constexpr std::string_view kRemove = "REMOVE";

// Payloads, one record per request type, keys in the order the cloud expects.
struct AccessPayload {
  std::string ClientId, ClientName, Secret, RequestType{kRequestAccess};
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("client_id", &AccessPayload::ClientId),
                           Field("client_name", &AccessPayload::ClientName),
                           Field("secret", &AccessPayload::Secret),
                           Field("request_type", &AccessPayload::RequestType));
  }
};
struct IcePayload {
  std::string RequestType{kGetIceConfiguration}, Secret;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("request_type", &IcePayload::RequestType),
                           Field("secret", &IcePayload::Secret));
  }
};
struct ConnectPayload {
  std::string RequestType{kConnect}, Secret, ClientName;
  ClientInfo Info;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("request_type", &ConnectPayload::RequestType),
                           Field("secret", &ConnectPayload::Secret),
                           Field("client_name", &ConnectPayload::ClientName),
                           Field("client_info", &ConnectPayload::Info));
  }
};
struct RemovePayload {
  std::string RequestType{kRemove};
  static constexpr auto JsonFields() {
    return std::make_tuple(tv::json::Field("request_type", &RemovePayload::RequestType));
  }
};

// The envelope of every relayed request: the request token and the payload.
template <class P>
struct Envelope {
  std::string Token;
  P Payload;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("token", &Envelope::Token), Field("payload", &Envelope::Payload));
  }
};

// The first answer of a relayed request.
struct InitialResponse {
  std::string WayspanRequestId;
  static constexpr auto JsonFields() {
    return std::make_tuple(tv::json::Field("wayspanRequestId", &InitialResponse::WayspanRequestId));
  }
};

// ---- records of the final answers

struct AccessResponse {
  std::string Token, Secret, ResponseType;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("token", &AccessResponse::Token),
                           Field("secret", &AccessResponse::Secret),
                           Field("response_type", &AccessResponse::ResponseType));
  }
};

struct IceConfigResponse {
  IceConfig IceConfiguration;
  std::string ResponseType;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("ice_configuration", &IceConfigResponse::IceConfiguration),
                           Field("response_type", &IceConfigResponse::ResponseType));
  }
};

struct ServerInfo {
  std::string WgPubKey;
  int64_t UdpEchoPort = 0;
  std::string UdpEchoAddr;
  std::string TunnelAddr;
  int64_t TunnelMask = 0;
  PeerDesc Peer;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("wg_pub_key", &ServerInfo::WgPubKey),
                           Field("udp_echo_port", &ServerInfo::UdpEchoPort),
                           Field("udp_echo_addr", &ServerInfo::UdpEchoAddr),
                           Field("tunnel_addr", &ServerInfo::TunnelAddr),
                           Field("tunnel_mask", &ServerInfo::TunnelMask),
                           Field("peer_desc", &ServerInfo::Peer));
  }
};

struct ConnectResponse {
  std::string ResponseType;
  std::vector<std::string> DnsAddrs;
  std::string ClientIp;
  ServerInfo Server;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("response_type", &ConnectResponse::ResponseType),
                           Field("dns_addrs", &ConnectResponse::DnsAddrs),
                           Field("client_ip", &ConnectResponse::ClientIp),
                           Field("server_info", &ConnectResponse::Server));
  }
};

inline constexpr std::string_view kAccessGranted = "ACCESS_GRANTED";
inline constexpr std::string_view kIceConfiguration = "ICE_CONFIGURATION";
inline constexpr std::string_view kConnectResponse = "CONNECT_RESPONSE";

// ---- errors

// A first answer whose status is not 200: "unexpected HTTP code " and the status text. Found
// among wrapped errors with As<HttpStatusError>().
class HttpStatusError : public ErrorNode {
 public:
  HttpStatusError(long status, std::string text) : status(status), text(std::move(text)) {}
  std::string Message() const override { return "unexpected HTTP code " + text; }
  const long status;
  const std::string text;  // "404 Not Found"
};

// "404 Not Found": the code and the reason phrase (the standard one when the answer has none),
// printable ASCII only.
std::string StatusText(const https::Response& r);

// ---- the exchanges

// Takes the body of the final (200) answer; its error is the exchange's.
using ResponseHandler = std::function<Error(std::string_view body)>;

// Posts `body` (compact JSON) to "/wayspan", polls "/wayspan/<id>" every 300 ms until the
// answer, a failure or the end of `ctx`, and hands the answer's body to `handler`. The context's
// own error ends it when the context ends between polls.
Error WaitForResponse(std::string_view operation, const std::string& body,
                      const ResponseHandler& handler, const Context& ctx);

// Logs "[what] failed during [operation]: err" at error level when `err` is set; true then.
bool CheckError(std::string_view operation, std::string_view what, const Error& err);

// REQUEST_ACCESS for an invitation secret (exactly 36 characters, else ErrInvalidSecret() and
// no request). An answer of another type or one that does not decode is logged, and the
// exchange ends without error with what could be read.
struct AccessGrant {
  std::string Secret;  // the console's long-term secret
  std::string Token;   // the long-term request token
};
Result<AccessGrant> HandleInviteSecret(const std::string& inviteSecret, const std::string& clientId,
                                       const std::string& clientName, const Context& ctx);

// GET_ICE_CONFIGURATION for a console secret, bounded by the session context `ctx`. Errors: the
// context's own; ErrConnectionNotFound() when the cloud's first answer is 4xx;
// ErrIceConfigFailed() for any other failure or an empty list.
Result<IceConfig> HandleIceConfig(const std::string& secret, const Context& ctx);

// CONNECT for a console secret: the envelope with the client's description, run as the
// "connect" exchange bounded by `ctx`; `handler` takes the console's answer (ConnectResponse).
Error ConnectExchange(const std::string& secret, const std::string& clientName,
                      const ClientInfo& info, const ResponseHandler& handler, const Context& ctx);

// REMOVE for a console secret, sent by a task of its own; returns at once and never fails. The
// answer is only logged.
Error HandleRemove(const std::string& secret, const Context& ctx);

// GET "/wayspan/metadata?token=<token>". `response` is the decoded answer on success and the
// empty record on every failure.
Error HandleConsoleMetadata(const std::string& token, const Context& ctx,
                            config::ConsoleMetadataResponse* response);

// ---- helpers shared with the account exchanges

// A JSON text with the values of secret-bearing keys ("token", "secret", "credential",
// "stun_session_secret", ...) replaced, for debug lines; not JSON: a fixed text.
std::string MaskedJson(std::string_view text);

}  // namespace tv::wayspan
