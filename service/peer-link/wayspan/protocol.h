// One UDP socket of the peer-link library and everything that runs on it: STUN transactions
// with retransmission, one-off responses, listeners, TURN ChannelData, and authentication by
// realm. A reader task takes datagrams off the socket; one event-loop task owns all state and
// is the only writer. Other tasks talk to the loop only through its control queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/chan.h"
#include "kit/clock.h"
#include "kit/error.h"
#include "kit/waitgroup.h"
#include "peer-link/stun/addr.h"
#include "peer-link/stun/attributes.h"
#include "peer-link/stun/message.h"
#include "peer-link/wayspan/ice.h"
#include "peer-link/wayspan/session_secret.h"

namespace tv::peerlink::wayspan {

// 0 = plain datagram; otherwise the TURN channel number it is framed with.
using Channel = uint16_t;

// The realm of the peer-to-peer checks: short-term credentials keyed with the session secret.
inline constexpr const char* kPeerRealm = "peer-stun-wayspan";

inline constexpr size_t kBufferSize = 1500;
// Room for a full relayed frame: a 1500-byte payload behind its 4-byte ChannelData header.
inline constexpr size_t kReceiveBufferSize = kBufferSize + 4;
inline constexpr Duration kRetransmitInterval = std::chrono::milliseconds(500);
inline constexpr Duration kWriteTimeout = std::chrono::milliseconds(200);
inline constexpr int kMaxSendErrors = 3;
inline constexpr size_t kListenerQueueSize = 64;

// The errors put on result queues.
const Error& ErrOperationCancelled();    // "operation cancelled"
const Error& ErrTransactionTimedOut();   // "transaction timed out"
const Error& ErrServerAuth();            // "server authentication failed"
const Error& ErrPermanentSendFailure();  // "permanent send failure"

// A slice of a received datagram's buffer, shared rather than copied.
struct Bytes {
  std::shared_ptr<const std::vector<uint8_t>> storage;
  size_t offset = 0;
  size_t length = 0;

  static Bytes Copy(std::span<const uint8_t> b);
  std::span<const uint8_t> span() const {
    return storage ? std::span<const uint8_t>(storage->data() + offset, length)
                   : std::span<const uint8_t>();
  }
  std::vector<uint8_t> ToVector() const {
    auto s = span();
    return {s.begin(), s.end()};
  }
};

// A decoded message with where it came from (or goes to).
struct StunMessage {
  stun::Message msg;
  UDPAddr addr;
  Channel channel = 0;
  // Only on a response matched to a transaction: from the latest transmission to reception.
  std::optional<Duration> rtt;

  // For a TURN Data indication with DATA: the inner message, with this message's source.
  std::optional<StunMessage> DecodeDataIndication() const;
};

using StunMessageChan = Chan<StunMessage>;
using BytesChan = Chan<Bytes>;

struct RequestResult {
  std::optional<StunMessage> msg;
  Error err;
};

struct ProtocolRequest {
  stun::TransactionID transactionID{};
  UDPAddr addr;
  Channel channel = 0;
  std::vector<stun::Setter> setters;
  std::string realm;
  int maxAttempts = 0;
  Chan<RequestResult> result;
};

// Modifies a request before it is posted.
using RequestSetter = std::function<void(ProtocolRequest&)>;
RequestSetter NewRequestRealm(std::string realm);

using CancelProtocol = std::function<void()>;

// Builders of Binding messages.
std::vector<stun::Setter> WithBaseSetters(std::vector<stun::Setter> setters,
                                          std::vector<stun::Setter> base);
std::vector<stun::Setter> NewSuccessResponse(std::vector<stun::Setter> setters);
std::vector<stun::Setter> NewBindRequest(std::vector<stun::Setter> setters);

class Protocol {
 public:
  struct Shared;

