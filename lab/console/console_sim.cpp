/*
 * Plays a console against a fake cloud and an MQTT broker. Start makes a key, brings up the
 * optional tunnel and the UDP echo, registers for credentials, subscribes, and leaves the rest to
 * background tasks. A relayed request goes from RelayLoop to a Handle task of its own, through
 * Answer and back to the cloud; a CONNECT may also start AwaitPath, which points the tunnel at the
 * path found. MQTT requests cross a bounded channel to MqttLoop. The tasks share one context and
 * one wait group, so Stop can cancel them, wait, and only then release what they use.
 */
#include "lab/console/console_sim.h"

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "daemon/wayspan/frames.h"
#include "daemon/wayspan/mqtt.h"
#include "daemon/wayspan/secret.h"
#include "daemon/wayspan/signalling.h"
#include "daemon/wayspan/sigv4.h"
#include "io/command.h"
#include "io/https_client.h"
#include "kit/files.h"
#include "kit/format.h"
#include "kit/strings.h"
#include "kit/waitgroup.h"
#include "peer-link/utils/token.h"
#include "peer-link/wayspan/peer.h"
#include "peer-link/wayspan/socket.h"
#include "wireguard-keys/wgtypes.h"

namespace tv::lab {
namespace {

// A UDP port of the loopback address that nothing uses now (0 when none is found).
int FreeLoopbackUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // The port stays 0 from the zero initialisation, so bind lets the kernel pick a free one and
  // getsockname reads back which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  // Given up before it is returned, because the later user binds the port itself; nothing reserves
  // it in between.
  close(fd);
  return port;
}

struct Registered {
  aws::AWSCredentials credentials;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("credentials", &Registered::credentials));
  }
};

// One request as the cloud hands it over. The payload stays raw JSON because its shape depends on
// its request_type; requestId later names the URL that takes the answer.
struct Relayed {
  std::string requestId, token;
  json::Value payload;
  static constexpr auto JsonFields() {
    using json::Field;
    return std::make_tuple(Field("requestId", &Relayed::requestId), Field("token", &Relayed::token),
                           Field("payload", &Relayed::payload));
  }
};

// A copy of what the MQTT callback received, so that it can wait in the work channel for MqttLoop.
struct Message {
  std::string topic, payload;
};

// The reply topic of a request topic: "client/I/device/D/vcp4/R" -> "client/I/D/vcp4/R".
std::string ReplyTopicOf(const std::string& requestTopic) {
  // Exactly six parts are needed, with "device" as the third; parts 1, 3 and 5 are then I, D and
  // R. Any other topic gives "", which MqttLoop takes as "do not answer".
  auto parts = Split(requestTopic, '/');
  if (parts.size() != 6 || parts[2] != "device") return "";
  return wayspan::ReplyTopic(std::string(parts[1]), std::string(parts[3]), std::string(parts[5]));
}

// A missing field and a field that is not a string both give "", so callers can pass the result of
// Find straight in.
std::string Str(const json::Value* v) {
  return v && v->IsString() ? v->Text() : "";
}

using namespace std::chrono_literals;
using peerlink::stun::UDPAddr;
namespace pl = peerlink::wayspan;

// What the control file switches on; read afresh at every use.
struct Control {
  bool refuse = false;
  // Handle sleeps only when this is above 0, so zero and negative values mean no delay.
  int slowMs = 0;
  bool dropEcho = false;
  bool vanish = false;
};

// Starts with every switch off, so no path or an unreadable file means normal behaviour. Words are
// split at whitespace and unknown ones ignored: "slow 300 drop-echo" gives slowMs 300 and dropEcho
// true.
Control ReadControl(const std::string& path) {
  Control c;
  if (path.empty()) return c;
  auto text = ReadFile(path);
  if (!text) return c;
  std::istringstream lines(*text);
  for (std::string word; lines >> word;) {
    if (word == "refuse") c.refuse = true;
    if (word == "drop-echo") c.dropEcho = true;
    if (word == "vanish") c.vanish = true;
    // The word after "slow" is consumed as its number. When that fails the stream stays failed and
    // the loop ends, so in "slow x refuse" neither switch takes effect.
    if (word == "slow" && !(lines >> c.slowMs)) c.slowMs = 0;
  }
  return c;
}

