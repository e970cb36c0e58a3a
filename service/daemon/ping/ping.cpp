#include "daemon/ping/ping.h"

#include "daemon/logger/log.h"
#include "daemon/util/env.h"

namespace tv::ping {
namespace {

// Warnings about unresolvable targets per pass; a long list of bad names must not flood the
// log every second.
constexpr int kInvalidAddressLinesPerPass = 5;

}  // namespace

Loop::Loop(LoopOptions options, const Context& parent)
    : options_(std::move(options)), ctx_(parent) {
  std::tie(ctx_, cancel_) = WithCancel(parent);
  if (!options_.intervalMillis)
    options_.intervalMillis = [] { return util::GetEnvInt("SPEED_PING_INTERVAL_MILLIS"); };
}

Loop::~Loop() {
  cancel_();
}

void Loop::Stop() {
  shouldStop_.store(true);
  cancel_();
}

std::optional<std::vector<PingResult>> Loop::Pass(const std::vector<PingTarget>& list,
                                                  uint64_t generation) {
  std::vector<PingResult> results;
  results.reserve(list.size());
  int invalid = 0;
  for (const auto& target : list) {
    if (Stopped()) return std::nullopt;
    // A new list starts a new pass at once: with a long list the pages would otherwise wait a
    // whole pass for the targets they just chose.
    if (options_.generation() != generation) return std::nullopt;
    auto address = options_.resolve(ctx_, target.PingUrl);
    if (!address) {
      if (Stopped()) return std::nullopt;
      if (++invalid <= kInvalidAddressLinesPerPass)
        logger::Warningf("PING: Invalid ping address %s for ping target %s. Error: %v",
                         pingstore::LogText(target.PingUrl), pingstore::LogText(target.Name),
                         pingstore::LogText(address.error().Message()));
      results.push_back({target.ID, -1});
      continue;
    }
    if (auto rtt = options_.sendPing(*address)) {
      results.push_back({target.ID, *rtt});
      logger::Debugf("PING: pinged target %s with RTT %d ms", pingstore::LogText(target.PingUrl),
                     *rtt);
    } else {
      results.push_back({target.ID, -1});
    }
  }
  if (invalid > kInvalidAddressLinesPerPass)
    logger::Warningf("PING: %d more invalid ping addresses in this pass (suppressed)",
                     invalid - kInvalidAddressLinesPerPass);
  return results;
}

void Loop::Run() {
  logger::Info("PING: starting");
  while (!Stopped()) {
    int64_t interval = options_.intervalMillis();
    if (interval <= 0) {
      // Without a pause the passes would follow each other as fast as the CPU allows. The
      // setting comes from the environment, which does not change while the service runs.
      logger::Error(
          "PING: SPEED_PING_INTERVAL_MILLIS is not a positive number of milliseconds; the ping "
          "loop sends nothing");
      ctx_.Done().Recv();
      break;
    }
    uint64_t generation = options_.generation();
    auto list = options_.targets();
    auto results = Pass(list, generation);
    if (Stopped()) break;
    if (!results) continue;
    options_.send(*results);
    (void)Sleep(ctx_, std::chrono::milliseconds(interval));
  }
  logger::Info("PING: stopped");
}

}  // namespace tv::ping
