// The console simulator: a gateway console as the cloud sees it. It registers with the fake
// cloud, answers the requests the cloud relays to it (access, ICE configuration, connect,
// remove), and answers the secret exchange on the MQTT broker.
//
//   ConsoleSim sim(options);
//   if (Error e = sim.Start()) ...      // registered, subscribed, answering
//   sim.Stop();
//
// Modes make it misbehave on the MQTT side, for tests of the client's refusals.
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
};

class ConsoleSim {
 public:
  explicit ConsoleSim(ConsoleSimOptions options);
  ~ConsoleSim();
  ConsoleSim(const ConsoleSim&) = delete;
  ConsoleSim& operator=(const ConsoleSim&) = delete;

  Error Start();
  void Stop();
  // Secret exchanges answered so far.
  int Answered() const { return answered_.load(); }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::atomic<int> answered_{0};
};

// The reply payload the simulator sends for `mode` (see ConsoleSimOptions::mqttMode).
Result<std::string> ReplyPayload(const std::string& mode, const std::string& requestId,
                                 const std::string& secret);

}  // namespace tv::lab
