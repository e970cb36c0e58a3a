// Election of one path by nomination. The master sends a short series of Binding requests that
// carry the nomination attribute {"wait":W} with W = 2000, 1000, 500, 250, 125 ms, each as soon
// as the last was answered; the slave answers every request and takes the path as elected W ms
// after the last nomination request it saw.
#pragma once

#include <memory>
#include <optional>

#include "kit/context.h"
#include "peer-link/wayspan/connection.h"
#include "peer-link/wayspan/protocol.h"
#include "peer-link/wayspan/tasks.h"

namespace tv::peerlink::wayspan {

inline constexpr int64_t kFirstNominationWaitMs = 2000;
inline constexpr int64_t kLastNominationWaitMs = 100;  // steps run while W is at least this
inline constexpr int64_t kMinSlaveWaitMs = 50;
inline constexpr int64_t kMaxSlaveWaitMs = 5000;

// The wait of a nomination request: a Binding request whose attribute 0x0013 is the JSON of a
// nomination with a wait from 50 to 5000 ms. Anything else is a plain Binding request.
std::optional<Duration> NominationWait(const StunMessage& m);

// The master's nomination of `conn` towards `dstAddr` (over the connection's channel). Takes a
// protocol reference before its task starts; the task waits for NominateMaster.
void HandleMasterNomination(const std::shared_ptr<Protocol>& proto,
                            const std::shared_ptr<StunConnection>& conn, const UDPAddr& dstAddr,
                            const Tasks& tasks);

// The slave's side: answers every Binding request from `listener` and yields the path once the
// master's last nomination wait has passed. Takes over the listener; ends with `ctx`.
void HandleSlaveNomination(const std::shared_ptr<Protocol>& proto,
                           const std::shared_ptr<StunConnection>& conn, StunMessageChan listener,
                           CancelProtocol cancelListener, Context ctx, const Tasks& tasks);

// Answers a Binding request with a Binding success response in the peer realm, to its source
// and over its channel.
void AnswerBinding(Protocol& proto, const StunMessage& request);

bool IsBindingRequest(const StunMessage& m);

// Waits for a check's result while answering the other side's plain Binding requests from
// `listener`; its nomination requests stay unanswered until this side's check has succeeded.
// True on a response that passed validation; false on a failure, a closed listener or the end
// of `ctx`.
bool AwaitCheck(Protocol& proto, const StunMessageChan& result, const StunMessageChan& listener,
                const Context& ctx);

}  // namespace tv::peerlink::wayspan
