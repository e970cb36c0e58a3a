/*
 * Measures connectivity: echo loss and round trip, a combined ping of internet target, gateway and
 * DNS time, and a DNS check that tries resolvers in turn. GetCombinedPing and DnsPing run their
 * probes as separate tasks that report through buffered channels, so the end of the context frees
 * the caller while a task finishes alone. For that reason tasks capture copies, not references.
 * The ping loop's target list is separate state, kept with its generation counter under one mutex.
 */
#include "daemon/pingStore/ping_store.h"

#include <cstdlib>
#include <mutex>
#include <random>

#include "daemon/interfaces/interfaces.h"
#include "daemon/logger/log.h"
#include "daemon/pingStore/dns.h"
#include "kit/env.h"
#include "kit/format.h"
#include "kit/strings.h"
#include "kit/waitgroup.h"

namespace tv::pingstore {
namespace {

std::mutex targetsMu;
std::vector<PingTarget> targets;
uint64_t targetsGeneration = 0;

std::string Setting(const char* name, const char* fallback) {
  return GetEnvOr(name, fallback);
}

struct pingResult {
  std::string target;  // "internet" or "gateway"
  PingResponse result;
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

void SetTargets(std::vector<PingTarget> list) {
  std::lock_guard l(targetsMu);
  // List and counter change under the same lock; the counter moves even when the new list equals
  // the old one.
  targets = std::move(list);
  ++targetsGeneration;
}

std::vector<PingTarget> Targets() {
  std::lock_guard l(targetsMu);
  return targets;
}

// Taken under a separate lock from Targets, so a replacement can fall between the two calls.
// Reading the generation first means a later comparison still notices it.
uint64_t TargetsGeneration() {
  std::lock_guard l(targetsMu);
  return targetsGeneration;
}

std::string LogText(std::string_view s) {
  // Limits the input, not the output: 256 control characters become 1024 characters of escapes.
  constexpr size_t kMax = 256;
  std::string out;
  for (size_t i = 0; i < s.size() && i < kMax; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) {
      out += Sprintf("\\x%02x", int(c));
    } else if (c == '\\') {
      // Doubled so that a backslash in the text cannot pass for an escape: a newline logs as \x0a,
      // the four typed characters as \\x0a.
      out += "\\\\";
    } else {
      out += char(c);
    }
  }
  if (s.size() > kMax) out += Sprintf("...(%d bytes)", int64_t(s.size()));
  return out;
}

PingResponse performMultiplePings(const std::string& address, int count, const Context& ctx) {
  auto resolved = Resolve(ctx, address);
  if (!resolved) {
    logger::Warningf("Failed to resolve address %s: %v", LogText(address),
                     LogText(resolved.error().Message()));
    return {100, 0};
  }
  std::vector<int64_t> rtts;
  for (int i = 0; i < count; ++i) {
    // Pauses between requests only, so three echoes take two pauses.
    if (i > 0 && Sleep(ctx, std::chrono::milliseconds(100))) break;
    if (ctx.Err()) break;
    if (auto rtt = SendPing(*resolved)) rtts.push_back(*rtt);
  }
  // Passes the planned count, so requests skipped by an early stop count as lost.
  return Summarize(count, rtts);
}

PingResponse Summarize(int count, const std::vector<int64_t>& rtts) {
  if (rtts.empty() || count <= 0) return {100, 0};
  int64_t sum = 0;
  // SendPing drops fractions, so a fast reply can be 0 ms; counting it as 1 keeps an average of 0
  // for "no reply". With count 3 and rtts {0, 20}: loss 33.3, average 21 / 2 = 10.
  for (int64_t rtt : rtts) sum += std::max<int64_t>(rtt, 1);
  int64_t answered = int64_t(rtts.size());
  return {double(count - answered) / double(count) * 100, sum / answered};
}

CombinedProbes DefaultCombinedProbes() {
  return {
      .internetTarget = Setting("TIVORAN_PING_INTERNET_TARGET", "8.8.8.8"),
      .connectedInterface = [] { return interfaces::GetConnectedInterfaceSignalInfo(); },
      .defaultGw = [] { return interfaces::GetDefaultGw(); },
      .dnsLatencyMillis = [](const Context& ctx) { return interfaces::GetDnsLatencyMillis(ctx); },
      .multiplePings = performMultiplePings,
  };
}

Result<CombinedPingResponse> GetCombinedPing(const Context& ctx, const CombinedProbes& probes) {
  util::Interface connected = probes.connectedInterface();
  std::string gatewayIP = connected.DefaultGwMaybe;
  // Falls back in order: the interface's own gateway, the system's default gateway, then the
  // interface's first address.
  if (gatewayIP.empty()) {
    if (auto gw = probes.defaultGw())
      gatewayIP = *gw;
    else if (!connected.Address.empty())
      gatewayIP = connected.Address.front();
  }
  logger::Infof("gatewayIP %s", gatewayIP);

  // Room for every message: no task ever waits on a caller that has gone.
  Chan<pingResult> pings(2);
  Chan<int64_t> dnsLatency(1);
  auto deliver = [ctx](const auto& chan, auto value) {
    if (!ctx.Err()) chan.TrySend(std::move(value));
  };
  Go([=] {
    deliver(pings, pingResult{"internet", probes.multiplePings(probes.internetTarget, 3, ctx)});
  });
  if (gatewayIP.empty()) {
    logger::Info("gatewayIP is empty");
    // Stands in for the missing probe, since the loop below waits for exactly two messages; it
    // reports no loss.
    pings.TrySend(pingResult{"gateway", {0, 0}});
  } else {
    Go([=] { deliver(pings, pingResult{"gateway", probes.multiplePings(gatewayIP, 3, ctx)}); });
  }
  Go([=] {
    auto [millis, err] = probes.dnsLatencyMillis(ctx);
    if (err) {
      logger::Warningf("Failed to get DNS latency: %v", err);
      // A failed measurement is reported as 0 ms and does not fail the combined ping.
      millis = 0;
    }
    deliver(dnsLatency, millis);
  });

  CombinedPingResponse response;
  // The two results arrive in either order; the target's name, not the position, picks the field.
  for (int i = 0; i < 2; ++i) {
    Error ended;
    auto got = pings.Recv(ctx, &ended);
    if (!got) return ended;
    (got->target == "internet" ? response.Internet : response.Gateway) = got->result;
  }
  Error ended;
  auto latency = dnsLatency.Recv(ctx, &ended);
  if (!latency) return ended;
  response.DnsLatency = *latency;
  return response;
}

DnsCheckOptions DnsCheckSettings() {
  DnsCheckOptions o;
  std::string resolvers =
      Setting("TIVORAN_DNS_CHECK_RESOLVERS", "8.8.8.8:53,8.8.4.4:53,1.1.1.1:53");
  for (auto part : Split(resolvers, ','))
    if (!part.empty()) o.resolvers.emplace_back(part);
  o.domain = Setting("TIVORAN_DNS_CHECK_DOMAIN", "example.com.");
  if (o.domain.back() != '.') o.domain += '.';
  o.tcpTarget = Setting("TIVORAN_DNS_CHECK_TCP_TARGET", "8.8.8.8:53");
  return o;
}

bool DnsPing(const Context& ctx, const DnsCheckOptions& o) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  for (const auto& resolver : o.resolvers) {
    uint16_t id = uint16_t(rng());
    auto start = std::chrono::steady_clock::now();
    Chan<Result<dns::Response>> report(1);
    // The exchange does not see ctx: after a cancel it runs on until exchangeLimit at most, and
    // its report goes into the channel's one free slot.
    Go([report, resolver, id, domain = o.domain, limit = o.exchangeLimit] {
      auto query = dns::Query(id, domain);
      if (!query) {
        report.TrySend(query.error());
        return;
      }
      report.TrySend(dns::ExchangeUdp(resolver, *query, id, limit));
    });
    Error ended;
    auto got = report.Recv(ctx, &ended);
    if (!got) {
      logger::Debugf("DNS check cancelled for %s", resolver);
      // Cancellation says nothing about the network, so the remaining resolvers and the TCP
      // attempt are skipped.
      return false;
    }
    double took = Seconds(std::chrono::steady_clock::now() - start);
    if (!got->ok()) {
      logger::Debugf("DNS check failed with %s after %.3fs: %v", resolver, took, got->error());
      continue;
    }
    const dns::Response& r = got->value();
    // Any nonzero code moves on to the next resolver, even though this one was reached.
    if (r.rcode != 0) {
      logger::Debugf("DNS check failed with %s: response code %d", resolver, r.rcode);
      continue;
    }
    if (r.answers == 0) {
      logger::Debugf("DNS check failed with %s: no answers received", resolver);
      continue;
    }
    logger::Debugf("Internet connectivity confirmed: %s via %s (%.3fs)", o.domain, resolver, took);
    return true;
  }
  // Reached only after every resolver failed. The outcome chooses the warning; the result is false
  // either way.
  if (Error e = dns::DialTcp(o.tcpTarget, o.tcpLimit)) {
    logger::Warningf(
        "DnsPing: all DNS queries failed AND TCP %s unreachable (%v) — likely real connectivity "
        "loss",
        o.tcpTarget, e);
  } else {
    logger::Warningf(
        "DnsPing: all DNS queries failed but TCP %s reachable — transient/blocked DNS, "
        "connectivity is up",
        o.tcpTarget);
  }
  return false;
}

}  // namespace tv::pingstore
