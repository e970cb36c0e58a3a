#include "speedtest/client/evaluation/evaluator.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "kit/format.h"
#include "kit/waitgroup.h"
#include "speedtest/client/http/errors.h"
#include "speedtest/log/log.h"

namespace tv::speedtest::evaluation {
namespace {

using ResultPtr = std::shared_ptr<const ServerEvaluation>;

// The state one pass shares between its server tasks.
struct Pass {
  Context ctx = Context::Background();
  std::shared_ptr<spserver::Client> client;
  int64_t pingCount = 0;
  std::vector<std::string> urls;     // evaluated
  std::vector<std::string> skipped;  // beyond kMaxEvaluatedServers
  EvaluationStream out{0};

  // Every server's pings wait until every greeting has answered, failed or run out its wait.
  std::atomic<size_t> greeted{0};
  Chan<Unit> allGreeted{0};

  std::mutex mu;
  std::vector<ResultPtr> delayedResults;  // results with packet loss, sent last
  std::atomic<size_t> finished{0};
};

// The outcome of one /hello; the version is published under the lock because the greeting may
// still be running when the server's pings begin.
struct Greeting {
  std::mutex mu;
  std::optional<std::string> version;
  Chan<bool> outcome{1};  // true: answered (a 404 counts: a server without /hello)
};

void Greet(const Context& ctx, spserver::Client& client, const std::string& url, Greeting& g) {
  auto hello = client.GetHello(ctx, url);
  bool ok = hello.ok();
  if (ok && hello->Version) {
    std::lock_guard l(g.mu);
    g.version = hello->Version;
  }
  if (!ok) {
    auto* status = hello.error().As<http::RestHttpError>();
    ok = status && status->Code == 404;
  }
  g.outcome.TrySend(ok);
}

// The last task to finish sends the held-back results, lets go of the pooled connections and
// closes the stream. A reader that has gone with the cancelled context is not waited for.
void Finish(Pass& p) {
  if (p.finished.fetch_add(1) + 1 != p.urls.size()) return;
  std::vector<ResultPtr> delayed;
  {
    std::lock_guard l(p.mu);
    delayed.swap(p.delayedResults);
  }
  bool open = true;
  for (const ResultPtr& r : delayed)
    if (open) open = !p.out.Send(p.ctx, r);
  for (const std::string& url : p.skipped)
    if (open)
      open = !p.out.Send(p.ctx, std::make_shared<HttpServerEvaluation>(
                                    url, std::nullopt, std::nullopt, ErrServerNotEvaluated(), false,
                                    std::nullopt));
  p.client->RestClient->CloseIdleConnections();
  p.out.Close();
}

void EvaluateServer(const std::shared_ptr<Pass>& pass, size_t i) {
  Pass& p = *pass;
  const Context& ctx = p.ctx;
  const std::string& url = p.urls[i];
  const size_t n = p.urls.size();
  if (log::EVAL) log::I.Printf("Server (%s) - connection establishment and token validation.", url);

  auto greeting = std::make_shared<Greeting>();
  auto [greetCtx, stopGreeting] = WithCancel(ctx);
  std::thread greeter([greetCtx = greetCtx, client = p.client, url, greeting] {
    Greet(greetCtx, *client, url, *greeting);
  });

  auto run = [&]() -> ResultPtr {
    {
      Timer wait(kGreetingWait, ctx.clock());
      std::optional<bool> ok;
      std::optional<TimePoint> tick;
      switch (Select(OnDone(ctx), OnRecv(greeting->outcome, ok), OnRecv(wait.C(), tick))) {
        case 1:
          if (log::EVAL && *ok)
            log::I.Printf("Server (%s) - connection establishment SUCCESSFUL.", url);
          if (log::EVAL && !*ok)
            log::W.Printf("Server (%s) - connection establishment FAILED", url);
          break;
        case 2:
          if (log::EVAL)
            log::W.Printf(
                "Server (%s) - connection establishment NOT successful in specified timeout (%d "
                "ms).",
                url, std::chrono::duration_cast<milliseconds>(kGreetingWait).count());
          break;
      }
    }
    if (p.greeted.fetch_add(1) + 1 == n) p.allGreeted.Close();
    std::optional<Unit> all;
    if (Select(OnRecv(p.allGreeted, all), OnDone(ctx)) == 1) return nullptr;
    if (Sleep(ctx, static_cast<int64_t>(i) * kPingStagger)) return nullptr;

    std::optional<std::string> version;
    {
      std::lock_guard l(greeting->mu);
      version = greeting->version;
    }
    stopGreeting();  // a later answer would not be used
    auto result = defaultServerEvaluation(
        ctx, url, p.pingCount, [&](const Context& c) { return p.client->GetPing(c, url); },
        std::move(version));
    if (ctx.Err()) return nullptr;
    if (log::EVAL && result->Err())
      log::W.Printf("Server (%s) - latency check failed. %v", url, result->Err());
    if (log::EVAL && result->Latency())
      log::I.Printf("Server (%s) - latency check successful. Latency: %d", url,
                    std::chrono::duration_cast<milliseconds>(*result->Latency()).count());
    // Every result is held back by the same (n - 1) stagger, so the order of delivery follows the
    // time each series took.
    if (Sleep(ctx, static_cast<int64_t>(n - i - 1) * kPingStagger)) return nullptr;
    return result;
  };

  if (ResultPtr result = run()) {
    if (result->PacketLoss()) {
      std::lock_guard l(p.mu);
      p.delayedResults.push_back(std::move(result));
    } else {
      (void)p.out.Send(ctx, std::move(result));
    }
  }
  stopGreeting();
  greeter.join();
  Finish(p);
}

}  // namespace

const Error& ErrServerNotEvaluated() {
  static const Error e = NewError(
      Sprintf("server not evaluated: the list holds more than %d servers", kMaxEvaluatedServers));
  return e;
}

EvaluationStream HttpServerEvaluator::Evaluate(const Context& ctx, std::vector<std::string> urls) {
  auto pass = std::make_shared<Pass>();
  pass->ctx = ctx;
  pass->client = client;
  pass->pingCount = pingCount;
  if (urls.size() > kMaxEvaluatedServers) {
    pass->skipped.assign(urls.begin() + kMaxEvaluatedServers, urls.end());
    urls.resize(kMaxEvaluatedServers);
  }
  pass->urls = std::move(urls);
  EvaluationStream out = pass->out;
  if (pass->urls.empty()) {
    out.Close();
    return out;
  }
  Go([pass] {
    for (size_t i = 0; i < pass->urls.size(); ++i) Go([pass, i] { EvaluateServer(pass, i); });
  });
  return out;
}

std::shared_ptr<HttpServerEvaluator> NewHttpServerEvaluator(
    const std::string& token, const std::string& userAgent, int64_t pingCount,
    const std::optional<std::string>& localAddr) {
  std::optional<std::string> bindIp =
      localAddr ? httpx::IpOfNetworkAddress(*localAddr) : std::nullopt;
  auto c = std::make_shared<spserver::Client>();
  c->RestClient = http::NewClient(std::chrono::seconds(2), [&](http::Transport& t) {
    t.maxIdleConns = 0;
    t.idleConnTimeout = std::chrono::seconds(5);
    t.dialer = httpx::DialerBuilder{std::chrono::seconds(5), std::chrono::seconds(30), bindIp,
                                    std::nullopt};
    // /hello answers a few bytes of JSON.
    t.maxBufferedBody = 64 << 10;
  });
  c->Token = token;
  c->UserAgent = userAgent;
  auto e = std::make_shared<HttpServerEvaluator>();
  e->client = std::move(c);
  e->pingCount = pingCount;
  return e;
}

}  // namespace tv::speedtest::evaluation
