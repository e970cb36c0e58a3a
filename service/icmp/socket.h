// Raw ICMP sockets and the one echo exchange that every ICMP probe of the service makes.
//
//   auto r = icmp::Echo(address, pingId, seq);   // 750 ms unless EchoOptions say otherwise
//   if (r) use(r->rtt);
//
// Every raw ICMP socket of a host sees every ICMP message the host receives: other probes'
// replies, port-unreachables, and on loopback the echo requests themselves. The socket asks the
// kernel for echo replies only, and the exchange skips any message that is not its own reply
// (other identifier or sequence number, other type, unreadable) and waits on for its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>

#include "icmp/message.h"
#include "kit/error.h"

namespace tv::icmp {

using SteadyTime = std::chrono::steady_clock::time_point;

// The wait for a reply ended at its deadline. Searchable with Is.
const Error& ErrTimeout();

struct Received {
  Address from;
  Message message;
  SteadyTime at;
};

class Socket {
 public:
  struct Options {
    // Only echo replies reach the socket (ICMP_FILTER, ICMP6_FILTER); off, every ICMP message
    // of the family does (tests of the skipping).
    bool echoRepliesOnly = true;
  };

  // A raw ICMPv4 socket on 0.0.0.0 or ICMPv6 socket on ::. Fails without the right to open raw
  // sockets (CAP_NET_RAW).
  static Result<std::unique_ptr<Socket>> Open(Family family, Options options);
  static Result<std::unique_ptr<Socket>> Open(Family family) { return Open(family, Options{}); }
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  Family family() const { return family_; }
  int fd() const { return fd_; }

  // Sends one ICMP message (as EchoRequest builds it) to the address.
  Error SendTo(const Address& to, std::span<const uint8_t> message);

  enum class Verdict { kSkip, kAccept };
  // Reads messages until `match` accepts one or the deadline passes (ErrTimeout). Messages that
  // do not parse are skipped without asking `match`.
  Result<Received> Receive(SteadyTime deadline,
                           const std::function<Verdict(const Received&)>& match);

 private:
  Socket(Family family, int fd) : family_(family), fd_(fd) {}
  Family family_;
  int fd_;
};

struct EchoOptions {
  std::span<const uint8_t> payload;
  std::chrono::nanoseconds timeout = std::chrono::milliseconds(750);
  // Any sequence number of this identifier is taken (a multicast target answers from many
  // hosts, each to the request it saw).
  bool anySequence = false;
  // Only a reply from the target's own address is taken (a unicast target answers from it), so
  // another host's reply that happens to carry the same numbers is skipped.
  bool fromTarget = false;
  Socket::Options socket;
};

struct EchoReply {
  std::chrono::nanoseconds rtt{0};  // from just before the send to the reply's arrival
  Address from;
  Message message;
};

// One echo request to `to` on a socket of its own, and the wait for its reply (an echo reply
// with the identifier and, unless anySequence, the sequence number). The socket is closed on
// every way out.
Result<EchoReply> Echo(const Address& to, uint16_t id, uint16_t seq,
                       const EchoOptions& options = {});

}  // namespace tv::icmp
