// The VPN session: On (the connect task as the peer link's slave side, then the tunnel over the
// elected path), Off, StopWayspan and Restart.
//
// Secrets never reach the log: connection keys are masked, the console secret, the session
// secret and the private key are never written, and the CONNECT answer is logged masked.
#include "daemon/logger/log.h"
#include "daemon/wayspan/errors.h"
#include "daemon/wayspan/secret.h"
#include "daemon/wayspan/signalling.h"
#include "daemon/wayspan/wayspan.h"
#include "kit/format.h"

namespace tv::wayspan {
namespace {

using config::MaskSecret;
using peerlink::wayspan::Peer;

// The connect step polls the peer for its elected path this often, at most this many times.
constexpr Duration kPathPoll = std::chrono::milliseconds(50);
// At 50 ms a round, 6000 rounds come to 300 s: a peer that elects no path makes the connect step
// fail after about five minutes, unless the context ends first.
constexpr int kPathRounds = 6000;
// How long the connect step waits for the elected path's socket to be released.
constexpr Duration kPathCloseLimit = std::chrono::seconds(5);
// The tunnel's configuration file holds the private key: it goes soon after the tunnel is up.
constexpr Duration kConfigRemovalDelay = std::chrono::seconds(60);

// These two mean the session was stopped, not that connecting failed. The connect task then leaves
// without a report, because On waits on the same context and answers by itself.
bool IsContextEnd(const Error& e) {
  return e.Is(Canceled()) || e.Is(DeadlineExceeded());
}

// The status record for a log line: its key masked.
std::string Describe(config::ConnectionStatus status) {
  // The record was taken by value, so masking here leaves the caller's copy whole. The key stands
  // in two places, in the record and in its statistics, and both have to be masked.
  status.InvitationSecret = MaskSecret(status.InvitationSecret);
  status.Statistics.InvitationSecret = MaskSecret(status.Statistics.InvitationSecret);
  return json::Encode(status);
}

// Ends the session's wait for a path: closes the peer and, when one was taken, the path.
struct PeerGuard {
  // The destructor runs on each return from handleConnect, also when the exchange fails before the
  // handler is called. After a success the handler has already closed the peer, so Close must
  // tolerate a second call.
  Peer peer;
  ~PeerGuard() { peer.Close(); }
};

}  // namespace

// Takes ConnectionsMu exclusively, so the caller must not hold it. A key that is no longer in the
// map is passed over: a late task can't bring a removed connection back.
void Wayspan::setStateOf(const std::string& key, std::string_view state) {
  std::unique_lock lock(*ConnectionsMu);
  auto it = EnvConf->Connections.find(key);
  if (it != EnvConf->Connections.end()) setConnectionState(state, it->second);
}

void Wayspan::offer(const Context& ctx, const StatsQueue& queue,
                    const util::ConnectionStatistics& record) {
  // TrySend doesn't wait: when the queue is full the record is dropped, so a slow reader can't
  // hold up the task that measures.
  if (queue.IsNil() || ctx.Err()) return;
  (void)queue.TrySend(record);
}

// ---- On

Error Wayspan::On(const WayspanOnRequest& request, config::ConnectionStatus* status,
                  StatsQueue statistics) {
  // Only a reference into the request. The task started below captures it by copy, so it can go on
  // after On has returned and the request is gone.
  const std::string& key = request.InvitationSecret;
  if (!activateConnection(key)) {
    logger::Errorf("couldn't activate connection with secret %s", MaskSecret(key));
    return ErrConnectionNotFound();
  }
  Duration limit = EnvMs("SERVICE_WAYSPAN_ON_TIMEOUT");
  logger::Infof("Wayspan.On with timeout %v", limit);
  Context ctx = Ctx();
  // One slot: a report that comes after the limit goes in and is never read.
  Chan<Error> result(1);
  // Run in the wait group so that StopWayspan can wait for it. The context is the one read above,
  // which keeps a later Restart from moving this task to another session.
  waitGroup_.Go(
      [this, ctx, key, result, statistics] { connectTask(ctx, key, result, statistics); });

  Timer timer(limit, clock());
  std::optional<Error> report;
  std::optional<TimePoint> fired;
  Error err;
  // Select gives the index of the case that was ready: 0 for the ended context, 1 for the task's
  // report, and the timer otherwise. The first returns without touching state or file, since
  // StopWayspan resets both through Off.
  switch (Select(OnDone(ctx), OnRecv(result, report), OnRecv(timer.C(), fired))) {
    case 0:
      logger::Warningf("Context cancelled stopping Wayspan.On %v", ctx.Err());
      return ErrContextCancelled();
    case 1:
      err = report.value_or(Error());
      break;
    default:
      // Only the wait ends here. The connect task still has its context and runs until it finishes
      // or StopWayspan cancels it, which is why a caller stops the session after a failed On.
      err = ErrConnectionTimeout();
  }
  if (err) {
    logger::Errorf("Error on wayspan.On: %v", err);
    // Must come before the status is filled and the configuration saved, so that the caller and
    // the file both see the failed connection as void.
    setStateOf(key, config::kConnectionStateVoid);
  }
  FillConnectionStatus(status);
  Error saved;
  {
    std::shared_lock lock(*ConnectionsMu);
    saved = EnvConf->SaveConfig();
  }
  if (saved) {
    logger::Errorf("Failed to save configuration after wayspan on: %s", saved);
    // The connect error takes precedence: after a timeout and a failed save the caller gets the
    // timeout, and the save error is only logged. A save error is returned only when connecting
    // went well.
    if (!err) return Wrap(saved, Sprintf("failed to save configuration: %v", saved));
  }
  return err;
}

// Goes from the secret to the ICE configuration, the connect step and the follow-up tasks.
// Failures go through the one-slot channel with TrySend, so the task never blocks on an On that
// has already given up.
void Wayspan::connectTask(Context ctx, std::string key, Chan<Error> result, StatsQueue statistics) {
  auto report = [&result](Error e) { (void)result.TrySend(std::move(e)); };
  setStateOf(key, config::kConnectionStateConnecting);
  startAppRunningMonitor();
  logger::Info("getting ICE configuration ...");

  auto secret = GetConnectionSecret(*EnvConf, *Secrets, key, ctx);
  if (!secret) return report(secret.error());
  auto ice = HandleIceConfig(*secret, ctx);

  // An account console's cached secret may be stale: the cloud then knows no console for its
  // token. One fresh secret exchange, one more try.
  if (!ice && ice.error().Is(ErrConnectionNotFound())) {
    bool retry = false;
    {
      // The lock covers the look at the entry and the change to it, nothing more. The secret
      // exchange below goes over the network and must not keep other users of the map waiting.
      std::unique_lock lock(*ConnectionsMu);
      auto it = EnvConf->Connections.find(key);
      if (it != EnvConf->Connections.end() &&
          it->second.Console.Source == config::kConsoleSourceSso && !it->second.Secret.empty()) {
        // With the cached copy gone, the next GetConnectionSecret can't hand out the same stale
        // value. An entry without a cached secret isn't tried again, as nothing stale was used.
        it->second.Secret.clear();
        retry = true;
      }
    }
    if (retry) {
      logger::Info("cached SSO secret rejected by cloud, requesting a fresh one");
      // If this fails, ice keeps its first error, and On answers that the connection was not found
      // rather than that the refresh failed.
      auto fresh = GetConnectionSecret(*EnvConf, *Secrets, key, ctx);
      if (!fresh)
        logger::Errorf("failed to refresh SSO secret: %v", fresh.error());
      else
        ice = HandleIceConfig(*fresh, ctx);
    }
  }
  if (!ice) {
    if (IsContextEnd(ice.error())) {
      logger::Warning("Context cancelled stopping handleIceConfig");
      return;
    }
    return report(ice.error());
  }

  logger::Info("connecting ...");
  if (Error e = handleConnect(ctx, key, *ice)) {
    if (IsContextEnd(e)) {
      logger::Warning("Context cancelled stopping handleConnect");
      return;
    }
    return report(e);
  }
  setStateOf(key, config::kConnectionStateEstablished);
  // Both follow-up tasks are added while this task still counts in the group. The count therefore
  // can't drop to zero in between, and StopWayspan's wait covers them too.
  waitGroup_.Go([this, ctx, key, statistics] { echoTask(ctx, key, statistics); });
  waitGroup_.Go([this, ctx] { delayedRemovalTask(ctx); });
  if (ctx.Err()) {
    logger::Warning("Context cancelled after the tunnel came up, not reporting Wayspan.On");
    return;
  }
  // Reported last: when On wakes up, the state is already established, and that is what it puts
  // into the status and the file.
  report(Error());
}

// ---- the connect step

Error Wayspan::handleConnect(const Context& ctx, const std::string& key,
                             const peerlink::wayspan::IceConfig& ice) {
  // Session secret and keys are made anew for each connect. The console gets the session secret
  // and the public key; the private key goes only into the tunnel's configuration.
  auto session = peerlink::wayspan::NewSessionSecret();
  auto keys = newWgKeys();
  if (!keys) return keys.error();
  auto servers = peerlink::wayspan::GetServers(ice);
  // The STUN server is optional in the result and is dereferenced just below, so this check has to
  // stay in front of the peer's creation.
  if (!servers.stun) return ErrIceConfigFailed();

  PeerGuard guard{newPeer(EnvConf->ClientName, *servers.stun, session)};
  Peer& peer = guard.peer;
  auto [candidates, gathered] = peer.GetCandidates();
  logger::Infof("Got %v candidates", candidates.size());
  ClientInfo info{keys->publicKey, PeerDesc{candidates, ice, false}, session.String()};

  auto secret = GetConnectionSecret(*EnvConf, *Secrets, key, ctx);
  if (!secret) return secret.error();

  // WaitForResponse calls this on the same thread once the console's answer is there, before
  // ConnectExchange returns. That makes capturing locals by reference valid, and what the handler
  // returns becomes the result of handleConnect.
  auto handler = [&](std::string_view body) -> Error {
    logger::Info("Handler");
    ConnectResponse answer;
    if (json::Decode(body, answer)) {
      // The decoder's message may quote the body.
      CheckError("connect", "parse body", NewError("the answer is not a CONNECT answer"));
    } else if (answer.ResponseType != kConnectResponse) {
      CheckError("connect", "connect response", NewError(answer.ResponseType));
    }
    if (Error e = peer.AddCandidates(answer.Server.Peer.Candidates))
      logger::Warningf("the console's candidates were not all taken: %v", e);
    logger::Infof("Get to handle response body %v", MaskedJson(body));

    std::shared_ptr<peerlink::wayspan::Connection> path;
    // Each round sleeps, asks for the path and only then looks at the context. The result of Sleep
    // can be ignored for that reason, and a path elected in the very round of a cancellation is
    // still taken.
    for (int round = 1; round <= kPathRounds && !path; ++round) {
      (void)Sleep(ctx, kPathPoll);
      path = peer.GetConnection();
      if (!path && ctx.Err()) {
        logger::Error("Context cancelled stopping handleConnect");
        return ctx.Err();
      }
    }
    if (!path) return ErrPeerConnectionFailed();
    logger::Infof("Got connection %v <-> %v", path->GetLocalAddr().String(),
                  path->GetRemoteAddr().String());
    // The tunnel is to listen on exactly this port, the one the peers found each other on. With
    // port 0 the system would choose another, and the console's packets would miss the tunnel.
    if (path->GetLocalAddr().port <= 0) {
      path->Close();
      return ErrWgStartFailed();
    }
    if (auto parsed = json::Parse(MaskedJson(body)))
      logger::Infof("response: %v", json::EncodeIndent(*parsed));
    peer.Close();

    // The tunnel binds the path's local port: the path lets go of its socket first.
    Chan<Unit> released(1);
    // The task holds its own references to the path and the channel, so it may outlive this
    // handler when the context ends first. The free slot lets it finish even if nobody receives.
    Go([path, released] {
      (void)path->Close().WaitFor(kPathCloseLimit);
      (void)released.TrySend(Unit{});
    });
    std::optional<Unit> done;
    std::optional<TimePoint> late;
    Timer limit(kPathCloseLimit, clock());
    // Index 0 is the release, 1 the ended context, 2 the limit. Close itself is waited for just as
    // long, so after 5 s either 0 or 2 may come first; both go on to build the tunnel.
    switch (Select(OnRecv(released, done), OnDone(ctx), OnRecv(limit.C(), late))) {
      case 1:
        logger::Error("Context cancelled while closing peer connection");
        return ctx.Err();
      case 2:
        logger::Warning("Timed out waiting for peer connection to close");
        break;
      default:
        break;
    }

    // The console's strings come from outside. Server key, addresses and DNS reach the tunnel's
    // configuration only in the form validateWgValues returns, so a failure here must end the
    // attempt.
    auto values =
        validateWgValues(answer.ClientIp, answer.Server.TunnelAddr, answer.Server.TunnelMask,
                         answer.DnsAddrs, answer.Server.WgPubKey);
    if (!values) {
      logger::Errorf("refusing to build wireguard config: %v", values.error());
      return ErrWgStartFailed();
    }
    if (Error e = checkTunnelAddresses(answer.ClientIp, answer.Server.TunnelAddr,
                                       answer.Server.TunnelMask, localNetworks())) {
      logger::Errorf("refusing the console's tunnel addresses: %v", e);
      return ErrWgStartFailed();
    }
    // In place before the tunnel's first handshake leaves.
    pinPathRoute(path->GetLocalAddr(), path->GetRemoteAddr());
    if (Error e = createWireguard(path->GetLocalAddr(), path->GetRemoteAddr(), "",
                                  values->serverKey, keys->privateKey, values->addresses,
                                  values->dns, wireguardAllowedIPs)) {
      // The route was pinned ahead of the tunnel, so a tunnel that doesn't come up has to take it
      // back here.
      unpinPathRoute();
      return e;
    }
    path->Activate();

    // Locked only now that the slow steps are over. The session's values are written under one
    // hold, so a reader never sees the new secret next to the old echo address.
    std::unique_lock lock(*ConnectionsMu);
    EnvConf->ClientIP = answer.ClientIp;
    auto it = EnvConf->Connections.find(key);
    if (it != EnvConf->Connections.end()) {
      it->second.SessionSecret = session.String();
      it->second.UdpEchoAddr = answer.Server.UdpEchoAddr;
      it->second.UdpEchoPort = answer.Server.UdpEchoPort;
      it->second.TunnelAddr = answer.Server.TunnelAddr;
    }
    return Error();
  };
  return ConnectExchange(*secret, EnvConf->ClientName, info, handler, ctx);
}

void Wayspan::delayedRemovalTask(Context ctx) {
  // Sleep returns an error when the context ends before the 60 s are over. StopWayspan is then
  // waiting for this task, so it makes one short attempt; Off removes the file again with more
  // patience.
  if (Sleep(ctx, kConfigRemovalDelay)) {
    logger::Warning("Context cancelled, quick best-effort config removal before Off()");
    SafeRemoveConfigurationFile(std::chrono::seconds(2), 1);
    return;
  }
  logger::Info("Removing Windows config file after safety delay (security measure)");
  SafeRemoveConfigurationFile(std::chrono::seconds(10), 5);
}

// ---- Off, StopWayspan, Restart

Error Wayspan::Off(config::ConnectionStatus* status) {
  // Status must not be null, as it is dereferenced for the log. A tunnel error doesn't cut the
  // cleanup short: it is kept in removal and returned after states, file and route have been dealt
  // with.
  logger::Infof("Wayspan.Off with timeout %v", EnvMs("SERVICE_WAYSPAN_OFF_TIMEOUT"));
  Error removal = runWireguard(false);
  if (removal) logger::Warningf("wireguard error: %v", removal);
  unpinPathRoute();
  {
    std::unique_lock lock(*ConnectionsMu);
    // Resets each connection, not just the one in use, and leaves the Active flag alone, so the
    // chosen connection survives an Off.
    for (auto& [k, c] : EnvConf->Connections) {
      // Set directly: the change time stays.
      c.State = std::string(config::kConnectionStateVoid);
      c.Statistics.Rx = 0;
      c.Statistics.Tx = 0;
      c.SessionSecret.clear();
    }
  }
  Error saved;
  {
    // A second, shared hold: saving only needs the map to stand still. It follows the reset so
    // that the file never keeps an ended session's secret or an established state.
    std::shared_lock lock(*ConnectionsMu);
    saved = EnvConf->SaveConfig();
  }
  if (saved) logger::Errorf("Failed to save configuration after resetting connections: %s", saved);
  FillConnectionStatus(status);
  logger::Infof("connection status: %v", Describe(*status));
  logger::Info("Wayspan.Off completed - performing safe config file removal");
  SafeRemoveConfigurationFile(std::chrono::seconds(10), 3);
  return removal;
}

void Wayspan::StopWayspan() {
  std::lock_guard stopping(stopMu_);
  logger::Info("Stopping wayspan");
  stopAppRunningMonitor();
  {
    std::lock_guard l(ctxMu_);
    // Cancelled under ctxMu_ because Restart replaces the function under the same mutex. The block
    // ends before Restart is called below, which takes ctxMu_ itself.
    ctxCancel_();
  }
  // Has to come before Off. A connect task still running could otherwise install a tunnel or set a
  // state after Off had cleared them.
  waitGroup_.Wait();
  config::ConnectionStatus own;
  (void)Off(&own);
  waitForInterfaceCleanup();
  if (isWindowsServiceActive()) {
    logger::Warning("WireGuard interface still active after cleanup, retrying shutdown");
    if (Error e = runWireguard(false)) logger::Warningf("WireGuard shutdown retry failed: %v", e);
    waitForInterfaceCleanup();
  }
  // Without a new context the next On would find the cancelled one and answer at once that it was
  // cancelled.
  Restart();
}

// Doesn't cancel the context it replaces, and the old cancel function is lost with it. Call it
// only once the old session is cancelled and its tasks are gone, as StopWayspan does.
void Wayspan::Restart() {
  logger::Info("Restarting wayspan context");
  auto [ctx, cancel] = WithCancel(Context::Background(clock_));
  std::lock_guard l(ctxMu_);
  ctx_ = ctx;
  ctxCancel_ = cancel;
}

}  // namespace tv::wayspan
