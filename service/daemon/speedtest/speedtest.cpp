/*
 * Runs the speed tests step by step: read the settings, log in to the directory, fetch the public
 * address, list nearby servers, rank them by latency, then measure. Run and RunThroughput share
 * these steps, but RunThroughput tries the gateway first, asks for the directory's list only when
 * the gateway gives no result, and measures one continuous download. The helpers log the detailed
 * cause of a failure, while their callers return a short message or simply stop. Speeds flow from
 * the measurement stream through measureSpeed to the caller's channel. Run leaves the ranked
 * servers and the directory client under the lock for ReportResult.
 */
#include "daemon/speedtest/speedtest.h"

#include <algorithm>
#include <map>

#include "daemon/interfaces/interfaces.h"
#include "daemon/logger/log.h"
#include "daemon/speedtest/settings.h"
#include "kit/format.h"
#include "speedtest/client/evaluation/evaluator.h"
#include "speedtest/client/http/url.h"
#include "speedtest/client/speed/report.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::speedtest::svc {
namespace {

using ServerList = std::vector<spdir::api::Server>;

// Closes the channels of a test, in their order, on every way out.
template <class... C>
class Closer {
 public:
  explicit Closer(C... chans) : chans_(chans...) {}
  ~Closer() {
    // The comma fold closes the channels left to right, in constructor order. Run also closes each
    // channel itself when its step ends, so on a normal return Close reaches every channel a
    // second time here.
    std::apply([](auto&... c) { (c.Close(), ...); }, chans_);
  }

 private:
  std::tuple<C...> chans_;
};

// Text from the directory, made safe for a log line: control characters become \xNN.
std::string Outside(const std::optional<std::string>& text) {
  std::string out;
  for (char c : text.value_or("")) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test. The
    // cast keeps them unchanged, so UTF-8 names survive, while a newline becomes the four
    // characters \x0a.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
      out += Sprintf("\\x%02x", u);
    else
      out += c;
  }
  return out;
}

// Cuts towards zero, so 12.9 ms gives 12. A missing duration also gives 0, which callers cannot
// tell from one below a millisecond.
int64_t WholeMs(std::optional<Duration> d) {
  return d ? std::chrono::duration_cast<milliseconds>(*d).count() : 0;
}

struct DirClient {
  std::shared_ptr<spdir::Client> client;
  std::string token;
};

Result<DirClient> initDirClient(const Context& ctx, const Settings& s,
                                const std::string& userAgent) {
  // The address is checked before a client exists, so a bad setting gets its own log line and no
  // request is made.
  if (auto host = http::UrlHost(s.server); !host.ok()) {
    logger::Errorf("Speed: Invalid TIVORAN_SERVER config: %s", s.server);
    return host.error();
  }
  // Shared ownership lets Run keep the client for ReportResult after the test's own DirClient is
  // gone.
  auto c = std::make_shared<spdir::Client>(
      spdir::Client::NewDefaultClient(userAgent, std::nullopt, s.server));
  auto token = c->Authenticate(ctx);
  if (!token.ok()) {
    logger::Errorf("Speed: Error authenticating to dir server: %s", token.error());
    return token.error();
  }
  // The token is read only after Authenticate has succeeded. It is kept beside the client because
  // the evaluator and the transfer clients take it as a plain string.
  return DirClient{c, c->Token.value_or("")};
}

Result<spdir::api::PublicIpStats> getIpStats(const Context& ctx, spdir::Client& dir) {
  logger::Info("Speed: getting IP stats");
  auto stats = dir.GetPublicIpStats(ctx, std::nullopt);
  if (!stats.ok()) {
    logger::Errorf("Speed: error getting IP stats: %s", stats.error());
    return stats.error();
  }
  logger::Infof("Speed: country is %s, public IP is %s", Outside(stats->Country),
                Outside(stats->Ip));
  return stats;
}

