/*
 * Holds the service token, checks presented tokens against it, and hands it through a pipe to root
 * and the console user. Serve starts two threads: one repeats ServeOnce until the pipe opens and
 * then accepts clients, the other waits for the context to end and closes the serving listener,
 * which makes the accept loop return. The two share `listener_` under `mu_`.
 */
#include "daemon/auth/auth.h"

#include <openssl/rand.h>

#include "daemon/logger/log.h"
#include "kit/format.h"
#include "kit/strings.h"

namespace tv::auth {
namespace {

constexpr std::string_view kBearer = "Bearer ";

// The source is looked up inside the lambda, so each retry reads the environment and the console
// user afresh.
std::function<Result<uid_t>()> DefaultConsoleUser() {
  return [] { return platform::ConsoleUser(platform::ConsoleUserSourceFromEnv()); };
}

}  // namespace

Result<std::shared_ptr<Authenticator>> Authenticator::New(Options options) {
  unsigned char bytes[32];
  // RAND_bytes reports success with 1 alone; 0 and -1 are both failures, and the buffer must not
  // become a token then.
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return NewError("random source failed");
  std::string token =
      HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<Authenticator>(new Authenticator(std::move(token), std::move(options)));
}

std::shared_ptr<Authenticator> Authenticator::WithToken(std::string token, Options options) {
  return std::shared_ptr<Authenticator>(new Authenticator(std::move(token), std::move(options)));
}

Authenticator::Authenticator(std::string token, Options options)
    : token_(std::move(token)), options_(std::move(options)) {
  if (!options_.console_user) options_.console_user = DefaultConsoleUser();
}

Authenticator::~Authenticator() {
  // Cancelling comes first because both threads end through the context, and the joins would wait
  // for them forever otherwise. `cancel_` is empty when Serve was never called.
  if (cancel_) cancel_();
  if (task_.joinable()) task_.join();
  if (stopper_.joinable()) stopper_.join();
}

bool Authenticator::Valid(std::string_view presented) const {
  if (presented.size() >= kBearer.size() && presented.substr(0, kBearer.size()) == kBearer) {
    presented.remove_prefix(kBearer.size());
  }
  // An empty token matches nothing, not even an empty value. The length is compared openly; only
  // the content needs the even-time loop.
  if (presented.empty() || token_.empty() || presented.size() != token_.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token_.size(); ++i) {
    diff |= static_cast<unsigned char>(presented[i] ^ token_[i]);
  }
  return diff == 0;
}

void Authenticator::MarkEnabled() {
  std::call_once(ready_once_, [this] { ready_.Close(); });
}

void Authenticator::Serve(const Context& parent, const std::string& path) {
  auto [ctx, cancel] = WithCancel(parent);
  cancel_ = cancel;
  task_ = std::thread([this, ctx = ctx, path] {
    bool warned = false;
    for (;;) {
      if (ctx.Err()) return;
      Error err = ServeOnce(path);
      // ServeOnce returns without an error only after its listener was closed, so there is nothing
      // left to retry.
      if (!err) return;
      if (!warned) {
        warned = true;
        logger::Warningf("auth: cannot serve %s (retrying every %v): %v", path, options_.retry,
                         err);
      }
      // Sleep reports an error when the context ends during the wait, which stops the task without
      // sitting out the full interval.
      if (Sleep(ctx, options_.retry)) return;
    }
  });
  // Ends a serving pipe when the context ends.
  stopper_ = std::thread([this, ctx = ctx] {
    ctx.Done().Recv();
    std::lock_guard l(mu_);
    if (listener_) listener_->Close();
  });
}

Error Authenticator::ServeOnce(const std::string& path) {
  auto uid = options_.console_user();
  if (!uid.ok()) return uid.error();
  const uid_t console_uid = *uid;

  auto created = platform::PipeListener::Create(path);
  if (!created.ok()) return created.error();
  // The accept loop uses this plain pointer without `mu_`: Accept blocks, and holding the lock
  // there would keep the stopper from closing the listener.
  platform::PipeListener* listener = created->get();
  {
    std::lock_guard l(mu_);
    listener_ = std::move(*created);
  }
  MarkEnabled();
  logger::Infof("daemon auth listening on %s", path);

  // Accepts until the listener is closed. Each client costs one short non-blocking write, so
  // the clients are served here in turn.
  for (;;) {
    auto client = listener->Accept();
    if (!client.ok()) {
      // Tells a wanted stop from a failing accept, which is logged and tried again.
      if (listener->closed()) return {};
      logger::Warningf("auth accept error: %v", client.error());
      // A failing accept (no file handles left) would otherwise spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    auto& c = **client;
    if (c.uid() != 0 && c.uid() != console_uid) {
      if (refusals_.Allow()) logger::Warningf("auth: refused client with uid %d", c.uid());
      continue;
    }
    // The error is tested before Allow(), so a successful delivery does not use up the throttle
    // that refusals and failed writes share.
    if (auto err = c.WriteAll(token_); err && refusals_.Allow())
      logger::Warningf("auth: failed to deliver token: %v", err);
  }
}

}  // namespace tv::auth
