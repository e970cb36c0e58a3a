// ICMP echo over raw sockets, shared by every prober of the service (the connectivity pings and
// the discovery module's echo probe). Every raw ICMP socket of a host sees every reply that
// arrives, so a probe picks its own by the process's identifier and a sequence number that no
// other echo of the process carries at the same time; everything else is skipped.
//
//   icmp::Echo echo{target, icmp::EchoIdentifier(), icmp::NextSequence(), payload};
//   icmp::EchoResult r = icmp::SendEcho(echo, std::chrono::milliseconds(500));
//   if (r.status == icmp::EchoStatus::kReply) ... r.received - r.sent ...
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::icmp {

using IpAddress = boost::asio::ip::address;
using SteadyTime = std::chrono::steady_clock::time_point;

// The identifier of every echo request of this process: the low 16 bits of the process id.
uint16_t EchoIdentifier();
// The next sequence number: one process-wide 32-bit counter, incremented atomically for every
// echo request of any prober; the request carries its low 16 bits (the first is 1).
uint16_t NextSequence();

struct Echo {
  IpAddress target;  // IPv4 (also IPv4-mapped IPv6) or IPv6
  uint16_t id = 0;
  uint16_t seq = 0;
  std::string data;  // the payload, echoed back by the target
};

enum class EchoStatus {
  kReply,        // the target's echo reply to this request
  kUnreachable,  // an ICMP error quoting this request (host or port unreachable, time exceeded)
  kTimeout,      // nothing of this request's before the limit
  kNoSocket,     // the raw socket could not be opened (no rights, no such family)
  kSendFailed,   // the request could not be sent
};

struct EchoResult {
  EchoStatus status = EchoStatus::kTimeout;
  IpAddress from;         // the reply's sender (kReply, kUnreachable)
  SteadyTime sent{};      // just before the request left
  SteadyTime received{};  // when the reply was read
  std::string data;       // the reply's payload
  int skipped = 0;        // messages that were not this request's
  int malformed = 0;      // of them, those that did not parse as ICMP
  int error = 0;          // errno of kNoSocket and kSendFailed
};

// Sends one echo request and waits at most `timeout` for its reply. A unicast target's reply
// must carry the request's identifier and sequence number; for a multicast target any reply
// with the identifier counts (every member answers the same request). An ICMP error message
// that quotes this very request ends the wait; any other message is skipped.
EchoResult SendEcho(const Echo& echo, std::chrono::nanoseconds timeout);

// The wire form, exposed for tests and fakes.
namespace wire {

// ICMPv4 and ICMPv6 message types used here.
inline constexpr uint8_t kEchoReply4 = 0, kEchoRequest4 = 8, kUnreachable4 = 3, kSourceQuench4 = 4,
                         kTimeExceeded4 = 11, kParameterProblem4 = 12;
inline constexpr uint8_t kEchoRequest6 = 128, kEchoReply6 = 129, kUnreachable6 = 1,
                         kPacketTooBig6 = 2, kTimeExceeded6 = 3, kParameterProblem6 = 4;

// An echo request or reply: type, code 0, checksum, identifier, sequence, payload. The ICMPv4
// checksum is filled in; the ICMPv6 one is the kernel's (it covers the pseudo header).
std::string EncodeEcho(bool v6, uint8_t type, uint16_t id, uint16_t seq, std::string_view data);

// One received ICMP message (the bytes after any IP header).
struct Message {
  uint8_t type = 0;
  uint8_t code = 0;
  // Echo request and reply: the echo body.
  uint16_t id = 0;
  uint16_t seq = 0;
  std::string_view data;
  // Error messages: the echo request they quote, when they quote one of this family's.
  std::optional<std::pair<uint16_t, uint16_t>> quoted;  // id, seq
};

// Parses an ICMPv4 or ICMPv6 message; nullopt when it is too short for its type.
std::optional<Message> Parse(bool v6, std::string_view bytes);
// The ICMP message of an IPv4 packet as a raw IPv4 socket reads it (header included);
// nullopt when the header is malformed.
std::optional<std::string_view> StripIPv4Header(std::string_view packet);
// The Internet checksum of `bytes`.
uint16_t Checksum(std::string_view bytes);

}  // namespace wire
}  // namespace tv::icmp
