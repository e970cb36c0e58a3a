// The connectivity probes: ICMP echo to one address (SendPing), loss and average round trip of
// a few echoes (performMultiplePings), the combined ping of the public target, the gateway and
// the DNS resolution time (GetCombinedPing), the DNS check against three public resolvers
// (DnsPing); and the ping loop's target list (SetTargets, Targets).
//
// The outside addresses are settings whose defaults are the public ones:
//   TIVORAN_PING_INTERNET_TARGET  the combined ping's internet target (8.8.8.8)
//   TIVORAN_DNS_CHECK_RESOLVERS   the DNS check's resolvers in order, separated by commas
//                                 (8.8.8.8:53,8.8.4.4:53,1.1.1.1:53)
//   TIVORAN_DNS_CHECK_TCP_TARGET  the address the DNS check tries over TCP when every resolver
//                                 failed (8.8.8.8:53)
//   TIVORAN_DNS_CHECK_DOMAIN      the domain whose A record the DNS check asks for
//                                 (example.com.)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/util/interface_data.h"
#include "daemon/util/ping_target.h"
#include "icmp/message.h"
#include "kit/context.h"
#include "kit/error.h"
#include "kit/json.h"

namespace tv::pingstore {

using icmp::Address;
using util::PingResult;
using util::PingTarget;

// The time one echo request waits for its reply.
inline constexpr std::chrono::milliseconds kPingTimeout{750};

struct PingResponse {
  double Loss = 0;   // percent of echo requests without a reply
  int64_t Ping = 0;  // average round trip of the answered ones, whole ms; 0 when none was

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("loss", &PingResponse::Loss), Field("ping", &PingResponse::Ping));
  }
  friend bool operator==(const PingResponse&, const PingResponse&) = default;
};

struct CombinedPingResponse {
  PingResponse Internet;
  PingResponse Gateway;
  int64_t DnsLatency = 0;  // ms

  static constexpr auto JsonFields() {
    using tv::json::Field;
    using T = CombinedPingResponse;
    return std::make_tuple(Field("internet", &T::Internet), Field("gateway", &T::Gateway),
                           Field("dnsLatency", &T::DnsLatency));
  }
};

// ---- the ping loop's targets

// Replaces the whole list (the API's /ping/set; an empty list when a WebSocket connection ends).
void SetTargets(std::vector<PingTarget> targets);
std::vector<PingTarget> Targets();
// Counts the replacements, so that the loop sees a new list in the middle of a pass.
uint64_t TargetsGeneration();

// ---- echo

// The identifier of every echo request of the process: the low 16 bits of its process id.
uint16_t PingId();
// The next sequence number: the low 16 bits of an atomic 32-bit counter, incremented first (the
// first request carries 1; the 65536th carries 0).
uint16_t NextSequence();

// One echo request to the address and its reply within kPingTimeout: the round trip in whole
// milliseconds (the fraction dropped), or nothing.
std::optional<int64_t> SendPing(const Address& address);

// The first address the system resolver gives for `host` (a literal address is itself). The
// wait ends with the context; the lookup then finishes on its own.
Result<Address> Resolve(const Context& ctx, const std::string& host);

// `count` echo requests to the first address of `address`, 100 ms apart: the loss and the
// average round trip (each counted as at least 1 ms). Stops early when the context ends; the
// caller no longer waits for the figures then.
PingResponse performMultiplePings(const std::string& address, int count,
                                  const Context& ctx = Context::Background());

// The figures of `count` requests of which those in `rtts` (ms) were answered.
PingResponse Summarize(int count, const std::vector<int64_t>& rtts);

// ---- combined ping

struct CombinedProbes {
  std::string internetTarget;                             // the setting
  std::function<util::Interface()> connectedInterface;    // GetConnectedInterfaceSignalInfo
  std::function<std::optional<std::string>()> defaultGw;  // GetDefaultGw
  std::function<std::pair<int64_t, Error>(const Context&)> dnsLatencyMillis;
  std::function<PingResponse(const std::string&, int, const Context&)> multiplePings;
};
// The probes of the running service: the inventory's readers and the setting.
CombinedProbes DefaultCombinedProbes();

// The internet target, the gateway (3 echoes each) and the DNS resolution time at once; only the
// end of the context makes it fail.
Result<CombinedPingResponse> GetCombinedPing(
    const Context& ctx, const CombinedProbes& probes = DefaultCombinedProbes());

// ---- DNS check

struct DnsCheckOptions {
  std::vector<std::string> resolvers;
  std::string domain;
  std::string tcpTarget;
  std::chrono::nanoseconds exchangeLimit = std::chrono::seconds(10);
  std::chrono::nanoseconds tcpLimit = std::chrono::seconds(2);
};
// The settings, with the public defaults.
DnsCheckOptions DnsCheckSettings();

// Whether one resolver after the other answers an A query of the domain with records. False
// when all fail (a TCP attempt then only tells the log why) or the context ends.
bool DnsPing(const Context& ctx, const DnsCheckOptions& options = DnsCheckSettings());

// Outside text for a log line: control characters escaped, long texts cut.
std::string LogText(std::string_view s);

}  // namespace tv::pingstore
