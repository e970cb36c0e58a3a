// For tests: the lab's fake cloud (lab/cloud/fake_cloud.py) and MQTT broker (lab/broker) on
// 127.0.0.1 with a throwaway CA, each on a port the system picks and reports on its first line,
// each stopped by its process id, and the controls of the fake.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/https_client.h"
#include "io/test_ca.h"
#include "kit/files.h"
#include "kit/format.h"
#include "kit/json.h"
#include "kit/testing/process.h"
#include "kit/testing/temp_dir.h"

namespace tv::wayspan::testing {

// The lab's salt of the request token (the daemon's setting and the fake's must agree).
inline constexpr char kLabSalt[] =
    "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"
    "FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210";

// Starts `argv` for a test, its standard error appended to `log`; true once its first line is
// `ready` (the console simulator's "READY").
inline bool StartReady(testkit::TestProcess& p, const std::vector<std::string>& argv,
                       const std::string& log, const std::string& ready) {
  if (!p.Start(argv, log)) return false;
  auto line = p.ReadLine();
  return line && *line == ready;
}

// A recorded request of the fake's service side.
struct Seen {
  std::string method, path, target, body;
  json::Value headers;
  static constexpr auto JsonFields() {
    using json::Field;
    return std::make_tuple(Field("method", &Seen::method), Field("path", &Seen::path),
                           Field("target", &Seen::target), Field("body", &Seen::body),
                           Field("headers", &Seen::headers));
  }
};

class FakeCloud {
 public:
  // `access`: the account tokens the fake knows.
  explicit FakeCloud(std::vector<std::string> access = {"acc"}, int skew = 300) {
    if (!https::testing::MakeTestCa(dir_)) return;
    std::vector<std::string> argv{
        "python3",    std::string(TV_SOURCE_DIR) + "/lab/cloud/fake_cloud.py",
        "--cert",     dir_ + "/srv.pem",
        "--key",      dir_ + "/srv.key",
        "--log",      dir_ + "/requests.log",
        "--salt",     kLabSalt,
        "--skew",     std::to_string(skew),
        "--iot-host", "localhost:0"};
    for (const auto& a : access) argv.insert(argv.end(), {"--access", a});
    if (!cloud_.Start(argv, dir_ + "/cloud.log") || !(cloud_port_ = cloud_.ReadPort())) return;
    broker_argv_ = {"node",    std::string(TV_SOURCE_DIR) + "/lab/broker/broker.js",
                    "--cert",  dir_ + "/srv.pem",
                    "--key",   dir_ + "/srv.key",
                    "--ca",    dir_ + "/ca.pem",
                    "--cloud", Base()};
    https::Options o;
    o.ca_bundle = CaPath();
    client_ = std::make_unique<https::Client>(o);
    ok_ = true;
  }
  ~FakeCloud() {
    broker_.Stop();
    cloud_.Stop();
  }

  bool ok() const { return ok_; }
  // Starts the broker; the configuration document of the fake then names it.
  bool StartBroker() {
    if (!broker_.Start(broker_argv_, dir_ + "/broker.log") || !(broker_port_ = broker_.ReadPort()))
      return false;
    auto r = Call("POST", "/_lab/config", Sprintf(R"({"iotHost":%s})", json::Encode(BrokerHost())));
    return r && r->status == 200;
  }
  std::string BrokerHost() const { return "127.0.0.1:" + std::to_string(broker_port_); }
  std::string BrokerLog() const { return tv::ReadFile(dir_ + "/broker.log").value_or(""); }
  void StopBroker() {
    broker_.Stop();
    broker_port_ = 0;
  }

  std::string Base() const { return "https://127.0.0.1:" + std::to_string(cloud_port_); }
  std::string CaPath() const { return dir_ + "/ca.pem"; }
  std::string Dir() const { return dir_; }

  // Points the service's settings at this fake.
  void UseInEnvironment() const {
    setenv("TIVORAN_CLOUD_SERVER", Base().c_str(), 1);
    setenv("TIVORAN_CLOUD_CONFIG_SERVER", Base().c_str(), 1);
    setenv("TIVORAN_CA_BUNDLE", CaPath().c_str(), 1);
    setenv("PEERLINK_TOKEN_SALT", kLabSalt, 1);
  }

  Result<https::Response> Call(const std::string& method, const std::string& path,
                               const std::string& body = "") const {
    return client_->Do(
        Context::Background(),
        https::Request{method, Base() + path, {{"Content-Type", "application/json"}}, body});
  }
  bool Behave(const std::string& rule) const {
    auto r = Call("POST", "/_lab/behave", rule);
    return r && r->status == 200;
  }
  void Reset() const { (void)Call("POST", "/_lab/reset"); }
  // Registers a console that the fake answers for itself. `extra` adds keys to the record.
  bool AddConsole(const std::string& device, const std::string& secret,
                  const std::string& invitation, const std::string& extra = "") const {
    std::string spec =
        Sprintf(R"({"deviceId":%s,"secret":%s,"invitations":[%s],"accounts":["acc"],)"
                R"("metadata":{"consoleType":"LCX","name":"Lab Console",)"
                R"("location":{"lat":46.05,"long":14.51},"wanIp":"198.19.0.40"})"
                "%s}",
                json::Encode(device), json::Encode(secret), json::Encode(invitation),
                extra.empty() ? "" : "," + extra);
    auto r = Call("POST", "/_console/register", spec);
    return r && r->status == 200;
  }
  std::vector<Seen> Requests() const {
    std::vector<Seen> seen;
    if (auto r = Call("GET", "/_lab/requests")) (void)json::Decode(r->body, seen);
    return seen;
  }

 private:
  testkit::TempDir tmp_{"tv-cloud"};
  std::string dir_ = tmp_.path();
  testkit::TestProcess cloud_, broker_;
  int cloud_port_ = 0, broker_port_ = 0;
  std::vector<std::string> broker_argv_;
  std::unique_ptr<https::Client> client_;
  bool ok_ = false;
};

}  // namespace tv::wayspan::testing
