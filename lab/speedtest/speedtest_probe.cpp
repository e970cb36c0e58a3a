// Runs each speed-test client call once, so that a capture shows what goes on the wire.
//   speedtest_probe --directory URL [--agent A]
//   speedtest_probe --server URL [--token T] [--agent A] [--version V]
#include <cstdio>

#include "fakehttp.h"
#include "kit/format.h"
#include "speedtest/client/http/spdir/client.h"
#include "speedtest/client/http/spserver/client.h"

using namespace tv::speedtest;

namespace {

// Returns only once both channels have closed, so a transfer that leaves either one open blocks
// here. Counts of 400 and 600 followed by both closes print 1000 bytes; of several errors, the
// last one received is the one printed.
void Drain(const spserver::Transfer& t, const char* what) {
  int64_t total = 0;
  std::string err;
  for (bool c_open = true, e_open = true; c_open || e_open;) {
    // Fresh on each turn: one that is still empty after its channel was selected means that
    // channel has closed.
    std::optional<int64_t> c;
    std::optional<tv::Error> e;
    // A closed channel is swapped for an empty one, so that the loop goes on waiting for the other
    // alone. The index follows the argument order: 0 is counts, 1 is errors.
    int i = tv::Select(tv::OnRecv(c_open ? t.counts : tv::Chan<int64_t>(), c),
                       tv::OnRecv(e_open ? t.errors : tv::Chan<tv::Error>(), e));
    if (i == 0)
      c ? void(total += *c) : void(c_open = false);
    else
      e ? void(err = e->Message()) : void(e_open = false);
  }
  std::printf("%s: %lld bytes counted%s%s\n", what, static_cast<long long>(total),
              err.empty() ? "" : ", error: ", err.c_str());
}

}  // namespace

// With both flags given, the directory calls run before the server calls. A failed call is printed
// and the next one still goes out; the exit code is 0 either way, so failures show in the output
// alone.
int main(int argc, char** argv) {
  tv::lab::Flags flags(argc, argv);
  auto ctx = tv::Context::Background();
  std::string agent = flags.Get("agent", "tivoran-probe/1");
  if (flags.Has("directory")) {
    auto c = spdir::Client::NewDefaultClient(agent, std::nullopt, flags.Get("directory"));
    auto tok = c.Authenticate(ctx);
    std::printf("token: %s\n", tok.ok() ? "ok" : tok.error().Message().c_str());
    auto ip = c.GetPublicIpStats(ctx, std::nullopt);
    // The temporary strings behind c_str() live until printf returns.
    std::printf("ip: %s\n", ip.ok() ? ip->Ip.value_or("").c_str() : ip.error().Message().c_str());
    // Without an IP result the request is still made, with no location or address.
    auto servers = c.GetServers(ctx, ip.ok() ? ip->Latitude : std::nullopt,
                                ip.ok() ? ip->Longitude : std::nullopt, "only",
                                ip.ok() ? ip->Ip : std::nullopt);
    // A failed call prints 0, just like an empty list.
    std::printf("servers: %zu\n", servers.ok() ? servers->size() : 0);
    spdir::api::SpeedtestReport report;
    report.Source = "desktop";
    report.Environment.Util = "tivoran";
    report.Environment.UtilArch = "amd64";
    report.Latency = 3;
    auto id = c.ReportTestResult(ctx, report);
    std::printf("report: %s\n",
                id.ok() ? id->Id.value_or("").c_str() : id.error().Message().c_str());
  }
  if (flags.Has("server")) {
    std::string url = flags.Get("server");
    // Stays unset without the flag, which is distinct from an empty version.
    std::optional<std::string> version;
    if (flags.Has("version")) version = flags.Get("version");
    spserver::defaultHttpSpeedtestClientFactory f(flags.Get("token", "tok-1"), agent, std::nullopt);
    auto c = f.New(std::nullopt, version);
    auto hello = c->GetHello(ctx, url);
    std::printf("hello: %s\n",
                hello.ok() ? hello->Version.value_or("").c_str() : hello.error().Message().c_str());
    auto ping = c->GetPing(ctx, url);
    std::printf("ping: %s\n",
                ping.ok() ? tv::DurationString(*ping).c_str() : ping.error().Message().c_str());
    tv::speedtest::server::util::defaultBufferService bufs(524288);
    // Drain waits for the download to end before the upload starts, so the two don't overlap in a
    // capture.
    Drain(c->DownloadFile(ctx, 1000, bufs.Get(524288), url), "download");
    Drain(c->UploadFile(ctx, 1000, true, bufs.Get(524288), url), "upload");
  }
  return 0;
}
