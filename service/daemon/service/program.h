// The service: its start order (`run`), its stop order (`Stop`) and the handles the stop uses.
//
// The start order, one step after the other in one background task (RunSteps names each step;
// the package that owns the object fills the step in steps.cpp):
//    1. createConfig            SSOTokens and Config (SavePath = connectionsConfigurationFile)
//    2. createSecrets           Secrets over that configuration
//    3. createSpeedTestClassic  the classic speed-test client (version, environment)
//    4. loadConfig              LoadConfig, ResetConnectionsConfig, InitializeClientInfo
//    5. loadSecrets             the machine-bound id; fatal "Couldn't get machine id: %v"
//    6. createGeneral           General (configuration, secrets, no VPN manager yet)
//    7. (run itself)            the cancellable context, RunContext::ctx and ::cancel
//    8. createWayspan           the VPN session manager Wayspan
//    9. publishWayspan          setWayspanInstance, and General's Wayspan
//   10. sweepOrphanedTunnels    tunnels left by earlier runs
//   11. createApi               Api with ApiNetworkData and NewInterfaceData;
//       initializeInterfaceData then fills and publishes that interface store
//   12. createAuthenticator     the token pipe's New; fatal "failed to initialize daemon auth: %v"
//   13. serveAuthenticator      Serve on authSocketPath(), in its own task
//   14. startApi                Start of Api; publishes the server with setServer;
//                               fatal "could not start API: %s"
//   15. startPingLoop           the ping loop, in its own task
//
// The stop order: "Service stopping..."; the log-cleaning job; stopPingLoop; the VPN manager's
// stop bounded by StopBounds::wayspan; the HTTP server's shutdown bounded by StopBounds::http;
// "Service stopped".
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "daemon/service/objects.h"
#include "daemon/service/startup.h"
#include "kit/clock.h"
#include "kit/context.h"
#include "kit/error.h"

namespace tv::service {

class Program;

// What a step of the start order works with.
struct RunContext {
  const Startup& startup;  // base folder, fixed paths, build values, the start-up logger
  Objects& objects;        // what the earlier steps made
  Program& program;        // publishes the VPN manager and the HTTP server for the stop
  Context ctx;             // step 7: cancellable, from the background context
  CancelFunc cancel;
};

// A step returns an error only where the start order treats it as fatal (steps 5, 12, 14);
// every other step logs its own failures and goes on.
using Step = std::function<Error(RunContext&)>;

// The steps in start order. A step left empty is skipped: its package is not part of this build.
struct RunSteps {
  Step createConfig;
  Step createSecrets;
  Step createSpeedTestClassic;
  Step loadConfig;
  Step loadSecrets;
  Step createGeneral;
  Step createWayspan;
  Step publishWayspan;
  Step sweepOrphanedTunnels;
  Step createApi;
  Step initializeInterfaceData;
  Step createAuthenticator;
  Step serveAuthenticator;
  Step startApi;
  Step startPingLoop;

  // Stop order, step 3.
  std::function<void()> stopPingLoop;
};

struct StopBounds {
  Duration wayspan = std::chrono::seconds(20);
  Duration http = std::chrono::seconds(2);
};

struct ProgramOptions {
  StopBounds bounds;
  Clock* clock = &SystemClock();
  // Ends the process with an "EMERG:" line; tests record instead (run stops at that step).
  std::function<void(const std::string&)> fatal;
};

class Program : public std::enable_shared_from_this<Program> {
 public:
  static std::shared_ptr<Program> Create(const Startup& startup, RunSteps steps,
                                         ProgramOptions options = {});

  // Starts `run` as a background task and returns at once.
  void Start();
  // The start order, in the calling task.
  void run();
  // The stop order; safe at any point of `run`.
  void Stop();
  // Waits (real time) until `run` has ended; false on time-out.
  bool WaitRun(Duration limit);

  // The published VPN manager: its object, and how the stop order stops it.
  void setWayspanInstance(std::shared_ptr<void> manager, std::function<void()> stopWayspan);
  template <class T>
  void setWayspanInstance(std::shared_ptr<T> manager) {
    setWayspanInstance(std::static_pointer_cast<void>(manager),
                       [manager] { manager->StopWayspan(); });
  }
  template <class T>
  std::shared_ptr<T> getWayspanInstance() const {
    std::shared_lock l(wayspanInstanceMu_);
    return std::static_pointer_cast<T>(wayspanInstance_);
  }

  // The HTTP server handle: its graceful shutdown, which waits for requests in progress until
  // the context ends.
  void setServer(std::function<Error(const Context&)> shutdown);

 private:
  Program(const Startup& startup, RunSteps steps, ProgramOptions options);
  bool RunStep(const char* name, const Step& step, RunContext& rc, const char* fatal_format);
  void stopWayspanOnShutdown();
  void shutdownServer();

  const Startup startup_;
  RunSteps steps_;
  ProgramOptions options_;
  Objects objects_;

  mutable std::shared_mutex wayspanInstanceMu_;
  std::shared_ptr<void> wayspanInstance_;
  std::function<void()> stopWayspan_;

  std::mutex serverMu_;
  std::function<Error(const Context&)> server_;

  std::mutex runMu_;
  std::condition_variable runCv_;
  bool runDone_ = false;
};

}  // namespace tv::service
