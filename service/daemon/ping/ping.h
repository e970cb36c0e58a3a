// The ping loop: pings every target the pages chose, one after another, and pushes the round
// trips as one "ping_result" frame per pass; then pauses SPEED_PING_INTERVAL_MILLIS.
//
//   auto loop = std::make_shared<ping::Loop>(ping::LoopOptions{.send = ...});
//   Go([loop] { loop->Run(); });   // returns after Stop
//   loop->Stop();
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/pingStore/ping_store.h"
#include "kit/context.h"

namespace tv::ping {

using util::PingResult;
using util::PingTarget;

struct LoopOptions {
  // Sends one pass's results to the pages (the API's "ping_result" frame).
  std::function<void(const std::vector<PingResult>&)> send;
  // Replaceable in tests; the defaults are the ping store's.
  std::function<std::vector<PingTarget>()> targets = pingstore::Targets;
  std::function<uint64_t()> generation = pingstore::TargetsGeneration;
  std::function<Result<pingstore::Address>(const Context&, const std::string&)> resolve =
      pingstore::Resolve;
  std::function<std::optional<int64_t>(const pingstore::Address&)> sendPing = pingstore::SendPing;
  // The pause between passes in ms, read at every pass; SPEED_PING_INTERVAL_MILLIS by default.
  std::function<int64_t()> intervalMillis;
};

class Loop {
 public:
  // `parent` carries the clock of the pauses.
  explicit Loop(LoopOptions options, const Context& parent = Context::Background());
  ~Loop();

  // The loop; returns only after Stop. Runs once per object.
  void Run();
  // Asks the loop to end: it notices before its next target, in a pause, or while a name is
  // being resolved.
  void Stop();

 private:
  // One pass over the list; nothing when it was stopped or the list changed under it.
  std::optional<std::vector<PingResult>> Pass(const std::vector<PingTarget>& list,
                                              uint64_t generation);
  bool Stopped() const { return shouldStop_.load(); }

  LoopOptions options_;
  Context ctx_;
  CancelFunc cancel_;
  std::atomic<bool> shouldStop_{false};
};

}  // namespace tv::ping
