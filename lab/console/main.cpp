// console_sim: the console simulator as a lab program. Flags (each takes one value):
//   --cloud URL --iot-host HOST[:PORT] --device ID --secret S [--invitation I]... [--account T]...
//   [--ca FILE] [--name N] [--model M] [--wan-ip A] [--ice JSON] [--mqtt-mode MODE]
//   [--tunnel wireguard|none] [--wg-if NAME] [--tunnel-cidr A/N] [--client-ip A]
//   [--client-tunnel-addr A] [--echo-addr A] [--echo-port N] [--peer-addr A]...
//   [--control FILE]
// Prints "READY" once it answers, and runs until SIGTERM or SIGINT (console_sim.h says what
// each does).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lab/console/console_sim.h"

int main(int argc, char** argv) {
  tv::lab::ConsoleSimOptions o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--cloud")
      o.cloud = v;
    else if (k == "--iot-host")
      o.iotHost = v;
    else if (k == "--device")
      o.deviceId = v;
    else if (k == "--secret")
      o.secret = v;
    else if (k == "--invitation")
      o.invitations.push_back(v);
    else if (k == "--account")
      o.accounts.push_back(v);
    else if (k == "--ca")
      o.caBundle = v;
    else if (k == "--name")
      o.name = v;
    else if (k == "--model")
      o.model = v;
    else if (k == "--wan-ip")
      o.wanIp = v;
    else if (k == "--ice")
      o.iceJson = v;
    else if (k == "--mqtt-mode")
      o.mqttMode = v;
    else if (k == "--tunnel")
      o.tunnel = v;
    else if (k == "--wg-if")
      o.wgInterface = v;
    else if (k == "--tunnel-cidr")
      o.tunnelCidr = v;
    else if (k == "--client-ip")
      o.clientIp = v;
    else if (k == "--client-tunnel-addr")
      o.clientTunnelAddr = v;
    else if (k == "--echo-addr")
      o.echoAddr = v;
    else if (k == "--echo-port")
      o.echoPort = std::atoi(v.c_str());
    else if (k == "--peer-addr")
      o.peerAddrs.push_back(v);
    else if (k == "--control")
      o.control = v;
    else {
      std::fprintf(stderr, "console_sim: unknown flag %s\n", k.c_str());
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  tv::lab::ConsoleSim sim(o);
  if (tv::Error e = sim.Start()) {
    std::fprintf(stderr, "console_sim: %s\n", e.Message().c_str());
    return 1;
  }
  std::printf("READY\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  sim.Stop();
  return 0;
}