Result<ServerList> getClosestServersFromDir(const Context& ctx, spdir::Client& dir,
                                            const spdir::api::PublicIpStats& stats) {
  logger::Info("Speed: loading closest speed servers from directory server");
  // The position and address found by getIpStats steer this query, so that call has to come first.
  auto servers = dir.GetServers(ctx, stats.Latitude, stats.Longitude, "only", stats.Ip);
  if (!servers.ok()) {
    logger::Errorf("Speed: error getting server list: %s", servers.error());
    return servers.error();
  }
  logger::Infof("Speed: got %d servers from sp-dir", servers->size());
  for (size_t i = 0; i < servers->size(); ++i) {
    const auto& s = (*servers)[i];
    logger::Debugf("Speed: server %d: %s - %s, %s (%s)", i, Outside(s.Provider), Outside(s.City),
                   Outside(s.Country), Outside(s.URL));
  }
  return servers;
}

// Ranks the servers by latency and keeps the best SPEED_SERVER_COUNT of those that answered.
std::vector<ServerEvaluationPtr> evaluateHttpServers(const Context& ctx, const std::string& token,
                                                     const ServerList& servers,
                                                     const std::string& userAgent,
                                                     const Settings& settings) {
  logger::Info("Speed: evaluating speed servers");
  auto evaluator =
      evaluation::NewHttpServerEvaluator(token, userAgent, settings.evaluationPings, std::nullopt);
  std::vector<std::string> urls;
  // Maps each accepted URL to its host, so that the result lines can log the short host name.
  std::map<std::string, std::string> hosts;
  for (const auto& s : servers) {
    const std::string url = s.URL.value_or("");
    auto host = http::UrlHost(url);
    if (!host.ok()) {
      logger::Debugf("Speed: Skipping server url %s because of error: %s", Outside(url),
                     Outside(host.error().Message()));
      continue;
    }
    urls.push_back(url);
    hosts[url] = *host;
  }
  logger::Debugf("Speed: Evaluating waiting for %d servers", urls.size());

  std::vector<ServerEvaluationPtr> results;
  std::map<std::string, Duration> latencies;
  auto stream = evaluator->Evaluate(ctx, std::move(urls));
  while (auto r = stream.Recv()) {
    const ServerEvaluationPtr& e = *r;
    // Servers that gave no latency are dropped here. The sort below dereferences Latency() without
    // a check and relies on this.
    if (!e->Latency()) continue;
    logger::Debugf("Speed: evaluation result for server %s: %dms", Outside(hosts[e->Url()]),
                   WholeMs(e->Latency()));
    latencies[e->Url()] = *e->Latency();
    results.push_back(e);
  }
  // Results arrive in any order. A stable sort puts the fastest first and leaves equal latencies
  // in order of arrival.
  std::stable_sort(results.begin(), results.end(),
                   [](const auto& a, const auto& b) { return *a->Latency() < *b->Latency(); });

  const auto count = static_cast<size_t>(settings.serverCount);
  // With a count of 5 and 3 answers, all 3 are returned, already sorted. A count of 0 does not
  // stop here: it reaches the resize below and gives an empty list.
  if (results.size() < count) {
    logger::Infof("Speed: we have less than %d servers, choosing all", settings.serverCount);
    return results;
  }
  // The directory's list by latency, those without one last, for the log line.
  std::vector<const spdir::api::Server*> ordered;
  for (const auto& s : servers) ordered.push_back(&s);
  auto latencyOf = [&](const spdir::api::Server* s) -> std::optional<Duration> {
    auto it = latencies.find(s->URL.value_or(""));
    if (it == latencies.end()) return std::nullopt;
    return it->second;
  };
  std::stable_sort(ordered.begin(), ordered.end(), [&](const auto* a, const auto* b) {
    auto la = latencyOf(a), lb = latencyOf(b);
    // When a latency is missing, `a` goes first only if it has one and `b` has not. Two servers
    // without latency compare as equal, which keeps the ordering valid for the sort.
    if (!la || !lb) return la.has_value() && !lb.has_value();
    return *la < *lb;
  });
  std::string chosen;
  for (size_t i = 0; i < std::min<size_t>(4, ordered.size()); ++i) {
    const double ms =
        std::chrono::duration<double, std::milli>(latencyOf(ordered[i]).value_or(Duration(0)))
            .count();
    chosen += Sprintf("%s%s - %s (%.2fms)", i ? ", " : "", Outside(ordered[i]->Provider),
                      Outside(ordered[i]->City), ms);
  }
  logger::Infof("Speed: Evaluation finished, chosen: %s", chosen);
  // Only ever shrinks the list, since shorter ones have returned above, so no null evaluation is
  // added.
  results.resize(count);
  return results;
}