// Runs one command for at most 10 seconds. The list must not be empty, as its first word names the
// program in the error.
Error Run(const std::vector<std::string>& words) {
  auto r = util::StartCommand(10s, words);
  if (r.error) return Errorf("%s: %v %s", words[0], r.error, r.err);
  return Error();
}

// The console's end of the tunnel: wireguard-go in the foreground as a child that dies with the
// thread that started it, and wg for its key, port and peer.
class WgTunnel {
 public:
  ~WgTunnel() { Stop(); }

  // Starts the child, waits for its interface, then sets key, address and link in that order. An
  // error after the fork leaves the child running; Stop or the destructor ends it.
  Error Up(const std::string& name, const std::string& cidr, const std::string& privateKey) {
    name_ = name;
    std::string program;
    // The search runs before the fork, so a missing program comes back as a plain error and the
    // child has little to do before exec.
    for (std::string_view dir : Split(std::getenv("PATH") ? std::getenv("PATH") : "", ':')) {
      std::string candidate = std::string(dir) + "/wireguard-go";
      if (access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
    }
    if (program.empty()) return NewError("wireguard-go is not installed");
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return Errorf("fork: %s", std::strerror(errno));
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The death signal covers only a parent that dies after the prctl call. If it died earlier,
      // the child already has another parent, which the comparison with the pid taken before the
      // fork detects.
      if (getppid() != parent) _exit(1);
      // The -f flag keeps wireguard-go in the foreground, so pid_ remains the process that Stop
      // signals and reaps.
      execl(program.c_str(), program.c_str(), "-f", name.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied from
      // the parent.
      _exit(127);
    }
    // The child creates the interface in its own time, and wg and ip need it to exist. 100 waits
    // of 50 ms allow it about 5 seconds.
    for (int i = 0; i < 100 && if_nametoindex(name.c_str()) == 0; ++i)
      std::this_thread::sleep_for(50ms);
    if (if_nametoindex(name.c_str()) == 0) return Errorf("wireguard-go made no interface %s", name);
    // The key goes to wg through a file of this process's own, gone right after.
    char path[] = "/tmp/tv-console-key-XXXXXX";
    // mkstemp picks a fresh name and opens the file for its owner alone; passing a path also keeps
    // the key out of the process list.
    int fd = mkstemp(path);
    if (fd < 0) return Errorf("key file: %s", std::strerror(errno));
    bool written = write(fd, privateKey.data(), privateKey.size()) == ssize_t(privateKey.size());
    close(fd);
    Error e = written ? Run({"wg", "set", name, "private-key", path}) : NewError("key file");
    unlink(path);
    if (e) return e;
    if (Error a = Run({"ip", "address", "add", cidr, "dev", name})) return a;
    return Run({"ip", "link", "set", name, "up"});
  }

  // The client of the newest session, on the elected path's port; the one before goes.
  Error SetPeer(const std::string& key, const std::string& endpoint, int port,
                const std::string& allowed) {
    // Each CONNECT has its own waiting task, so two can get here together. Holding the lock across
    // both wg calls keeps peer_ in step with the interface.
    std::lock_guard l(mu_);
    // A client that returns with the same key is updated in place instead of being removed first.
    if (!peer_.empty() && peer_ != key) (void)Run({"wg", "set", name_, "peer", peer_, "remove"});
    peer_ = key;
    // WireGuard takes over the local port on which the path was found, so its packets follow that
    // path to the endpoint. The keepalive, every 5 seconds, keeps NAT mappings along it open.
    return Run({"wg", "set", name_, "listen-port", std::to_string(port), "peer", key, "endpoint",
                endpoint, "allowed-ips", allowed, "persistent-keepalive", "5"});
  }
  void Down() {
    if (!name_.empty()) (void)Run({"ip", "link", "set", name_, "down"});
  }
  // Resetting pid_ makes a second call do nothing, so the destructor can follow an explicit Stop.
  // The test for a positive pid matters: kill with -1 would signal every process it may. waitpid
  // reaps the child.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
  std::mutex mu_;
  std::string peer_;
};

}  // namespace

