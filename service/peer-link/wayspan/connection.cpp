/*
 * Carries the signals between the election and the tasks that work on one UDP path. NominateMaster
 * starts a nomination over one channel and hands back the channel for its result. Close does not
 * close the socket itself: it ends the start queue and the slave context, then returns the wait
 * group that tells when the socket is gone.
 */
#include "peer-link/wayspan/connection.h"

#include "kit/format.h"

namespace tv::peerlink::wayspan {

void WatchSocket(const std::shared_ptr<Protocol>& proto, const Tasks& tasks) {
  tasks.Go([proto] {
    // The wait for the socket has no limit; the minute for the protocol's tasks starts after it.
    proto->ClosedWg().Wait();
    proto->WaitTasks(std::chrono::minutes(1));
  });
}

StunConnection::StunConnection(std::shared_ptr<Protocol> proto, Tasks tasks, UDPAddr localAddr,
                               UDPAddr remoteAddr, Channel channel, Chan<Unit> activate,
                               CancelFunc slaveCancel)
    : proto_(std::move(proto)),
      tasks_(std::move(tasks)),
      localAddr_(std::move(localAddr)),
      remoteAddr_(std::move(remoteAddr)),
      channel_(channel),
      activateTurnProxyCh_(std::move(activate)),
      slaveNominationCancel_(std::move(slaveCancel)) {}

std::optional<Duration> StunConnection::Rtt() const {
  int64_t ns = rttNs_.load();
  // The field starts at -1, so a negative value means that no round trip was measured yet.
  if (ns < 0) return std::nullopt;
  return Duration(ns);
}

std::string StunConnection::String() const {
  std::string rtt;
  if (auto r = Rtt())
    rtt = Sprintf(" | rtt %dms", std::chrono::duration_cast<std::chrono::milliseconds>(*r).count());
  return Sprintf("%v - %v | %v%v", localAddr_, remoteAddr_, IsTurn() ? "turn" : "p2p", rtt);
}

Chan<Unit> StunConnection::NominateMaster() {
  masterNominationStartCh.Send(Unit{});
  return masterNominationDoneCh;
}

void StunConnection::Activate() {
  if (IsTurn()) {
    activateTurnProxyCh_.Send(Unit{});
  } else {
    Close();
  }
}

WaitGroup& StunConnection::Close() {
  if (!slaveNominationCancel_) return proto_->ClosedWg();
  masterNominationStartCh.Close();
  slaveNominationCancel_();
  slaveNominationCancel_ = nullptr;
  // No nomination task may stay blocked on a result nobody takes any more.
  tasks_.Go([ch = masterNominationDoneCh] { ch.Drain(); });
  tasks_.Go([ch = slaveNominationDoneCh] { ch.Drain(); });
  activateTurnProxyCh_.Close();
  return proto_->ClosedWg();
}

}  // namespace tv::peerlink::wayspan
