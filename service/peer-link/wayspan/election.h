// The election of one path among those the workers hand out. The master holds the first
// direct path (or, failing one, the first relayed path for 5 s in case a direct one follows),
// nominates it and closes the rest; the slave takes the first path whose nomination by the
// other side came to its end.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "peer-link/wayspan/connection.h"
#include "peer-link/wayspan/stun_worker.h"
#include "peer-link/wayspan/tasks.h"

namespace tv::peerlink::wayspan {

// Stores the elected path in its peer, or closes it when the peer is closing or already has one.
using ElectFunc = std::function<void(const std::shared_ptr<Connection>&)>;

// Both run until `conns` is closed (every worker has ended); `label` starts their log lines.
void CollectConnectionsOnMaster(const ConnectionChan& conns, const std::string& label,
                                const ElectFunc& elect, const Tasks& tasks);
void CollectConnectionsOnSlave(const ConnectionChan& conns, const std::string& label,
                               const ElectFunc& elect, const Tasks& tasks);

}  // namespace tv::peerlink::wayspan