// Modes without a branch here, such as "normal", "duplicate" and "wrong-topic", get the ordinary
// message at the end; the last two differ only in how MqttLoop publishes it.
Result<std::string> ReplyPayload(const std::string& mode, const std::string& requestId,
                                 const std::string& secret) {
  using namespace wayspan;
  MQTTHeader header{
      "POST", std::string(kAccessRequestPath), requestId, "httpResponse", {"application/json"}};
  // When no token can be derived from the secret, the reply still goes out with an empty one.
  auto token = peerlink::utils::SecretToToken(secret);
  Body body{secret, token ? *token : ""};
  if (mode == "wrong-type") {
    // The body frame goes alone, so the first frame a client meets is not a header.
    auto b = Deflate(json::Encode(body));
    if (!b) return b.error();
    return EncodeFrame(kBodyFrameType, kBodyFrameFormat, true, *b);
  }
  if (mode == "uncompressed") {
    // Only the body is left as plain JSON, with its compression flag false; the header frame is
    // deflated as usual.
    auto h = Deflate(json::Encode(header));
    if (!h) return h.error();
    return EncodeFrame(kHeaderFrameType, kHeaderFrameFormat, true, *h) +
           EncodeFrame(kBodyFrameType, kBodyFrameFormat, false, json::Encode(body));
  }
  if (mode == "oversized") {
    // The body is padded with more spaces than kMaxMessagePayload. JSON allows leading whitespace,
    // so size is what sets it apart, and it goes uncompressed because a run of spaces would
    // deflate to very little.
    auto h = Deflate(json::Encode(header));
    if (!h) return h.error();
    return EncodeFrame(kHeaderFrameType, kHeaderFrameFormat, true, *h) +
           EncodeFrame(kBodyFrameType, kBodyFrameFormat, false,
                       std::string(kMaxMessagePayload + 1024, ' ') + json::Encode(body));
  }
  return EncodeMessage(header, body);
}

// State of one simulator. The background tasks hold plain pointers or references to it, so it must
// outlive them. mu guards echoHash, echoed, paths and vanished; the echo socket and port are set
// before the tasks that read them start.
struct ConsoleSim::Impl {
  ConsoleSimOptions o;
  std::atomic<int>* answered;
  std::unique_ptr<https::Client> http;
  std::unique_ptr<wayspan::MqttClient> mqtt;
  Chan<Message> work{64};
  Context ctx = Context::Background();
  CancelFunc cancel;
  WaitGroup wg;

  std::string publicKey;
  WgTunnel tunnel;
  int echoFd = -1;
  int echoPort = 0;
  mutable std::mutex mu;
  std::string echoHash;  // of the newest session whose path came through
  int echoed = 0;
  int paths = 0;
  bool vanished = false;

  // The limit hangs off ctx, so Stop also cuts short a call in progress. Any HTTP status counts as
  // a result here; callers check it themselves.
  Result<https::Response> Call(const std::string& method, const std::string& path,
                               const std::string& body, Duration limit) {
    auto [c, done] = WithTimeout(ctx, limit);
    auto r = http->Do(
        c, https::Request{method, o.cloud + path, {{"Content-Type", "application/json"}}, body});
    done();
    return r;
  }