// The two lists run in parallel: servers[i] describes evaluations[i], and index 0 is the server
// with the lowest latency.
struct Chosen {
  std::vector<util::SpeedTestServer> servers;
  std::vector<ServerEvaluationPtr> evaluations;
};

Result<Chosen> getBestHttpServers(const Context& ctx, const DirClient& dir,
                                  const std::string& userAgent, const Settings& settings) {
  auto stats = getIpStats(ctx, *dir.client);
  // The helper has already logged the cause, so the caller gets only this fixed text.
  if (!stats.ok()) return NewError("error getting ip stats");
  auto servers = getClosestServersFromDir(ctx, *dir.client, *stats);
  if (!servers.ok()) return NewError("error getting closest servers");
  Chosen out;
  out.evaluations = evaluateHttpServers(ctx, dir.token, *servers, userAgent, settings);
  for (const auto& e : out.evaluations) {
    util::SpeedTestServer s;
    // Joins the names back on by URL, because the ranking has changed the order. If the directory
    // lists a URL twice, the first entry supplies the names.
    for (const auto& d : *servers) {
      if (d.URL.value_or("") != e->Url()) continue;
      s.Name = d.Provider.value_or("");
      s.City = d.City.value_or("");
      s.Country = d.Country.value_or("");
      break;
    }
    s.Ping = WholeMs(e->Latency());
    s.Jitter = WholeMs(e->Jitter());
    out.servers.push_back(std::move(s));
  }
  return out;
}

// Runs one phase and forwards its speeds on `out`: 0 first, one per output interval, the final
// speed last (not when every worker failed).
void measureSpeed(const Context& ctx, const char* name, const speed::SpeedTest& test,
                  const std::vector<ServerEvaluationPtr>& evaluations, bool continuous,
                  const Settings& settings, const SpeedChan& out) {
  speed::SpeedTestParams p;
  // Needs at least one evaluation: front() and begin() + 1 are undefined on an empty list. Both
  // callers of measureSpeedHttp return before this point when nothing was chosen.
  p.MainServer = evaluations.front();
  p.SecondaryServers.assign(evaluations.begin() + 1, evaluations.end());
  // The interval is derived from the main server's latency in whole milliseconds, so the pace of
  // the output depends on which server ranked first.
  p.OutputInterval = settings.OutputInterval(WholeMs(p.MainServer->Latency()));
  p.DurationInfinite = continuous;
  p.DurationMin = milliseconds(settings.durationMinMs);
  p.DurationMax = milliseconds(settings.durationMaxMs);
  p.GenRandomContent = true;
  // The setting is in KiB and the parameter in bytes: 256 becomes 262144.
  p.TcpBufferSizeRx = settings.bufferSizeKiB * 1024;

  Clock& clock = ctx.clock();
  TimePoint lastLine = clock.Now();
  auto streams = test.Do(ctx, std::move(p));
  for (;;) {
    // The outer optional is empty when the stream has closed. The same holds for `e`, where a
    // received Error may also carry no error.
    std::optional<std::shared_ptr<measure::SpeedMeasurement>> m;
    std::optional<Error> e;
    // The result is the index of the case that fired: 0 for errors, 1 for measurements.
    const int fired = Select(OnRecv(streams.errors, e), OnRecv(streams.measurements, m));
    if (fired == 0 && e && *e) {
      logger::Errorf("Speed: %s test error: %s", name, *e);
      return;
    }
    // The closing of either stream ends the phase. An Error that carries no error matches neither
    // test, so the loop goes on waiting.
    if ((fired == 0 && !e) || (fired == 1 && !m)) {
      logger::Infof("Speed: %s test finished", name);
      return;
    }
    if (fired == 1) {
      const int64_t speed = (*m)->Snapshot().Speed;
      // Limits the debug line to about one a second; every speed is still sent. Speeds are in
      // bytes per second, so 12500000 is logged as 100.0 Mbps.
      if (clock.Now() - lastLine > seconds(1)) {
        lastLine = clock.Now();
        logger::Debugf("Speed: %s speed %.1f Mbps, %d raw", name,
                       static_cast<double>(speed) * 8 / 1e6, speed);
      }
      out.Send(speed);
    }
  }
}

