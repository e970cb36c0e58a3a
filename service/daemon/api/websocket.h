// The event channel: one WebSocket at /ws, one current client, frames of compact JSON
// {"type":...,"payload":...} and a line feed, each written whole under one lock.
//
//   std::shared_ptr<tv::api::WebSocketHub> hub = api.hub();   // handed to the senders
//   hub->SendSpeedStage("inet_down");
//   hub->SendPingResult(results);   // from the ping loop
//
// Senders may block for at most the write limit (a client that stops reading loses its
// connection then) and must not be called on the API's network threads.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/api/router.h"
#include "kit/clock.h"
#include "kit/json.h"

namespace tv::api {

// Payloads of the frames this package builds.
struct SpeedTestProgress {
  std::string stage;
  int64_t speed = 0;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("stage", &SpeedTestProgress::stage),
                           json::Field("speed", &SpeedTestProgress::speed));
  }
};

struct SpeedTestResult {
  std::vector<int64_t> downValues;
  std::vector<int64_t> upValues;
  static constexpr auto JsonFields() {
    // A series without values is written as null.
    return std::make_tuple(
        json::Field("downValues", &SpeedTestResult::downValues, json::kNullIfEmpty),
        json::Field("upValues", &SpeedTestResult::upValues, json::kNullIfEmpty));
  }
};

struct ConnectionStatistics {
  std::string invitationSecret;
  int64_t rx = 0;
  int64_t tx = 0;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("invitationSecret", &ConnectionStatistics::invitationSecret),
                           json::Field("rx", &ConnectionStatistics::rx),
                           json::Field("tx", &ConnectionStatistics::tx));
  }
};

template <class Device>
struct DiscoveryDevice {
  Device device;
  std::string ifc;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("device", &DiscoveryDevice::device),
                           json::Field("ifc", &DiscoveryDevice::ifc));
  }
};

// The event channel's hub: the one current client and every open connection. The API owns it
// (Api::hub()) and serves its connections; packages that send frames are handed it, and tests
// make their own with their API.
class WebSocketHub {
 public:
  WebSocketHub();
  ~WebSocketHub();
  WebSocketHub(const WebSocketHub&) = delete;
  WebSocketHub& operator=(const WebSocketHub&) = delete;

  // Writes one frame text (already JSON and line feed) to the current client; nothing without
  // one.
  void SendFrame(std::string frame);

  // One frame of `type` with `payload`.
  template <class T>
  void SendMessage(std::string_view type, const T& payload) {
    std::string frame = "{\"type\":";
    json::AppendQuoted(frame, type);
    frame += ",\"payload\":";
    frame += json::Encode(payload);
    frame += "}\n";
    SendFrame(std::move(frame));
  }

  void SendConnectionStatistics(const std::string& invitation_secret, int64_t rx, int64_t tx) {
    SendMessage("connection_statistics", ConnectionStatistics{invitation_secret, rx, tx});
  }
  template <class Info>
  void SendSpeedStarted(const Info& info) {
    SendMessage("speed_started", info);
  }
  void SendSpeedStage(const std::string& stage) { SendMessage("speed_stage", stage); }
  void SendSpeedProgress(const std::string& stage, int64_t speed) {
    SendMessage("speed_progress", SpeedTestProgress{stage, speed});
  }
  void SendSpeedFinished(const std::vector<int64_t>& downs, const std::vector<int64_t>& ups) {
    SendMessage("speed_finished", SpeedTestResult{downs, ups});
  }
  template <class Device>
  void SendDiscoveredDevice(const Device& device, const std::string& ifc) {
    SendMessage("discovery", DiscoveryDevice<Device>{device, ifc});
  }
  template <class PingResult>
  void SendPingResult(const std::vector<PingResult>& results) {
    // An empty list goes out as [], never null.
    if (results.empty()) {
      SendFrame("{\"type\":\"ping_result\",\"payload\":[]}\n");
      return;
    }
    SendMessage("ping_result", results);
  }

  // Called whenever a WebSocket connection ends: the ping loop empties its targets here.
  void SetPingTargetsClearer(std::function<void()> clear);
  // How long one frame write may take before the connection is dropped (default 10 s).
  void SetWriteLimit(Duration limit);
  // A connection from which nothing came for half this long is pinged; one from which nothing
  // came for the whole of it, not even the pong, is closed (default 60 s; connections made
  // from then on).
  void SetIdleLimit(Duration limit);

  // The API's side.
  // Completes the upgrade on `stream` (already checked) and makes it the current client.
  void Accept(boost::beast::tcp_stream stream, RawRequest req);
  // Closes every WebSocket connection (service stop).
  void CloseAll();
  // Number of open connections.
  size_t OpenConnections() const;
  // Room for a new connection at the server's cap: closes the connection, other than the
  // current client, that was opened first; it gets no frames. False when there is none.
  bool CloseOldestReplaced();
  // Upgrades completed so far (tests wait on it: the new connection is current by the time it
  // counts).
  uint64_t AcceptedConnections() const;
  // Drops the current client and the record of open connections once the network loop stopped.
  void Forget();

  struct State;  // inside websocket.cpp; the connections share it

 private:
  std::shared_ptr<State> state_;
};

namespace ws {

// The refusal of an upgrade request, in the order of the checks (token, then handshake), or
// nullopt when the upgrade may go ahead.
std::optional<Response> CheckUpgrade(const RawRequest& req,
                                     const auth::Authenticator& authenticator);

}  // namespace ws
}  // namespace tv::api
