// The service token and the pipe that hands it to the console user's processes.
//
//   auto a = tv::auth::Authenticator::New();   // fatal for the service when it fails
//   (*a)->Serve(ctx, path);                    // own task; retries every 30 s until it serves
//   (*a)->Ready().Recv();                      // returns once the pipe serves
//   (*a)->Valid(request_authorization_value);
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "daemon/logger/throttle.h"
#include "kit/chan.h"
#include "kit/clock.h"
#include "kit/context.h"
#include "kit/error.h"
#include "platform/pipe/token_pipe.h"

namespace tv::auth {

// Seams for tests: where the console user comes from and how long a failed attempt waits.
struct Options {
  std::function<Result<uid_t>()> console_user;  // default: the seat file, then TIVORAN_CONSOLE_UID
  Duration retry = std::chrono::seconds(30);
};

class Authenticator {
 public:
  // A fresh token of 32 random bytes from the system's secure source, as 64 lower-case hex
  // characters. Fails only when the random source fails.
  static Result<std::shared_ptr<Authenticator>> New(Options options = {});
  // For tests only: an authenticator with a fixed token.
  static std::shared_ptr<Authenticator> WithToken(std::string token, Options options = {});
  ~Authenticator();

  // Closed once the pipe first serves; stays closed.
  Chan<Unit> Ready() const { return ready_; }

  // The check of a request's token: an optional "Bearer " prefix (this exact case), then the
  // token itself, compared in time that does not depend on where a difference lies.
  bool Valid(std::string_view presented) const;

  // Starts the pipe server on `path` in its own task and returns at once. The task tries to
  // serve, then every `retry` until it does (one warning for the first failure only), and
  // serves until `ctx` ends. Called once.
  void Serve(const Context& ctx, const std::string& path);

  // For the service's own use (tests, tools); never logged.
  const std::string& token() const { return token_; }

 private:
  Authenticator(std::string token, Options options);
  Error ServeOnce(const std::string& path);
  void MarkEnabled();

  const std::string token_;
  Options options_;
  Chan<Unit> ready_{0};
  std::once_flag ready_once_;
  std::mutex mu_;
  std::unique_ptr<platform::PipeListener> listener_;  // guarded by mu_
  // Any local program can connect at will: a flood of them writes a few lines and a count.
  logger::Throttle refusals_{"refused or failed token-socket clients"};
  CancelFunc cancel_;
  std::thread task_;
  std::thread stopper_;
};

}  // namespace tv::auth