  // Takes ownership of the bound UDP socket `fd`. The creator holds the first reference.
  // `server.auth` gives the long-term user name and password.
  static std::shared_ptr<Protocol> New(int fd, StunServer server, Clock& clock = SystemClock());
  ~Protocol();

  const UDPAddr& LocalAddr() const;
  // Released once the socket has been closed.
  WaitGroup& ClosedWg();

  std::pair<Chan<RequestResult>, CancelProtocol> NewRequestWithChannelEx(
      const UDPAddr& addr, int maxAttempts, Channel channel, std::vector<stun::Setter> setters,
      std::vector<RequestSetter> mods = {});
  // Success: one message in the queue. Failure: the queue closes without one.
  std::pair<StunMessageChan, CancelProtocol> NewRequestWithChannel(
      const UDPAddr& addr, int maxAttempts, Channel channel, std::vector<stun::Setter> setters,
      std::vector<RequestSetter> mods = {});
  std::pair<Chan<RequestResult>, CancelProtocol> NewRequestEx(
      const UDPAddr& addr, int maxAttempts, std::vector<stun::Setter> setters,
      std::vector<RequestSetter> mods = {}) {
    return NewRequestWithChannelEx(addr, maxAttempts, 0, std::move(setters), std::move(mods));
  }
  std::pair<StunMessageChan, CancelProtocol> NewRequest(const UDPAddr& addr, int maxAttempts,
                                                        std::vector<stun::Setter> setters,
                                                        std::vector<RequestSetter> mods = {}) {
    return NewRequestWithChannel(addr, maxAttempts, 0, std::move(setters), std::move(mods));
  }

  struct ListenerQueues {
    StunMessageChan messages;  // nil for a binary listener
    BytesChan bytes;           // nil unless binary
    CancelProtocol cancel;
  };
  ListenerQueues NewListenerImpl(const std::optional<UDPAddr>& remoteAddr, const std::string& realm,
                                 Channel channel, bool binary);
  std::pair<StunMessageChan, CancelProtocol> NewListener(const std::optional<UDPAddr>& remoteAddr,
                                                         const std::string& realm);
  std::pair<StunMessageChan, CancelProtocol> NewChannelListener(
      const std::optional<UDPAddr>& remoteAddr, const std::string& realm, Channel channel);
  std::pair<BytesChan, CancelProtocol> NewBinaryChannelListener(
      const std::optional<UDPAddr>& remoteAddr, Channel channel);

  // Answers `request` once, to its source and channel, with its transaction id.
  void SendResponse(const StunMessage& request, const std::string& realm,
                    std::vector<stun::Setter> setters);
  void SendBinary(const UDPAddr& addr, Bytes bytes, Channel channel);
  // Registers `realm` with short-term credentials keyed with the secret's text.
  void NewAuthRealm(const std::string& realm, const SessionSecret& secret);
  void AddRef();
  void DeleteRef();

  // Queue helpers: a task that reads and discards until the queue closes (nothing for a nil
  // queue), counted among the protocol's tasks.
  void Drain(const StunMessageChan& ch);
  void Drain(const BytesChan& ch);
  // Waits (real time) until every task of this protocol has ended; for tests and shutdown.
  bool WaitTasks(Duration limit);

  explicit Protocol(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

 private:
  std::shared_ptr<Shared> s_;
};

template <class T>
bool TryWrite(const Chan<T>& ch, T v) {
  return ch.TrySend(std::move(v));
}

// ChannelData framing: channel and payload length (2 bytes each, big-endian), then the payload.
std::vector<uint8_t> AddChannelHeader(std::span<const uint8_t> payload, Channel channel);

// What the reader makes of one datagram: a STUN packet (channel 0, the whole datagram), a
// ChannelData payload, or nothing (dropped).
struct ParsedDatagram {
  Channel channel = 0;
  size_t offset = 0;
  size_t length = 0;
};
std::optional<ParsedDatagram> ParseDatagram(std::span<const uint8_t> datagram);

}  // namespace tv::peerlink::wayspan
