// What watches an open VPN session: the liveness echo through the tunnel, the byte counters read
// after every answer, and the app-running monitor (desktop application gone, or the machine
// asleep).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>

#include "daemon/logger/log.h"
#include "daemon/util/env.h"
#include "daemon/wayspan/errors.h"
#include "daemon/wayspan/netaddr.h"
#include "daemon/wayspan/wayspan.h"
#include "io/command.h"
#include "kit/format.h"
#include "kit/strings.h"
#include "peer-link/wayspan/socket.h"

namespace tv::wayspan {
namespace {

using peerlink::stun::UDPAddr;

// The first request goes out two seconds after echoTask starts. With no answers at all, the eleven
// reads of one second each end about 13 s after the start, plus the time wgShow takes.
constexpr Duration kEchoStartDelay = std::chrono::seconds(2);
constexpr Duration kEchoInterval = std::chrono::milliseconds(1500);
constexpr Duration kEchoReadLimit = std::chrono::seconds(1);
// Failures in a row that are tolerated: the test is "more than", so the eleventh ends the loop.
constexpr int kEchoMaxFailures = 10;
// A longer datagram is cut to this size by recv, and the rest of it is lost.
constexpr size_t kEchoAnswerMax = 500;
// Only sent to the server inside the request; the wait on this side is kEchoReadLimit.
constexpr int64_t kEchoTimeoutMs = 3000;
// WireGuard's tool has no limit of its own; this one only keeps a hung one from holding the loop.
constexpr Duration kWgToolLimit = std::chrono::seconds(30);

struct UdpEchoReq {
  std::string SessionSecretHash;
  std::string ReqId;
  int64_t Timeout = kEchoTimeoutMs;
  static constexpr auto JsonFields() {
    using json::Field;
    return std::make_tuple(Field("session_secret_hash", &UdpEchoReq::SessionSecretHash),
                           Field("req_id", &UdpEchoReq::ReqId),
                           Field("timeout", &UdpEchoReq::Timeout));
  }
};

struct UdpEchoResp {
  std::string ReqId;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("req_id", &UdpEchoResp::ReqId));
  }
};

// The length of the ip bytes, 4 or 16, carries the address family, so only the first four are
// copied for an IPv4 address.
UDPAddr ToUdp(const Addr& a, uint16_t port) {
  UDPAddr u;
  u.ip.assign(a.bytes.begin(), a.bytes.begin() + (a.is4 ? 4 : 16));
  u.port = port;
  return u;
}

// The echo socket with its reader task: datagrams (or read errors) are queued, so that a read
// with a deadline is a select on the session's clock. Closed on every way out.
class EchoSocket {
 public:
  // Connecting a UDP socket sends nothing. It fixes the peer, so that send needs no address,
  // datagrams from other senders are not delivered, and network errors can surface in recv.
  static Result<std::unique_ptr<EchoSocket>> Open(const UDPAddr& local, const UDPAddr& remote) {
    auto fd = peerlink::wayspan::ListenUDP(local);
    if (!fd) return fd.error();
    sockaddr_storage to{};
    socklen_t len = remote.ToSockaddr(&to);
    if (connect(*fd, reinterpret_cast<sockaddr*>(&to), len) != 0) {
      // The message is built before close, which may overwrite errno.
      Error e = Errorf("connect %s: %s", remote.String(), std::strerror(errno));
      close(*fd);
      return e;
    }
    // From here the object owns the descriptor and its destructor closes it.
    return std::unique_ptr<EchoSocket>(new EchoSocket(*fd));
  }
  ~EchoSocket() {
    // The order matters: the reader sees the flag within one 50 ms poll, and the descriptor is
    // closed only after it has ended. Closed earlier, its number could be reused while the reader
    // still polls it.
    stop_ = true;
    reader_.Wait();
    close(fd_);
  }
  void Send(const std::string& datagram) const {
    // A failed send is not examined: the read that follows fails.
    (void)send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
  }
  // One datagram, waiting at most kEchoReadLimit on `clock`; the context's end ends the wait
  // (the caller looks at the context).
  Result<std::string> Read(const Context& ctx, Clock& clock) const {
    Timer deadline(kEchoReadLimit, clock);
    std::optional<Result<std::string>> got;
    std::optional<TimePoint> expired;
    // The case numbers follow the order of the arguments. Case 0 may still hand back a failure,
    // because the reader queues read errors the same way as datagrams.
    switch (Select(OnRecv(in_, got), OnRecv(deadline.C(), expired), OnDone(ctx))) {
      case 0:
        return std::move(*got);
      case 1:
        return NewError("i/o timeout");
      default:
        return ctx.Err();
    }
  }

