// Runs the token pipe and the local API the way the service's run does, in the foreground
// until SIGINT or SIGTERM, for the black-box suite and the load benchmark.
//
//   api_test_server [--fixture-handlers]
//
// Settings as the service reads them: TIVORAN_AUTH_SOCKET, API_PORT, TIVORAN_CONSOLE_UID,
// TIVORAN_SEAT_FILE. --fixture-handlers puts a handler answering
// 200 "[]" on GET /ping/combined, so a load test meets a complete answer.
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "daemon/api/api.h"
#include "daemon/auth/auth.h"
#include "daemon/logger/log.h"
#include "daemon/util/env.h"

int main(int argc, char** argv) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  tv::logger::SetActive(std::make_shared<tv::logger::StdOutLogger>(7));

  auto authenticator = tv::auth::Authenticator::New();
  if (!authenticator.ok())
    tv::logger::Panicf("failed to initialize daemon auth: %v", authenticator.error());
  std::string path = tv::util::GetEnvString("TIVORAN_AUTH_SOCKET");
  if (path.empty()) path = "/run/tivoran-desktop/auth.sock";
  (*authenticator)->Serve(tv::Context::Background(), path);

  // Sizes for load experiments; the service runs with the defaults.
  tv::api::ServerOptions options;
  if (const char* n = std::getenv("TV_API_IO_THREADS"); n && std::atoi(n) > 0)
    options.io_threads = std::atoi(n);
  if (const char* n = std::getenv("TV_API_WORKERS"); n && std::atoi(n) > 0)
    options.workers = std::atoi(n);
  tv::api::Api api(options);
  if (argc > 1 && std::strcmp(argv[1], "--fixture-handlers") == 0) {
    (void)api.router().Handle("GET", "/ping/combined", [](const tv::api::Request&) {
      tv::api::Response r{200, "[]", {}};
      r.Set("Content-Type", "application/json");
      return r;
    });
  }
  if (tv::Error err = api.Start(*authenticator)) tv::logger::Panicf("starting the API: %v", err);

  int sig = 0;
  sigwait(&set, &sig);
  if (auto err = api.Shutdown(std::chrono::seconds(2))) tv::logger::Warningf("%v", err);
  tv::logger::Info("Service stopped");
  return 0;
}