void measureSpeedHttp(const Context& ctx, const std::string& token,
                      const std::vector<ServerEvaluationPtr>& evaluations, const SpeedChan& out,
                      bool download, bool continuous, const std::string& userAgent,
                      const Settings& settings) {
  auto clients =
      std::make_shared<spserver::defaultHttpSpeedtestClientFactory>(token, userAgent, std::nullopt);
  speed::SpeedTest test =
      download ? speed::NewSpeedtestHttpDownload(clients) : speed::NewSpeedtestHttpUpload(clients);
  measureSpeed(ctx, download ? "Download" : "Upload", test, evaluations, continuous, settings, out);
}

// Logs the failure here because RunThroughput has no return value through which to pass it on.
Result<Settings> ReadSettingsLogged() {
  auto s = ReadSettings();
  if (!s.ok()) logger::Errorf("Speed: invalid settings: %s", s.error());
  return s;
}

}  // namespace

// The user agent is built from the members, as the parameters have been moved from by then. This
// relies on appVersion_ and environment_ being declared before useragent_.
SpeedTestClassic::SpeedTestClassic(std::string version, std::string environment)
    : appVersion_(std::move(version)),
      environment_(std::move(environment)),
      useragent_(
          Sprintf("tivoran-desktop/%s(%s %s %s)", appVersion_, "windows", "amd64", environment_)) {}

Error SpeedTestClassic::Run(const Context& ctx, InitChan init, SpeedChan down, SpeedChan up) {
  // Declared first and so destroyed last: each return below, early or not, closes all three
  // channels.
  Closer<InitChan, SpeedChan, SpeedChan> closer(init, down, up);
  auto settings = ReadSettingsLogged();
  if (!settings.ok()) return Errorf("invalid speed-test settings: %v", settings.error());
  auto dir = initDirClient(ctx, *settings, useragent_);
  if (!dir.ok()) return NewError("error initializing directory client");
  auto best = getBestHttpServers(ctx, *dir, useragent_, *settings);
  if (!best.ok()) return best.error();
  if (best->evaluations.empty()) return NewError("no suitable speedtest servers found");

  util::SpeedTestInitialInfo info;
  info.PrimaryServer = best->servers.front();
  // With a single server the list is present but empty, not absent.
  info.SecondaryServers.emplace(best->servers.begin() + 1, best->servers.end());
  info.Ping = info.PrimaryServer.Ping;
  info.Jitter = info.PrimaryServer.Jitter;
  init.Send(std::move(info));
  // Closed before measuring starts, so a reader that drains init can move on to the speeds.
  init.Close();
  {
    // The lock covers only the hand-over to ReportResult. Held through the phases, it would block
    // the speed setters for the whole test.
    std::lock_guard l(mu_);
    serverEvaluation_ = best->evaluations;
    client_ = dir->client;
  }
  // A failed phase is only logged, so the upload still starts after a failed or cancelled
  // download, and Run returns no error for either.
  measureSpeedHttp(ctx, dir->token, best->evaluations, down, true, false, useragent_, *settings);
  down.Close();
  measureSpeedHttp(ctx, dir->token, best->evaluations, up, false, false, useragent_, *settings);
  up.Close();
  return {};
}