 private:
  explicit EchoSocket(int fd) : fd_(fd) {
    reader_.Go([this] { Read(); });
  }
  void Read() {
    char buf[kEchoAnswerMax];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout exists so that stop_ is looked at even when nothing arrives.
      if (poll(&p, 1, 50) <= 0) continue;
      // poll can report a datagram that recv then does not find; without MSG_DONTWAIT the reader
      // could block here and the destructor would wait for it.
      ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      Result<std::string> got = n < 0
                                    ? Result<std::string>(Errorf("read: %s", std::strerror(errno)))
                                    : Result<std::string>(std::string(buf, size_t(n)));
      // The loop reads one datagram per request: a flood beyond the buffer is dropped.
      (void)in_.TrySend(std::move(got));
    }
  }

  const int fd_;
  std::atomic<bool> stop_{false};
  // Answers that come after their read timed out stay queued for the next read, which is why the
  // loop compares request ids.
  Chan<Result<std::string>> in_{32};
  WaitGroup reader_;
};

}  // namespace

// ---- the echo task and the liveness loop

void Wayspan::echoTask(Context ctx, std::string key, StatsQueue statistics) {
  // Whatever ends the pinger, an exception included, control reaches setStateOf below, so the
  // connection does not stay established without a running echo.
  try {
    Error err = Sleep(ctx, kEchoStartDelay);
    if (!err) err = runUdpEchoPinger(ctx, key, statistics);
    if (err.Is(Canceled()) || err.Is(DeadlineExceeded())) {
      logger::Warning("Context cancelled stopping runUdpEchoPinger");
    } else {
      logger::Warningf("UDP pinger error detected: %v", err);
      // Counters of -1 mark a failed echo for the reader of the queue; a cancelled session sends
      // no such record.
      offer(ctx, statistics, util::ConnectionStatistics{key, -1, -1});
    }
  } catch (const std::exception& e) {
    logger::Errorf("UDP pinger failed unexpectedly: %s", e.what());
  }
  setStateOf(key, config::kConnectionStateVoid);
}

