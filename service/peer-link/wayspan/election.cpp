/*
 * Picks a path on each side from the same kind of channel, but in opposite ways. The master
 * decides in one loop, then nominates its choice and waits for the result. The slave starts one
 * task per path, and each waits for the other side's nomination or for the end of the channel.
 */
#include "peer-link/wayspan/election.h"

#include <optional>

#include "peer-link/logger/log.h"
#include "peer-link/wayspan/peer.h"

namespace tv::peerlink::wayspan {

void CollectConnectionsOnMaster(const ConnectionChan& conns, const std::string& label,
                                const ElectFunc& elect, const Tasks& tasks) {
  std::shared_ptr<Connection> held;
  std::optional<Timer> turnTimer;
  for (bool waiting = true; waiting;) {
    std::optional<std::shared_ptr<Connection>> c;
    std::optional<TimePoint> fired;
    // Without a timer this is a nil channel, which never becomes ready, so the Select waits for
    // paths alone.
    Chan<TimePoint> timerC = turnTimer ? turnTimer->C() : Chan<TimePoint>();
    // A fired timer and a closed channel both end the loop with whatever is held, possibly
    // nothing.
    if (Select(OnRecv(conns, c), OnRecv(timerC, fired)) == 1 || !c) break;
    auto& conn = *c;
    logger::Infof("%v: connection candidate %v", label, *conn);
    if (conn->IsTurn()) {
      if (held) {
        conn->Close();
      } else {
        held = conn;
        turnTimer.emplace(kTurnPathWait, tasks.clock());
      }
    } else {
      if (held) held->Close();
      held = conn;
      waiting = false;
    }
  }
  if (!held) return;
  logger::Infof("%v: selected connection %v", label, *held);
  // Started before the wait below, so that late paths are still received and closed during the
  // nomination.
  tasks.Go([label, conns] {
    while (auto c = conns.Recv()) {
      logger::Infof("%v: ignored connection %v", label, **c);
      (*c)->Close();
    }
  });
  // A master never takes a nomination from the other side.
  tasks.Go([ch = held->GetSlaveNomination()] { ch.Drain(); });
  if (held->NominateMaster().Recv()) {
    elect(held);
  } else {
    held->Close();
  }
}

void CollectConnectionsOnSlave(const ConnectionChan& conns, const std::string& label,
                               const ElectFunc& elect, const Tasks& tasks) {
  auto [ctx, cancel] = WithCancel(Context::Background(tasks.clock()));
  while (auto c = conns.Recv()) {
    tasks.Go([label, elect, conn = *c, ctx = ctx] {
      logger::Infof("%v: slave connection candidate %v", label, *conn);
      std::optional<Unit> v;
      if (Select(OnRecv(conn->GetSlaveNomination(), v), OnDone(ctx)) == 0 && v) {
        logger::Infof("%v: nominated connection %v", label, *conn);
        elect(conn);
      } else {
        conn->Close();
      }
    });
  }
  // Releases the tasks whose path was not nominated; they close it.
  cancel();
}

}  // namespace tv::peerlink::wayspan