Result<spdir::api::SpeedtestReportResponse> SpeedTestClassic::ReportResult(const Context& ctx) {
  if (environment_ == "development") return NewError("not reporting results in development");
  speed::SpeedTestResultReportParams p;
  std::shared_ptr<spdir::Client> client;
  {
    std::lock_guard l(mu_);
    if (serverEvaluation_.empty() || !client_)
      return NewError("no classic speed test has chosen its servers yet: nothing to report");
    // Copies the pointer under the lock and sends the report after releasing it. The copy keeps
    // this client alive even if a new test replaces client_ meanwhile.
    client = client_;
    p.Measurement = {serverEvaluation_.front()->Latency(), downloadSpeed_, uploadSpeed_};
    p.Servers.MainServer = serverEvaluation_.front()->Url();
    // Index 0 is already the main server; the others follow in latency order.
    for (size_t i = 1; i < serverEvaluation_.size(); ++i)
      p.Servers.SecondaryServers.push_back(serverEvaluation_[i]->Url());
  }
  p.ClientInfo.Source = "desktop";
  p.ClientInfo.Platform = "windows";
  p.ClientInfo.AppName = "Tivoran Desktop";
  p.ClientInfo.AppVersion = appVersion_;
  auto answer = client->ReportTestResult(ctx, p.GetResultReport());
  if (!answer.ok()) logger::Errorf("Speed: error reporting results: %s", answer.error());
  return answer;
}

// The value is in bytes per second, as sent on the channel. It shares the lock with ReportResult,
// which may run on another thread.
void SpeedTestClassic::SetDownloadSpeed(int64_t speed) {
  std::lock_guard l(mu_);
  downloadSpeed_ = speed;
}

void SpeedTestClassic::SetUploadSpeed(int64_t speed) {
  std::lock_guard l(mu_);
  uploadSpeed_ = speed;
}

std::string GatewayThroughputUrl(const std::string& gateway) {
  return Sprintf("http://%s:8901/speedtest/lan", gateway);
}

std::string InterfaceGateway() {
  std::string gateway = interfaces::GetDefaultInterface().DefaultGwMaybe;
  // Each source is asked only when the one before it gave no gateway.
  if (gateway.empty()) gateway = interfaces::GetConnectedInterfaceSignalInfo().DefaultGwMaybe;
  if (gateway.empty()) {
    for (const util::Interface& i : interfaces::GetInterfaceList()) {
      if (i.Wireless.Channel == 0) continue;
      gateway = i.DefaultGwMaybe;
      // Stops at the first interface with a channel even if its gateway is empty; later ones are
      // not tried.
      break;
    }
  }
  return gateway;
}

// Failures show only in the log and as a closed channel, since nothing is returned.
void RunThroughput(const Context& ctx, SpeedChan down, const GatewayLookup& gateway) {
  Closer<SpeedChan> closer(down);
  auto settings = ReadSettingsLogged();
  if (!settings.ok()) return;
  auto dir = initDirClient(ctx, *settings, "");
  if (!dir.ok()) return;
  auto& discoveryLog = discovery::logger::Logger();
  // A GatewayLookup that holds no function counts as an empty gateway, which gives a URL without a
  // host.
  const std::string url = GatewayThroughputUrl(gateway ? gateway() : "");
  discoveryLog.Infof("Using gateway URL: %s", url);
  // Wrapping the gateway as a list of one lets it pass through the same evaluation as the
  // directory's servers.
  ServerList gatewayServer(1);
  gatewayServer[0].URL = url;
  gatewayServer[0].Provider = gatewayServer[0].City = gatewayServer[0].Country = "";
  auto chosen = evaluateHttpServers(ctx, dir->token, gatewayServer, "", *settings);
  // When the gateway answers, the address and server list requests are skipped; the login above
  // has happened either way.
  if (chosen.empty()) {
    discoveryLog.Errorf("no gateway server evaluated, starting normal speedtest");
    auto stats = getIpStats(ctx, *dir->client);
    if (!stats.ok()) return;
    auto servers = getClosestServersFromDir(ctx, *dir->client, *stats);
    if (!servers.ok()) return;
    chosen = evaluateHttpServers(ctx, dir->token, *servers, "", *settings);
    if (chosen.empty()) return;
  }
  measureSpeedHttp(ctx, dir->token, chosen, down, true, true, "", *settings);
}

// Returning leaves the channels open, so a reader waiting on one is not released by this call.
void RunDirect(const Context&, InitChan, SpeedChan, SpeedChan, SpeedChan, SpeedChan) {}

}  // namespace tv::speedtest::svc
