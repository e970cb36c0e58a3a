// The console simulator: a gateway console as the cloud and the VPN client see it. It registers
// with the fake cloud, answers the requests the cloud relays to it (access, ICE configuration,
// connect, remove), answers the secret exchange on the MQTT broker, and for each CONNECT runs
// the peer link as the master side (on the service's own library), puts the elected path's
// port and the client's key on its WireGuard interface (wireguard-go), and answers the client's
// UDP echo through the tunnel.
//
//   ConsoleSim sim(options);
//   if (Error e = sim.Start()) ...      // registered, subscribed, answering
//   sim.Stop();
//
// Misbehaviour on demand: `mqttMode` on the MQTT side, and the control file, read at every use,
// whose lines switch on
//   refuse        every relayed request is answered ACCESS_DENIED
//   slow MS       every relayed answer comes MS milliseconds late
//   drop-echo     echo requests go unanswered
//   vanish        the console is gone: no answers, no echo, the tunnel's link down, no more polls
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/aws/aws.h"
#include "kit/chan.h"
#include "kit/context.h"
#include "kit/error.h"
#include "kit/json.h"

namespace tv::lab {

struct ConsoleSimOptions {
  std::string cloud;     // the fake cloud's base address
  std::string iotHost;   // the broker's host[:port]
  std::string caBundle;  // empty: TIVORAN_CA_BUNDLE
  std::string deviceId;
  std::string secret;                    // the long-term console secret
  std::vector<std::string> invitations;  // invitation secrets the console has handed out
  std::vector<std::string> accounts;     // access tokens of the accounts that list it
  bool owner = true;
  int64_t registrationTimestamp = 1700000000000;
  std::string name = "Lab Console", model = "LCX", wanIp = "198.19.0.40";
  std::string iceJson = "[]";  // the ICE configuration it answers
  int pollsBeforeAnswer = 0;   // ignored by a live console; kept for the metadata record
  // How it answers the secret exchange: "normal", "wrong-type" (body frame first),
  // "uncompressed" (body frame with flag 0), "wrong-topic", "duplicate", "oversized", "silent".
  std::string mqttMode = "normal";
  // False: no MQTT connection (tests of the relayed requests alone).
  bool mqtt = true;

  // The tunnel: "wireguard" (wireguard-go on `wgInterface` with `tunnelCidr`, in this network
  // namespace) or "none" (peer link and echo only).
  std::string tunnel = "none";
  std::string wgInterface;
  std::string tunnelCidr = "198.18.100.1/24";
  // What CONNECT answers: the client's two tunnel addresses and prefix, its DNS servers, and the
  // echo service: by default on port 8008 of the console's tunnel address, without a tunnel on
  // a free port of 127.0.0.1 (port 0: any free port, see EchoPort()).
  std::string clientIp = "198.18.100.2";
  std::string clientTunnelAddr = "198.18.100.3";
  int tunnelMask = 24;
  std::vector<std::string> dns = {"198.18.100.1"};
  std::string echoAddr;
  int echoPort = -1;
  // The peer link's local addresses; empty: those of the machine's interfaces.
  std::vector<std::string> peerAddrs;
  // How long a CONNECT's peer waits for its path.
  int pathWaitMs = 30000;
  // The control file (see above); empty: none.
  std::string control;
};

class ConsoleSim {
 public:
  explicit ConsoleSim(ConsoleSimOptions options);
  ~ConsoleSim();
  ConsoleSim(const ConsoleSim&) = delete;
  ConsoleSim& operator=(const ConsoleSim&) = delete;

  // Brings the tunnel end and the echo up, registers and starts answering. Call it on the
  // thread that lives as long as the simulator: wireguard-go ends with that thread.
  Error Start();
  void Stop();
  // Secret exchanges answered so far.
  int Answered() const { return answered_.load(); }
  // Echo requests answered so far, and the echo's port.
  int Echoed() const;
  int EchoPort() const;
  // Paths the peer link elected so far (one per CONNECT that came through).
  int Paths() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::atomic<int> answered_{0};
};

// The reply payload the simulator sends for `mode` (see ConsoleSimOptions::mqttMode).
Result<std::string> ReplyPayload(const std::string& mode, const std::string& requestId,
                                 const std::string& secret);

}  // namespace tv::lab
