// The other side of a peer-link set-up in the lab, built on the library: one peer, master or
// slave, that exchanges candidates through files, reports the elected path and, when asked,
// plays the tunnel through that path. Lines on standard output:
//   candidates N done=true|false
//   elected MS turn=0|1 PATH        (MS: from NewPeer to the elected path)
//   failed MS
//   traffic pings=N pongs=N answered=N late_pongs=N
//   clean fds=ok|leak tasks=ok|left
//
//   peerlink_peer --name NAME --role master|slave --ice FILE --out FILE --in FILE
//                 [--addr IP]... [--proxy-port N] [--timeout-ms N]
//                 [--traffic-ms N] [--late-after-ms N]
// with the session secret that both sides share in PEERLINK_SESSION_SECRET.
#include "peer-link/wayspan/peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kit/files.h"
#include "kit/json.h"
#include "peer-link/wayspan/socket.h"
#include "peer-link/wayspan/test_util.h"

using namespace tv;
using namespace tv::peerlink::wayspan;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using tv::peerlink::wayspan::testing::OpenFds;

namespace {

struct Options {
  std::string name, role, ice, out, in;
  std::vector<std::string> addrs;
  int proxyPort = 0;
  int timeoutMs = 10000;
  int trafficMs = 0;
  int lateAfterMs = 0;
};

int Usage() {
  std::fprintf(stderr,
               "usage: peerlink_peer --name NAME --role master|slave --ice FILE --out FILE --in "
               "FILE [--addr IP]... [--proxy-port N] [--timeout-ms N] [--traffic-ms N] "
               "[--late-after-ms N]\n");
  return 2;
}

long Ms(Steady::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - since).count();
}

// The other side's candidates, once its file is there.
std::optional<std::vector<Candidate>> ReadCandidates(const std::string& path,
                                                     Steady::time_point until) {
  while (Steady::now() < until) {
    if (auto text = ReadFile(path)) {
      std::vector<Candidate> list;
      if (Error err = json::Decode(*text, list)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), err.Message().c_str());
        return std::nullopt;
      }
      return list;
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// Plays the tunnel on an activated path: pings every interval, answers the other side's pings.
void Traffic(const Connection& conn, const Options& o) {
  auto fd = ListenUDP(conn.GetLocalAddr());
  if (!fd) {
    std::printf("traffic error=%s\n", fd.error().Message().c_str());
    return;
  }
  sockaddr_storage to;
  socklen_t to_len = conn.GetRemoteAddr().ToSockaddr(&to);
  auto interval = o.trafficMs > 10000 ? 1000ms : 100ms;
  auto start = Steady::now();
  auto next = start;
  int pings = 0, pongs = 0, answered = 0, late = 0;
  while (Ms(start) < o.trafficMs) {
    if (Steady::now() >= next) {
      std::string ping = "ping " + std::to_string(++pings);
      sendto(*fd, ping.data(), ping.size(), 0, reinterpret_cast<sockaddr*>(&to), to_len);
      next += interval;
    }
    pollfd p{*fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[1500];
    ssize_t n = recv(*fd, buf, sizeof buf, 0);
    if (n <= 0) continue;
    std::string msg(buf, static_cast<size_t>(n));
    if (msg.rfind("ping ", 0) == 0) {
      std::string pong = "pong " + msg.substr(5);
      sendto(*fd, pong.data(), pong.size(), 0, reinterpret_cast<sockaddr*>(&to), to_len);
      ++answered;
    } else if (msg.rfind("pong ", 0) == 0) {
      ++pongs;
      if (Ms(start) >= o.lateAfterMs && o.lateAfterMs > 0) ++late;
    }
  }
  close(*fd);
  std::printf("traffic pings=%d pongs=%d answered=%d late_pongs=%d\n", pings, pongs, answered,
              late);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    if (a == "--name")
      o.name = v;
    else if (a == "--role")
      o.role = v;
    else if (a == "--ice")
      o.ice = v;
    else if (a == "--out")
      o.out = v;
    else if (a == "--in")
      o.in = v;
    else if (a == "--addr")
      o.addrs.push_back(v);
    else if (a == "--proxy-port")
      o.proxyPort = std::stoi(v);
    else if (a == "--timeout-ms")
      o.timeoutMs = std::stoi(v);
    else if (a == "--traffic-ms")
      o.trafficMs = std::stoi(v);
    else if (a == "--late-after-ms")
      o.lateAfterMs = std::stoi(v);
    else
      return Usage();
  }
  if (o.name.empty() || (o.role != "master" && o.role != "slave") || o.ice.empty() ||
      o.out.empty() || o.in.empty())
    return Usage();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  auto text = ReadFile(o.ice);
  IceConfig ice;
  if (!text || json::Decode(*text, ice)) {
    std::fprintf(stderr, "cannot read the ICE configuration %s\n", o.ice.c_str());
    return 1;
  }
  Servers servers = GetServers(ice);
  if (!servers.stun) {
    std::fprintf(stderr, "no usable STUN server in %s\n", o.ice.c_str());
    return 1;
  }

  // Both sides share the session's secret, as the cloud would pass it.
  const char* secret = std::getenv("PEERLINK_SESSION_SECRET");
  if (!secret || !*secret) {
    std::fprintf(stderr, "PEERLINK_SESSION_SECRET is not set\n");
    return 2;
  }

  int fds = OpenFds();
  auto t0 = Steady::now();
  auto until = t0 + std::chrono::milliseconds(o.timeoutMs);
  Peer peer = NewPeer(o.name, o.role == "master", servers.stun, servers.turn, o.proxyPort,
                      SessionSecret(secret), o.addrs, {});
  auto [local, done] = peer.GetCandidates();
  std::printf("candidates %zu done=%s\n", local.size(), done ? "true" : "false");
  if (Error err = WriteFileAtomic(o.out, json::Encode(local), 0644)) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  std::shared_ptr<Connection> conn;
  if (auto remote = ReadCandidates(o.in, until)) {
    if (Error err = peer.AddCandidates(*remote))
      std::fprintf(stderr, "adding the other side's candidates: %s\n", err.Message().c_str());
    while (!conn && Steady::now() < until) {
      conn = peer.GetConnection();
      if (!conn) std::this_thread::sleep_for(5ms);
    }
  }
  if (conn)
    std::printf("elected %ld turn=%d %s\n", Ms(t0), conn->IsTurn() ? 1 : 0, conn->String().c_str());
  else
    std::printf("failed %ld\n", Ms(t0));
  peer.Close();
  if (conn) {
    conn->Activate();
    // A direct path lets go of its socket: the tunnel binds the same port once it is closed.
    if (!conn->IsTurn() && !conn->Close().WaitFor(5s)) std::printf("traffic error=busy\n");
    if (o.trafficMs > 0) Traffic(*conn, o);
    conn->Close().WaitFor(5s);
  }
  bool tasks = peer.WaitTasks(15s);
  conn.reset();
  std::printf("clean fds=%s tasks=%s\n", OpenFds() == fds ? "ok" : "leak", tasks ? "ok" : "left");
  return 0;
}
