/*
 * Runs both ends of the path election over STUN Binding requests. The master sends nominations
 * with shrinking waits and finishes when one goes unanswered; the slave answers them and finishes
 * when the latest wait runs out. Each side is a task that holds a protocol reference while it runs
 * and reports through a channel of the connection: a value means elected, a close without a value
 * means not elected. AwaitCheck covers the time before that, when a path is still being checked.
 */
#include "peer-link/wayspan/nomination.h"

namespace tv::peerlink::wayspan {

bool IsBindingRequest(const StunMessage& m) {
  return m.msg.type == stun::kBindingRequest;
}

void AnswerBinding(Protocol& proto, const StunMessage& request) {
  proto.SendResponse(request, kPeerRealm, NewSuccessResponse({}));
}

bool AwaitCheck(Protocol& proto, const StunMessageChan& result, const StunMessageChan& listener,
                const Context& ctx) {
  for (;;) {
    std::optional<StunMessage> response, m;
    switch (Select(OnRecv(result, response), OnRecv(listener, m), OnDone(ctx))) {
      case 0:
        return response.has_value();
      case 1:
        // An empty result here means that the listener was closed.
        if (!m) return false;
        if (IsBindingRequest(*m) && !NominationWait(*m)) AnswerBinding(proto, *m);
        break;
      default:
        return false;
    }
  }
}

// Both limits are inclusive: 50 gives 50 ms, while 49 counts as a plain request.
std::optional<Duration> NominationWait(const StunMessage& m) {
  if (!IsBindingRequest(m)) return std::nullopt;
  auto n = stun::GetNomination(m.msg);
  if (!n.ok() || n->Wait < kMinSlaveWaitMs || n->Wait > kMaxSlaveWaitMs) return std::nullopt;
  return std::chrono::milliseconds(n->Wait);
}

void HandleMasterNomination(const std::shared_ptr<Protocol>& proto,
                            const std::shared_ptr<StunConnection>& conn, const UDPAddr& dstAddr,
                            const Tasks& tasks) {
  // The reference is taken before the task is queued, so the caller may drop its own at once.
  proto->AddRef();
  tasks.Go([proto, conn, dstAddr, tasks] {
    Clock& clock = tasks.clock();
    // Blocks until NominateMaster is called; a closed channel skips the election.
    if (conn->masterNominationStartCh.Recv()) {
      Duration sum{};
      int64_t count = 0;
      bool closed = false;
      // Halving gives 2000, 1000, 500, 250 and 125; the next value, 62, is below 100 and ends the
      // loop.
      for (int64_t w = kFirstNominationWaitMs; w >= kLastNominationWaitMs && !closed; w /= 2) {
        Timer step(std::chrono::milliseconds(w), clock);  // the step's wait includes the send
        auto [result, cancel] = proto->NewRequestWithChannel(
            dstAddr, 10, conn->channel(), NewBindRequest({stun::Nomination({w})}),
            {NewRequestRealm(kPeerRealm)});
        std::optional<StunMessage> got;
        std::optional<TimePoint> fired;
        std::optional<Unit> start;
        int idx = Select(OnRecv(result, got), OnRecv(step.C(), fired),
                         OnRecv(conn->masterNominationStartCh, start));
        if (idx == 0) {
          // A result without a round-trip time still leads to the next step but stays out of the
          // mean.
          if (got && got->rtt) {
            sum += *got->rtt;
            ++count;
          }
          continue;
        }
        cancel();
        if (idx == 1) break;
        closed = true;  // the connection was closed
      }
      // At least one measured answer is needed, which also keeps the division valid. Answers after
      // 40, 20 and 10 ms, then silence, give 70 / 3 = 23.3 ms. The RTT is set before the signal so
      // that whoever receives the signal can read it.
      if (!closed && count > 0) {
        conn->SetRtt(sum / count);
        conn->masterNominationDoneCh.Send(Unit{});
      }
    }
    conn->masterNominationDoneCh.Close();
    proto->DeleteRef();
  });
}

void HandleSlaveNomination(const std::shared_ptr<Protocol>& proto,
                           const std::shared_ptr<StunConnection>& conn, StunMessageChan listener,
                           CancelProtocol cancelListener, Context ctx, const Tasks& tasks) {
  proto->AddRef();
  tasks.Go([proto, conn, listener, cancelListener, ctx, tasks] {
    std::optional<Timer> timer;
    std::optional<stun::TransactionID> last;
    for (;;) {
      std::optional<StunMessage> m;
      std::optional<TimePoint> fired;
      // Before the first nomination an empty Chan fills the timer's place; if it became ready, the
      // path would be elected without a nomination.
      Chan<TimePoint> timerC = timer ? timer->C() : Chan<TimePoint>();
      int idx = Select(OnRecv(listener, m), OnRecv(timerC, fired), OnDone(ctx));
      if (idx == 0) {
        if (!m) break;
        if (!IsBindingRequest(*m)) continue;
        // A wait of 2000 ms replaced after 1000 ms by one of 250 ms elects the path at 1250 ms.
        if (auto wait = NominationWait(*m); wait && m->msg.transaction_id != last) {
          // A new request restarts the wait; a retransmission of the same one does not.
          timer.emplace(*wait, tasks.clock());
          last = m->msg.transaction_id;
        }
        // Answering after the timer is set means that the wait is already running when the master
        // sees the response.
        AnswerBinding(*proto, *m);
        continue;
      }
      if (idx == 1) conn->slaveNominationDoneCh.Send(Unit{});
      break;
    }
    cancelListener();
    proto->DeleteRef();
    conn->slaveNominationDoneCh.Close();
  });
}

}  // namespace tv::peerlink::wayspan