// Sends one request at a time and reads the counters after each matching answer. It has no
// successful return: the caller gets the context's error, a lookup or echo failure, or the error
// of saveStatistics.
Error Wayspan::runUdpEchoPinger(const Context& ctx, const std::string& key,
                                const StatsQueue& statistics) {
  logger::Info("run udp echo pinger");
  // The session's values, read once: a new session makes a new loop.
  std::string sessionSecret, echoAddr, tunnelAddr;
  int64_t echoPort = 0;
  {
    std::shared_lock lock(*ConnectionsMu);
    auto it = EnvConf->Connections.find(key);
    if (it == EnvConf->Connections.end()) return ErrConnectionNotFound();
    sessionSecret = it->second.SessionSecret;
    echoAddr = it->second.UdpEchoAddr;
    echoPort = it->second.UdpEchoPort;
    tunnelAddr = it->second.TunnelAddr;
  }
  auto remoteIp = ParseAddr(echoAddr);
  // The range is checked before the narrowing to 16 bits, where 70000 would silently become 4464.
  if (!remoteIp || echoPort <= 0 || echoPort > 65535) {
    logger::Errorf("Could not parse UDP echo IP: %v",
                   remoteIp ? Errorf("port %d out of range", echoPort) : remoteIp.error());
    return ErrUdpEchoFailed();
  }
  UDPAddr remote = ToUdp(*remoteIp, uint16_t(echoPort));
  UDPAddr local;
  auto localIp = ParseAddr(tunnelAddr);
  // The socket is bound to the tunnel's own address so that the echo leaves from it; port 0 lets
  // the system choose one. Both ends must be of one family, so a mismatch is treated like an
  // unreadable address.
  if (localIp && localIp->is4 == remoteIp->is4) {
    local = ToUdp(*localIp, 0);
  } else {
    logger::Warningf("Could not parse tunnel address %q, letting the OS pick the source",
                     tunnelAddr);
    // All-zero bytes are the unspecified address of the remote's family.
    local.ip.assign(remoteIp->is4 ? 4 : 16, 0);
  }
  auto socket = EchoSocket::Open(local, remote);
  if (!socket) {
    logger::Errorf("Couldn't connect to UDP echo server: %s", socket.error());
    return ErrUdpEchoFailed();
  }
  const EchoSocket& echo = **socket;
  // Requests carry this hash, not the session secret itself.
  const std::string hash = peerlink::wayspan::SessionSecret(sessionSecret).Base64Hash();
  int64_t id = 0;
  int failures = 0;

  while (!ctx.Err()) {
    {
      // Looked at again before each request, because other tasks can remove the connection or
      // change its state. The lock is released before the network wait, so that writers are not
      // held up by it.
      std::shared_lock lock(*ConnectionsMu);
      auto it = EnvConf->Connections.find(key);
      if (it == EnvConf->Connections.end() ||
          it->second.State != config::kConnectionStateEstablished) {
        logger::Warning("stop pinging");
        return ErrUdpEchoFailed();
      }
    }
    // Ids count from 1 and go up with every request, so an answer to an earlier one can be told
    // apart.
    ++id;
    const std::string want = std::to_string(id);
    echo.Send(json::Encode(UdpEchoReq{hash, want}));
    TimePoint start = clock().Now();

    // Reads until the answer to this request, a failure or the end of the session.
    for (;;) {
      auto got = echo.Read(ctx, clock());
      // Tested before the result: a read ended by the context also returns an error, which must
      // not count as a failed echo.
      if (ctx.Err()) break;
      if (!got) {
        // Failures 1 to 10 are logged and followed by a new request without a further pause;
        // number 11 returns.
        if (++failures > kEchoMaxFailures) {
          logger::Info("Too many timeouts");
          return ErrUdpEchoFailed();
        }
        logger::Warningf("Couldn't read UDP echo response (%v): %v", failures, got.error());
        wgShow();
        break;
      }
      UdpEchoResp answer;
      // An answer that cannot be decoded ends the loop at once, without using up the allowed
      // failures.
      if (json::Decode(*got, answer)) {
        logger::Warning("UDP echo response is not an echo answer");
        return ErrUdpEchoFailed();
      }
      // Say request 4 timed out and its answer arrives while 5 is awaited: the tunnel evidently
      // carries traffic, so the failure count is cleared, and the loop reads again with a fresh
      // limit instead of sending.
      if (answer.ReqId != want) {
        logger::Warningf("Unmatched UDP echo response, want %s got %q", want, answer.ReqId);
        failures = 0;
        continue;
      }
      logger::Debugf(
          "pong received in %v ms",
          std::chrono::duration_cast<std::chrono::milliseconds>(clock().Now() - start).count());
      // An error here ends the echo as well. It comes from a failed tool run or an unreadable
      // number; an odd field count or a failed save is not reported as one.
      if (Error e = saveStatistics(ctx, key, statistics)) {
        logger::Warningf("Error saving statistics: %v", e);
        return e;
      }
      (void)Sleep(ctx, kEchoInterval);
      // Only failures in a row count. The result of the pause can be ignored because the outer
      // loop tests the context next.
      failures = 0;
      break;
    }
  }
  logger::Warning("Context cancelled stopping runUdpEchoPinger");
  return ctx.Err();
}

// ---- statistics