  Result<aws::AWSCredentials> Register() {
    json::Value ice;
    // An iceJson that does not parse leaves the default value in place, and registration goes on.
    if (auto parsed = json::Parse(o.iceJson)) ice = *parsed;
    std::string location = R"({"lat":46.05,"long":14.51})";
    std::string controllers =
        R"([{"name":"network","isInstalled":true,"isRunning":true,"isConfigured":true}])";
    // Option texts pass through json::Encode so that quotes in them cannot break the record;
    // location and controllers are already JSON and go in as they are.
    std::string spec =
        Sprintf(R"({"deviceId":%s,"secret":%s,"invitations":%s,"accounts":%s,"owner":%t,)"
                R"("registrationTimestamp":%d,"live":true,"pollsBeforeAnswer":%d,"ice":%s,)"
                R"("metadata":{"consoleType":%s,"name":%s,"location":%s,"wanIp":%s},)"
                R"("reported":{"name":%s,"ip":%s,"hardware":{"shortname":%s},"location":%s,)"
                R"("state":"connected","features":{"wayspan":true},"controllers":%s}})",
                json::Encode(o.deviceId), json::Encode(o.secret), json::Encode(o.invitations),
                json::Encode(o.accounts), o.owner, o.registrationTimestamp, o.pollsBeforeAnswer,
                json::Encode(ice), json::Encode(o.model), json::Encode(o.name), location,
                json::Encode(o.wanIp), json::Encode(o.name), json::Encode(o.wanIp),
                json::Encode(o.model), location, controllers);
    auto r = Call("POST", "/_console/register", spec, std::chrono::seconds(10));
    if (!r) return r.error();
    if (r->status != 200) return Errorf("register: HTTP %d", r->status);
    Registered reg;
    if (Error e = json::Decode(r->body, reg)) return e;
    return reg.credentials;
  }

  // ---- the tunnel end and the echo

  Error StartEcho() {
    bool tunnelled = o.tunnel == "wireguard";
    if (o.echoAddr.empty())
      o.echoAddr = tunnelled ? o.tunnelCidr.substr(0, o.tunnelCidr.find('/')) : "127.0.0.1";
    if (o.echoPort < 0) o.echoPort = tunnelled ? 8008 : 0;
    auto at = UDPAddr::Parse(o.echoAddr + ":" + std::to_string(o.echoPort));
    if (!at) return Errorf("echo address %s:%d", o.echoAddr, o.echoPort);
    auto fd = pl::ListenUDP(*at);
    if (!fd) return fd.error();
    echoFd = *fd;
    // With port 0 the kernel chooses, so the real number has to be read from the socket.
    auto bound = pl::LocalAddr(echoFd);
    echoPort = bound ? bound->port : 0;
    wg.Go([this] { EchoLoop(); });
    return Error();
  }

