// A UDP path between the two sides that a check found: direct (a worker socket and the remote
// address) or relayed (a TURN channel, used through a local relay socket). The election
// nominates one and closes the others; the caller takes the elected one over.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "kit/chan.h"
#include "kit/context.h"
#include "kit/waitgroup.h"
#include "peer-link/wayspan/protocol.h"
#include "peer-link/wayspan/tasks.h"

namespace tv::peerlink::wayspan {

// Counts the socket of `proto` among the peer's tasks until it is closed and the protocol's own
// tasks have ended, so that waiting for the peer's tasks covers its sockets too.
void WatchSocket(const std::shared_ptr<Protocol>& proto, const Tasks& tasks);

class Connection {
 public:
  virtual ~Connection() = default;
  // A relayed path starts its relay; a direct path lets go of its socket (Close), so that the
  // tunnel can bind the same local port.
  virtual void Activate() = 0;
  // Released once the path's socket is closed, which happens when every user of it has let go.
  // Closing twice only answers the wait group again.
  virtual WaitGroup& Close() = 0;
  // For a direct path the worker socket's address; for a relayed one 127.0.0.1 and the port
  // where the tunnel listens.
  virtual const UDPAddr& GetLocalAddr() const = 0;
  // For a direct path the remote address; for a relayed one the local relay socket's address.
  virtual const UDPAddr& GetRemoteAddr() const = 0;
  virtual bool IsTurn() const = 0;
  // "198.18.10.10:50731 - 198.19.20.2:41641 | p2p | rtt 23ms".
  virtual std::string String() const = 0;
  // One value when the other side's nomination of this path has come to its end.
  virtual Chan<Unit> GetSlaveNomination() = 0;
  // Starts this side's nomination; the answer yields one value when it succeeded.
  virtual Chan<Unit> NominateMaster() = 0;
};

class StunConnection : public Connection {
 public:
  // `activate` is nil for a direct path. `slaveCancel` ends the slave nomination's context.
  StunConnection(std::shared_ptr<Protocol> proto, Tasks tasks, UDPAddr localAddr,
                 UDPAddr remoteAddr, Channel channel, Chan<Unit> activate, CancelFunc slaveCancel);

  void Activate() override;
  WaitGroup& Close() override;
  const UDPAddr& GetLocalAddr() const override { return localAddr_; }
  const UDPAddr& GetRemoteAddr() const override { return remoteAddr_; }
  bool IsTurn() const override { return channel_ != 0; }
  std::string String() const override;
  Chan<Unit> GetSlaveNomination() override { return slaveNominationDoneCh; }
  Chan<Unit> NominateMaster() override;

  Channel channel() const { return channel_; }
  void SetRtt(Duration rtt) { rttNs_ = rtt.count(); }
  std::optional<Duration> Rtt() const;

  // The nomination queues (unbuffered).
  const Chan<Unit> masterNominationStartCh{0};
  const Chan<Unit> masterNominationDoneCh{0};
  const Chan<Unit> slaveNominationDoneCh{0};

 private:
  std::shared_ptr<Protocol> proto_;
  Tasks tasks_;
  UDPAddr localAddr_;
  UDPAddr remoteAddr_;
  Channel channel_;
  Chan<Unit> activateTurnProxyCh_;
  // Cleared by the first Close: its absence marks a closed connection.
  CancelFunc slaveNominationCancel_;
  std::atomic<int64_t> rttNs_{-1};
};

}  // namespace tv::peerlink::wayspan
