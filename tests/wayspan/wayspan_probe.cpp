// wayspan_probe: runs the service's cloud exchanges once, over the configuration of a base
// folder, for the lab tests (as the VPN manager will call them).
//
//   wayspan_probe BASE fill                 merge the account's consoles into service.json
//   wayspan_probe BASE fill-loop N          the merge N times (for kill -9 during a merge)
//   wayspan_probe BASE secret KEY           the console secret of a stored connection
//   wayspan_probe BASE invite SECRET        REQUEST_ACCESS, then ICE, CONNECT, metadata, REMOVE
//
// Prints one line per result ("ok ..." or "error ..."); exits 1 on the first error. Secrets are
// never printed.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "daemon/config/config.h"
#include "daemon/secrets/secrets.h"
#include "daemon/wayspan/account.h"
#include "daemon/wayspan/secret.h"
#include "daemon/wayspan/signalling.h"
#include "peer-link/utils/token.h"

using namespace tv;

int Fail(const std::string& what, const Error& e) {
  std::printf("error %s: %s\n", what.c_str(), e.Message().c_str());
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: wayspan_probe BASE fill|fill-loop N|secret KEY|invite SECRET\n");
    return 2;
  }
  auto conf = std::make_shared<config::Config>();
  conf->SavePath = std::string(argv[1]) + "/service.json";
  if (Error e = conf->LoadConfig()) return Fail("load", e);
  secrets::Secrets secrets(conf);
  if (Error e = secrets.LoadSecrets()) return Fail("machine id", e);
  const std::string cmd = argv[2];
  const std::string arg = argc > 3 ? argv[3] : "";

  if (cmd == "fill" || cmd == "fill-loop") {
    int rounds = cmd == "fill" ? 1 : std::atoi(arg.c_str());
    for (int i = 0; i < rounds; ++i)
      if (Error e = wayspan::AwsFillConsoles(*conf, secrets)) return Fail("fill", e);
    std::printf("ok fill %zu connections\n", conf->Connections.size());
    return 0;
  }
  if (cmd == "secret") {
    auto secret = wayspan::GetConnectionSecret(*conf, secrets, arg, Context::Background());
    if (!secret) return Fail("secret", secret.error());
    std::printf("ok secret of %zu characters\n", secret->size());
    return 0;
  }
  if (cmd == "invite") {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(30));
    auto grant = wayspan::HandleInviteSecret(arg, conf->ClientId, conf->ClientName, ctx);
    if (!grant) return Fail("invite", grant.error());
    std::printf("ok access granted, secret of %zu characters\n", grant->Secret.size());
    auto ice = wayspan::HandleIceConfig(grant->Secret, ctx);
    if (!ice) return Fail("ice", ice.error());
    std::printf("ok ice %s\n", json::Encode(ice->front().Urls).c_str());
    wayspan::ClientInfo info;
    info.WgPubKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
    info.StunSessionSecret = "c2Vzc2lvbi1zZWNyZXQtMTY=";
    std::string answer;
    Error e = wayspan::ConnectExchange(
        grant->Secret, conf->ClientName, info,
        [&](std::string_view body) {
          wayspan::ConnectResponse r;
          if (Error d = json::Decode(body, r)) return d;
          answer = r.ResponseType + " " + r.ClientIp;
          return Error();
        },
        ctx);
    if (e) return Fail("connect", e);
    std::printf("ok connect %s\n", answer.c_str());
    config::ConsoleMetadataResponse meta;
    if (Error m = wayspan::HandleConsoleMetadata(grant->Token, ctx, &meta))
      return Fail("metadata", m);
    std::printf("ok metadata %s %s\n", meta.Metadata.Name.c_str(), meta.StateData.State.c_str());
    (void)wayspan::HandleRemove(grant->Secret, ctx);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the removal's own task
    std::printf("ok remove\n");
    return 0;
  }
  std::fprintf(stderr, "wayspan_probe: unknown command %s\n", cmd.c_str());
  return 2;
}