Error Wayspan::saveStatistics(const Context& ctx, const std::string& key,
                              const StatsQueue& statistics) {
  // Two runs of the tool: the first gives the interface's name, the second that interface's
  // counters.
  util::CommandResult r =
      util::StartCommand(kWgToolLimit, {WireguardConfigurationCommand, "show", "interfaces"});
  if (r.error) {
    logger::Infof("error running wg show interfaces: %s", r.out + r.err);
    return r.error;
  }
  // Trimming removes the line end, which would otherwise become part of the argument below.
  std::string name(Trim(r.out + r.err));
  r = util::StartCommand(kWgToolLimit, {WireguardConfigurationCommand, "show", name, "transfer"});
  if (r.error) {
    logger::Infof("error running wg show %s transfer: %s", name, r.out + r.err);
    return r.error;
  }
  std::vector<std::string> fields;
  std::istringstream words{std::string(Trim(r.out))};
  for (std::string w; words >> w;) fields.push_back(w);
  // One peer gives exactly three words: key, bytes received, bytes sent. No peer gives none and
  // two give six; the counters then stay as they were and the session goes on.
  if (fields.size() != 3) {
    logger::Infof("invalid 'wg show %s transfer' format %v", name, fields.size());
    return Error();
  }
  // Accepts digits alone, so an empty text, "x" or "-1" is refused, and a reading cannot look like
  // the -1 that marks failure.
  auto number = [](const std::string& text) -> std::optional<int64_t> {
    if (text.empty() || text.size() > 19) return std::nullopt;
    int64_t v = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  auto rx = number(fields[1]);
  if (!rx) {
    logger::Infof("error rx bytes: %s", fields[1]);
    return Errorf("rx bytes %q are not a number", fields[1]);
  }
  auto tx = number(fields[2]);
  if (!tx) {
    logger::Infof("error tx bytes: %s", fields[2]);
    return Errorf("tx bytes %q are not a number", fields[2]);
  }
  // Filled under the lock but offered after it is released; it stays empty if the connection was
  // removed meanwhile.
  std::optional<util::ConnectionStatistics> record;
  {
    std::unique_lock lock(*ConnectionsMu);
    auto it = EnvConf->Connections.find(key);
    if (it != EnvConf->Connections.end()) {
      it->second.Statistics.Rx = *rx;
      it->second.Statistics.Tx = *tx;
      record = util::ConnectionStatistics{it->second.Console.InvitationSecret, *rx, *tx};
    }
  }
  if (record) offer(ctx, statistics, *record);
  Error saved;
  {
    std::shared_lock lock(*ConnectionsMu);
    saved = EnvConf->SaveConfig();
  }
  // A failed save is only logged: the counters are already in memory, and the next answer saves
  // again.
  if (saved) logger::Warningf("Failed to save statistics to configuration: %s", saved);
  return Error();
}

// For diagnosis only; its outcome changes nothing in the loop, though the loop waits for the tool.
void Wayspan::wgShow() {
  util::CommandResult r = util::StartCommand(kWgToolLimit, {WireguardConfigurationCommand, "show"});
  if (r.error) {
    logger::Infof("wg show failed: %v", r.error);
    return;
  }
  logger::Infof("wg show: %s \n", r.out);
}

// ---- the app-running monitor

void Wayspan::startAppRunningMonitor() {
  Context ctx = Context::Background();
  {
    std::lock_guard l(appRunningMonitorMu_);
    // A monitor whose session ended under it has ended too: it no longer counts as running.
    if (appRunningMonitorCancel_ && !appRunningMonitorCtx_.Err()) return;
    // Derived from the session's context, so the monitor ends with its session even if nobody
    // stops it.
    auto [c, cancel] = WithCancel(Ctx());
    appRunningMonitorCancel_ = cancel;
    appRunningMonitorCtx_ = c;
    ctx = c;
  }
  int64_t seconds = util::GetEnvInt("APP_RUNNING_CHECK_SECONDS");
  // Zero or a negative setting falls back to 10 seconds.
  Duration interval = std::chrono::seconds(seconds > 0 ? seconds : 10);
  // An interval of 10 s gives max(30, 60) = 60 s, one of 30 s gives 90 s.
  Duration threshold = std::max<Duration>(3 * interval, std::chrono::seconds(60));
  monitorTasks_.Go([this, ctx, interval, threshold] { monitorTask(ctx, interval, threshold); });
}

void Wayspan::monitorTask(Context ctx, Duration interval, Duration threshold) {
  // Ticks come from the session's clock while gaps are measured on sleepClock, which also counts
  // time asleep. A 10 s tick across which sleepClock moved 61 s therefore shows a sleep.
  Ticker ticker(interval, clock());
  Duration last = sleepClock();
  for (;;) {
    std::optional<TimePoint> tick;
    if (Select(OnRecv(ticker.C(), tick), OnDone(ctx)) == 1) return;
    Duration now = sleepClock();
    // A gap equal to the threshold still passes. This comes before the application check, so a
    // wake-up stops the session without asking for the app.
    if (now - last > threshold) {
      logger::Warningf("Detected sleep/wake gap (%v). Stopping wayspan.", now - last);
      StopWayspan();
      return;
    }
    if (!appRunning()) {
      logger::Warning("App isn't running while wayspan is active. Stopping wayspan.");
      StopWayspan();
      return;
    }
    // Moved on at each passed tick, so the gap covers one tick and ordinary delays do not add up.
    last = now;
  }
}

// Cancels without waiting for the task to end. A second call finds no function and does nothing.
void Wayspan::stopAppRunningMonitor() {
  CancelFunc cancel;
  {
    std::lock_guard l(appRunningMonitorMu_);
    cancel = std::move(appRunningMonitorCancel_);
    // Set explicitly because startAppRunningMonitor takes a non-empty function as a sign of a
    // running monitor.
    appRunningMonitorCancel_ = nullptr;
  }
  if (cancel) cancel();
}

}  // namespace tv::wayspan
