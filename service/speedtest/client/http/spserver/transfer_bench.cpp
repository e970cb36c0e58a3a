// One download and one upload connection against the fake test server on loopback, next to the
// curl tool doing the same transfer against the same fake. Reported per run: Gbit/s and the CPU
// cores used per Gbit/s (client side only; the fake's own CPU is not counted for either).
#include <chrono>

#include "kit/testing/bench_kit.h"
#include "speedtest/client/http/spserver/client.h"

namespace tv::speedtest::spserver {
namespace {

constexpr int64_t kSize = int64_t(2) << 30;  // 2 GiB per transfer

using lab::Meter;

int64_t Consume(const Transfer& t) {
  int64_t total = 0;
  bool c_open = true, e_open = true;
  while (c_open || e_open) {
    std::optional<int64_t> c;
    std::optional<Error> e;
    int i = Select(OnRecv(c_open ? t.counts : Chan<int64_t>(), c),
                   OnRecv(e_open ? t.errors : Chan<Error>(), e));
    if (i == 0)
      c ? void(total += *c) : void(c_open = false);
    else if (!e)
      e_open = false;
    else
      std::abort();
  }
  return total;
}

void Ours(benchmark::State& state, bool upload) {
  defaultHttpSpeedtestClientFactory f("tok-1", "tivoran-bench/1", std::nullopt);
  auto client = f.New(std::nullopt, "1.0");
  server::util::defaultBufferService bufs(524288);
  std::string url = lab::BenchServer().Url();
  Meter m;
  for (auto _ : state) {
    double cpu0 = lab::CpuSelf();
    auto t0 = std::chrono::steady_clock::now();
    Transfer t = upload
                     ? client->UploadFile(Context::Background(), kSize, true, bufs.Get(524288), url)
                     : client->DownloadFile(Context::Background(), kSize, bufs.Get(524288), url);
    m.bytes += Consume(t);
    m.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.cpu += lab::CpuSelf() - cpu0;
  }
  m.Report(state);
}

void Curl(benchmark::State& state, bool upload) {
  std::string url = lab::BenchServer().Url();
  std::optional<lab::UploadFile> file;
  if (upload) file.emplace(kSize);
  Meter m;
  for (auto _ : state) {
    if (upload) {
      lab::RunCurl({"curl", "-s", "-o", "/dev/null", "-X", "POST", "-H",
                    "Content-Type: application/octet-stream", "-T", file->path(), url + "/upload"},
                   m);
    } else {
      lab::RunCurl(
          {"curl", "-s", "-o", "/dev/null", url + "/download?size=" + std::to_string(kSize)}, m);
    }
    m.bytes += kSize;
  }
  m.Report(state);
}

void BM_DownloadOurs(benchmark::State& s) {
  Ours(s, false);
}
void BM_DownloadCurl(benchmark::State& s) {
  Curl(s, false);
}
void BM_UploadOurs(benchmark::State& s) {
  Ours(s, true);
}
void BM_UploadCurl(benchmark::State& s) {
  Curl(s, true);
}

BENCHMARK(BM_DownloadOurs)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadCurl)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadOurs)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadCurl)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv::speedtest::spserver
