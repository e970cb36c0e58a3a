/*
 * Tests the endpoint parser, the timed TCP check and the installed commands against real sockets
 * on the loopback address, so no outside network is needed. A small listener supplies reachable
 * targets; closing it or filling its queue turns them into refusing or silent ones. The command
 * test passes the endpoint in through a map-backed environment and dispatches like a caller.
 */
#include "commands/connectivity.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <sstream>

namespace tivoran::shell {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1, port chosen by the system.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  explicit Listener(int backlog = 16) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero here, which asks the kernel for a free port; getsockname below reads
    // back the one it chose.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    // Reset so that the destructor, after an explicit close, does not close a number the system
    // may have given to another descriptor.
    fd = -1;
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
  // Accepts one connection and reads it to its end: the bytes the peer sent before closing.
  ssize_t acceptAndDrain() const {
    // The kernel completes connections to a listening socket by itself, so one that the peer has
    // already closed is still queued here.
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return -1;
    char buf[64];
    ssize_t total = 0, n;
    while ((n = ::read(c, buf, sizeof buf)) > 0) total += n;
    ::close(c);
    // Zero means the peer closed without sending; -1 keeps a read error apart from that.
    return n < 0 ? -1 : total;
  }
};

sockaddr_in loopback(uint16_t port) {
  // The port must not be 0: the parser would return none, and dereferencing that is undefined.
  return *parseIpv4Endpoint("127.0.0.1:" + std::to_string(port));
}

TEST(Connectivity, TargetSetting) {
  const auto def = parseIpv4Endpoint(kDefaultConnectivityTarget);
  ASSERT_TRUE(def.has_value());
  EXPECT_EQ(ntohs(def->sin_port), 53);
  char text[INET_ADDRSTRLEN];
  EXPECT_STREQ(::inet_ntop(AF_INET, &def->sin_addr, text, sizeof text), "8.8.8.8");
  EXPECT_TRUE(parseIpv4Endpoint("198.19.0.60:53").has_value());
  // Among these, 65536 is one past the highest port, "8.8.8:53" lacks the fourth part, and the
  // host name fails because nothing is resolved.
  for (const char* bad : {"", "8.8.8.8", "8.8.8.8:", "8.8.8.8:0", "8.8.8.8:65536", "8.8.8.8:53x",
                          "dns.example:53", "[::1]:53", "8.8.8:53", ":53", "8.8.8.8:-1"}) {
    EXPECT_FALSE(parseIpv4Endpoint(bad).has_value()) << bad;
  }
}

// Connected: true, and the connection is closed at once with nothing sent.
TEST(Connectivity, ReachableTargetIsTrueAndNothingIsSent) {
  Listener l;
  EXPECT_TRUE(checkConnectivity(loopback(l.port), kConnectTimeout));
  EXPECT_EQ(l.acceptAndDrain(), 0);
}

TEST(Connectivity, RefusedIsFalseAtOnce) {
  uint16_t port;
  {
    // The inner scope closes the listener, so the port is known but nobody listens on it any more.
    Listener l;
    port = l.port;
  }
  const auto start = std::chrono::steady_clock::now();
  // A limit far beyond what a loaded machine needs to see the refusal.
  EXPECT_FALSE(checkConnectivity(loopback(port), 30s));
  // Well under the 30 s limit, so the false came from the refusal and not from the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// A target that never answers (the listener's queue is full, so its SYNs are dropped): false
// once the limit has passed.
TEST(Connectivity, SilentTargetIsFalseAfterTheLimit) {
  Listener l(0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because connects beyond the queue's room would hang the test. Their results do
    // not matter; the descriptors stay open until the check is over.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(l.port);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(checkConnectivity(loopback(l.port), 200ms));
  const auto took = std::chrono::steady_clock::now() - start;
  // This lower bound depends on the check rounding its remaining time up.
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 10s);  // the kernel's own retries would take minutes
  for (int fd : fillers) ::close(fd);
}

struct Env {
  std::map<std::string, std::string> vars;
  // The returned function reads the map at each call and points to this object, which must outlive
  // it.
  platform::Getenv get() const {
    return [this](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
};

Answer call(const Dispatcher& d, const std::string& command, Json args = Json::object()) {
  // Filled by reference from the callback, so the async commands must have run by the time
  // dispatch returns, as they do with a dispatcher built without a spawner.
  Answer answer;
  d.dispatch(Invocation{command, std::move(args), false, "main"}, [&](Answer a) { answer = a; });
  return answer;
}

TEST(Connectivity, Commands) {
  Listener l;
  Env env;
  env.vars[kConnectivityTargetVar] = l.endpoint();
  std::ostringstream err;
  Dispatcher d;
  installConnectivityCommands(d, env.get(), err);
  EXPECT_EQ(call(d, "check_connectivity").value, true);
  l.close();
  // The same installed command now gives the other result, so each call connects anew.
  EXPECT_EQ(call(d, "check_connectivity").value, false);
  EXPECT_EQ(err.str(), "");

  // A setting that is no target: said once, and the check answers false without a connection.
  env.vars[kConnectivityTargetVar] = "gateway:53";
  // The first dispatcher keeps the target it parsed, so the new setting needs a second
  // installation.
  Dispatcher bad;
  installConnectivityCommands(bad, env.get(), err);
  EXPECT_EQ(err.str(),
            "check_connectivity: TIVORAN_CONNECTIVITY_TARGET \"gateway:53\" is not an IPv4 address "
            "and port; the check answers false\n");
  const Answer refused = call(bad, "check_connectivity", {{"ignored", 1}});
  EXPECT_TRUE(refused.ok);
  EXPECT_EQ(refused.value, false);

  // A null `ssid` is accepted like an absent one, while a number is still refused below.
  const Answer stub = call(d, "scan_darwin_networks", {{"mode", "networks"}, {"ssid", nullptr}});
  EXPECT_TRUE(stub.ok);
  EXPECT_EQ(stub.value, "");
  EXPECT_EQ(call(d, "scan_darwin_networks", {{"mode", "x"}}).value, "");
  EXPECT_EQ(call(d, "scan_darwin_networks", {{"mode", "x"}, {"ssid", "Lab"}}).value, "");
  const Answer missing = call(d, "scan_darwin_networks", {{"ssid", "Lab"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `mode` for command `scan_darwin_networks`: command scan_darwin_networks "
            "missing required key mode");
  EXPECT_EQ(call(d, "scan_darwin_networks", {{"mode", "x"}, {"ssid", 5}}).value,
            "invalid args `ssid` for command `scan_darwin_networks`: invalid type: integer `5`, "
            "expected a string");
}

}  // namespace
}  // namespace tivoran::shell