  // Answers {"req_id"} to requests of the newest session; watches for "vanish".
  void EchoLoop() {
    char buf[1500];
    while (!ctx.Err()) {
      Control c = ReadControl(o.control);
      if (c.vanish) Vanish();
      pollfd p{echoFd, POLLIN, 0};
      // Waits at most 100 ms, so cancellation and "vanish" are noticed even when no datagram
      // arrives.
      if (poll(&p, 1, 100) <= 0) continue;
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      ssize_t n =
          recvfrom(echoFd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      // The datagram is read before the switches are tested, so a dropped request has left the
      // queue and is not answered later.
      if (n <= 0 || c.dropEcho || c.vanish) continue;
      auto req = json::Parse(std::string_view(buf, size_t(n)));
      if (!req) continue;
      std::string hash = Str(req->Find("session_secret_hash"));
      std::string id = Str(req->Find("req_id"));
      {
        std::lock_guard l(mu);
        // echoHash is empty until a path comes through and is replaced by each later one, so
        // requests of earlier sessions go unanswered too.
        if (hash.empty() || hash != echoHash) continue;
        ++echoed;
      }
      std::string answer = Sprintf(R"({"req_id":%s})", json::Encode(id));
      sendto(echoFd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  void Vanish() {
    {
      std::lock_guard l(mu);
      // EchoLoop calls this on every pass while the switch is on; the flag takes the link down
      // once. It is not reset, so clearing the switch resumes answers but does not raise the link.
      if (vanished) return;
      vanished = true;
    }
    std::fprintf(stderr, "vanished\n");
    tunnel.Down();
  }

  // ---- the relayed requests

  std::string Connect(const Relayed& req) {
    wayspan::ConnectPayload p;
    (void)json::FromValue(req.payload, p);
    wayspan::ConnectResponse answer;
    answer.ResponseType = std::string(wayspan::kConnectResponse);
    answer.DnsAddrs = o.dns;
    answer.ClientIp = o.clientIp;
    answer.Server.WgPubKey = publicKey;
    answer.Server.UdpEchoPort = echoPort;
    answer.Server.UdpEchoAddr = o.echoAddr;
    answer.Server.TunnelAddr = o.clientTunnelAddr;
    answer.Server.TunnelMask = o.tunnelMask;
    answer.Server.Peer.IsMaster = true;

    pl::IceConfig ice;
    (void)json::Decode(o.iceJson, ice);
    pl::Servers servers = pl::GetServers(ice);
    // Without a STUN server or a session secret there can be no peer link; the client gets keys
    // and addresses but no candidates.
    if (!servers.stun || p.Info.StunSessionSecret.empty()) return json::Encode(answer);
    pl::SessionSecret session(p.Info.StunSessionSecret);
    std::string name = "console-" + o.deviceId;
    // A relayed path hands its datagrams to the tunnel on this loopback port, where the
    // tunnel then listens.
    int proxyPort = servers.turn ? FreeLoopbackUdpPort() : 0;
    pl::Peer peer;
    if (o.peerAddrs.empty()) {
      peer = pl::NewPeer(name, true, servers.stun, servers.turn, proxyPort, session, {}, {});
    } else {
      std::vector<UDPAddr> addrs;
      for (const auto& a : o.peerAddrs)
        if (auto u = UDPAddr::Parse(a + ":0")) addrs.push_back(*u);
      peer = pl::NewPeerOnAddrs(name, true, *servers.stun, servers.turn, proxyPort, session, addrs);
    }
    answer.Server.Peer.Candidates = peer.GetCandidates().first;
    if (Error e = peer.AddCandidates(p.Info.Peer.Candidates))
      std::fprintf(stderr, "client candidates: %s\n", e.Message().c_str());
    // The path is waited for after the answer: the client needs the candidates first.
    wg.Go([this, peer, session, key = p.Info.WgPubKey] { AwaitPath(peer, session, key); });
    return json::Encode(answer);
  }

  // Polls every 5 ms until there is a path, the time is up or the simulator stops. The peer is
  // taken by value because Connect has returned by then.
  void AwaitPath(pl::Peer peer, pl::SessionSecret session, std::string clientKey) {
    std::shared_ptr<pl::Connection> path;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.pathWaitMs);
    while (!path && !ctx.Err() && std::chrono::steady_clock::now() < until) {
      path = peer.GetConnection();
      if (!path) std::this_thread::sleep_for(5ms);
    }
    peer.Close();
    if (!path) {
      std::fprintf(stderr, "no path\n");
      (void)peer.WaitTasks(10s);
      return;
    }
    path->Activate();
    // A direct path must release its socket before WireGuard can listen on the same local port. A
    // relayed path stays open, since its datagrams keep passing through it.
    if (!path->IsTurn()) (void)path->Close().WaitFor(5s);
    {
      // Set before the tunnel gets its peer, so the first echo request to come through it already
      // finds its session known.
      std::lock_guard l(mu);
      echoHash = session.Base64Hash();
      ++paths;
    }
    std::fprintf(stderr, "path %s\n", path->String().c_str());
    if (o.tunnel == "wireguard") {
      Error e = tunnel.SetPeer(clientKey, path->GetRemoteAddr().String(), path->GetLocalAddr().port,
                               o.clientIp + "/32," + o.clientTunnelAddr + "/32");
      if (e) std::fprintf(stderr, "tunnel: %s\n", e.Message().c_str());
    }
    // A relayed path keeps its relay until the simulator stops.
    if (path->IsTurn()) (void)Sleep(ctx, std::chrono::hours(24));
    (void)path->Close().WaitFor(5s);
    (void)peer.WaitTasks(10s);
  }

  // The answer of a relayed request, as the console gives it.
  std::string Answer(const Relayed& req) {
    std::string kind = Str(req.payload.Find("request_type"));
    // Tested before the kind of request, so a refused CONNECT starts no peer and no waiting task.
    if (ReadControl(o.control).refuse) return R"({"response_type":"ACCESS_DENIED"})";
    if (kind == "REQUEST_ACCESS") {
      auto token = peerlink::utils::SecretToToken(o.secret);
      return Sprintf(R"({"token":%s,"secret":%s,"response_type":"ACCESS_GRANTED"})",
                     json::Encode(token ? *token : ""), json::Encode(o.secret));
    }
    // iceJson is inserted as it stands, being JSON already.
    if (kind == "GET_ICE_CONFIGURATION")
      return Sprintf(R"({"ice_configuration":%s,"response_type":"ICE_CONFIGURATION"})", o.iceJson);
    if (kind == "CONNECT") return Connect(req);
    // Any other kind is simply acknowledged: "FOO" is answered with "FOO_DONE".
    return Sprintf(R"({"response_type":%s})", json::Encode(kind + "_DONE"));
  }

  void Handle(const Relayed& req) {
    Control c = ReadControl(o.control);
    if (c.vanish) return;
    if (c.slowMs > 0) (void)Sleep(ctx, std::chrono::milliseconds(c.slowMs));
    std::string answer = Answer(req);
    // Read again because "vanish" may have been switched on during the delay or while the answer
    // was built.
    if (ReadControl(o.control).vanish) return;
    (void)Call("POST", "/_console/answer/" + PathSegmentEscape(req.requestId), answer,
               std::chrono::seconds(10));
  }

  void RelayLoop() {
    while (!ctx.Err()) {
      if (ReadControl(o.control).vanish) {
        (void)Sleep(ctx, std::chrono::milliseconds(200));
        continue;
      }
      auto r = Call("GET", "/_console/next?device=" + QueryEscape(o.deviceId) + "&wait=2", "",
                    std::chrono::seconds(10));
      // 200 carries a request and 204 means there is none, which leads straight to the next poll.
      // Anything else pauses 200 ms, so a failing cloud is not called in a tight loop.
      if (!r || (r->status != 200 && r->status != 204)) {
        if (Sleep(ctx, std::chrono::milliseconds(200))) return;  // cancelled: the simulator ends
        continue;
      }
      if (r->status == 204) continue;
      Relayed req;
      if (json::Decode(r->body, req)) continue;
      // Each request on its own: a slow answer holds up no other.
      wg.Go([this, req] { Handle(req); });
    }
  }

  void MqttLoop() {
    // Ends once Recv yields nothing, which Stop brings about by closing the channel.
    while (auto m = work.Recv()) {
      auto parts = Split(m->topic, '/');
      std::string replyTopic = ReplyTopicOf(m->topic);
      if (replyTopic.empty() || o.mqttMode == "silent") continue;
      std::string requestId(parts.back());
      auto payload = ReplyPayload(o.mqttMode, requestId, o.secret);
      if (!payload) continue;
      auto [c, done] = WithTimeout(ctx, std::chrono::seconds(10));
      if (o.mqttMode == "wrong-topic") {
        // A stray reply on a sibling topic first: never the client's.
        auto stray = ReplyPayload("wrong-type", requestId, o.secret);
        // For "client/I/D/vcp4/R" this gives "client/I/D/vcp4/stray".
        std::string sibling = replyTopic.substr(0, replyTopic.rfind('/') + 1) + "stray";
        if (stray) (void)mqtt->Publish(sibling, *stray, 0, false, c);
      }
      if (o.mqttMode == "duplicate") {
        // The same request ID and topic but a secret starting with "dup-", so the two replies can
        // be told apart.
        auto other = ReplyPayload("normal", requestId, "dup-" + o.secret);
        (void)mqtt->Publish(replyTopic, *payload, 0, false, c);
        if (other) (void)mqtt->Publish(replyTopic, *other, 0, false, c);
      } else {
        (void)mqtt->Publish(replyTopic, *payload, 0, false, c);
      }
      done();
      // One per request, whatever Publish returned: a duplicate pair adds 1, a silent request
      // nothing.
      answered->fetch_add(1);
      std::fprintf(stderr, "answered %s\n", m->topic.c_str());
    }
  }
};

ConsoleSim::ConsoleSim(ConsoleSimOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->o = std::move(options);
  impl_->answered = &answered_;
  https::Options h;
  h.ca_bundle = impl_->o.caBundle;
  // Longer than the 10 seconds each Call allows, so the limit of the call is the one that decides.
  h.timeout = std::chrono::seconds(40);
  impl_->http = std::make_unique<https::Client>(h);
  auto [ctx, cancel] = WithCancel(Context::Background());
  impl_->ctx = ctx;
  impl_->cancel = cancel;
}

ConsoleSim::~ConsoleSim() {
  Stop();
}

// The order matters: the echo binds to the tunnel's address, and the broker URL needs the
// credentials from registration. An error leaves the parts already started for Stop or the
// destructor to end.
Error ConsoleSim::Start() {
  Impl& s = *impl_;
  auto priv = wgtypes::GeneratePrivateKey();
  if (!priv) return priv.error();
  // Needed without a tunnel too, since every CONNECT answer carries the public key.
  s.publicKey = priv->PublicKey().String();
  if (s.o.tunnel == "wireguard") {
    if (Error e = s.tunnel.Up(s.o.wgInterface, s.o.tunnelCidr, priv->String()))
      return Wrap(e, "console tunnel: " + e.Message());
  }
  if (Error e = s.StartEcho()) return Wrap(e, "console echo: " + e.Message());
  auto creds = s.Register();
  if (!creds) return Wrap(creds.error(), "console: " + creds.error().Message());
  if (s.o.mqtt) {
    wayspan::MqttOptions m;
    m.url = wayspan::AwsIotWsUrl(s.o.iotHost, *creds, SystemClock().Now());
    m.clientId = "console-" + s.o.deviceId;
    m.caBundle = s.o.caBundle;
    m.keepAliveSeconds = 30;
    auto client = wayspan::MqttClient::Create(m);
    if (!client) return client.error();
    s.mqtt = std::move(*client);
    Chan<Message> work = s.work;
    // Installed before Connect so that no message arrives without a handler. It only queues; with
    // all 64 places taken the request is dropped rather than holding up the client.
    s.mqtt->OnMessage([work](const std::string& topic, const std::string& payload) {
      work.TrySend(Message{topic, payload});
    });
    // These 15 seconds cover connecting and subscribing together.
    auto [c, done] = WithTimeout(s.ctx, std::chrono::seconds(15));
    Error e = s.mqtt->Connect(c);
    if (!e) e = s.mqtt->Subscribe("client/+/device/" + s.o.deviceId + "/vcp4/+", 0, c);
    done();
    if (e) return Wrap(e, "console: " + e.Message());
    s.wg.Go([&s] { s.MqttLoop(); });
  }
  s.wg.Go([&s] { s.RelayLoop(); });
  return {};
}

// Cancelling wakes sleeps and calls, and closing the channel releases MqttLoop. The client, the
// tunnel and the echo socket go only after the wait, because the tasks use them until they end.
void ConsoleSim::Stop() {
  if (!impl_) return;
  impl_->cancel();
  impl_->work.Close();
  impl_->wg.Wait();
  impl_->mqtt.reset();
  impl_->tunnel.Stop();
  if (impl_->echoFd >= 0) {
    close(impl_->echoFd);
    impl_->echoFd = -1;
  }
}

int ConsoleSim::Echoed() const {
  std::lock_guard l(impl_->mu);
  return impl_->echoed;
}

// Needs no lock: the port is written once, before the echo task starts. It is 0 until Start has
// bound the echo.
int ConsoleSim::EchoPort() const {
  return impl_->echoPort;
}

// A path is counted before the tunnel gets its peer, so it counts even when that step fails.
int ConsoleSim::Paths() const {
  std::lock_guard l(impl_->mu);
  return impl_->paths;
}

}  // namespace tv::lab
