// A worker with 8 connections against the fake test server on loopback, next to the curl tool
// running 8 parallel transfers (one process, --parallel) against the same fake, in the same run.
// Reported per case: Gbit/s and the CPU cores used per Gbit/s (client side only). Goal: the worker
// moves at least 0.9 x what curl moves, at no more CPU per byte.
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "kit/testing/bench_kit.h"
#include "speedtest/client/speed/worker/worker.h"

namespace tv::speedtest::worker {
namespace {

using lab::Meter;

constexpr int kConnections = 8;
constexpr auto kWarmUp = std::chrono::milliseconds(300);
constexpr auto kWindow = std::chrono::seconds(3);
constexpr int64_t kCurlSize = int64_t(3) << 30;  // per curl transfer
constexpr int64_t kMiB = 1 << 20;

// Transfers as the speed test makes them: one client per worker, 512 KiB buffers, fresh random
// bytes in uploads.
struct Rig {
  spserver::defaultHttpSpeedtestClientFactory factory{"tok-1", "tivoran-bench/1", std::nullopt};
  server::util::defaultBufferService buffers{524288};
  std::string url = lab::BenchServer().Url();
  std::shared_ptr<spserver::Client> client = factory.New(std::nullopt, "1.0");

  Transfer Start(const Context& ctx, int64_t size, bool upload) {
    return upload ? client->UploadFile(ctx, size, true, buffers.Get(524288), url)
                  : client->DownloadFile(ctx, size, buffers.Get(524288), url);
  }
};

// Lets the transfers settle, then adds the bytes counted into `total`, the wall time and this
// process's CPU time of one window.
void MeasureWindow(const std::atomic<int64_t>& total, Meter& m) {
  std::this_thread::sleep_for(kWarmUp);
  double cpu0 = lab::CpuSelf(), t0 = lab::MonotonicSeconds();
  int64_t b0 = total.load();
  std::this_thread::sleep_for(kWindow);
  m.cpu += lab::CpuSelf() - cpu0;
  m.wall += lab::MonotonicSeconds() - t0;
  m.bytes += total.load() - b0;
}

// The worker with the download or upload template's sizes; its counts read by one consumer.
void Ours(benchmark::State& state, bool upload) {
  Meter m;
  for (auto _ : state) {
    Rig rig;
    DefaultSpeedtestWorkerParams p{upload ? "UPLOAD[HTTP]" : "DOWNLOAD[HTTP]",
                                   rig.url,
                                   kConnections,
                                   milliseconds(1),
                                   upload ? 1024 : 100 * kMiB,
                                   500 * kMiB};
    auto w = NewDefaultSpeedtestWorker(p, [&](const Context& ctx, const FileTransfer& ft) {
      return rig.Start(ctx, ft.Size, upload);
    });
    auto [ctx, cancel] = WithCancel(Context::Background());
    Transfer t = w->Start(ctx);
    std::atomic<int64_t> total{0};
    std::thread reader([&] {
      while (auto c = t.counts.Recv()) total.fetch_add(*c, std::memory_order_relaxed);
      t.errors.Drain();
    });
    MeasureWindow(total, m);
    cancel();
    reader.join();
  }
  m.Report(state);
}

// For reference: the same 8 download connections without the worker, each transfer read by a
// task of its own, so that the worker's own share of the CPU shows.
void BM_Transfers8Download(benchmark::State& state) {
  Meter m;
  for (auto _ : state) {
    Rig rig;
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::atomic<int64_t> total{0};
    std::vector<std::thread> connections;
    for (int i = 0; i < kConnections; ++i)
      connections.emplace_back([&, ctx = ctx] {
        while (!ctx.Err()) {
          Transfer t = rig.Start(ctx, 100 * kMiB, false);
          while (auto c = t.counts.Recv()) total.fetch_add(*c, std::memory_order_relaxed);
          t.errors.Drain();
        }
      });
    MeasureWindow(total, m);
    cancel();
    for (auto& c : connections) c.join();
  }
  m.Report(state);
}

void Curl(benchmark::State& state, bool upload) {
  const std::string url = lab::BenchServer().Url();
  std::optional<lab::UploadFile> file;
  std::vector<std::string> args = {"curl", "-s", "--parallel", "--parallel-max",
                                   std::to_string(kConnections)};
  if (upload) {
    file.emplace(kCurlSize);
    args.insert(args.end(), {"-X", "POST", "-H", "Content-Type: application/octet-stream"});
    for (int i = 0; i < kConnections; ++i)
      args.insert(args.end(), {"-o", "/dev/null", "-T", file->path(), url + "/upload"});
  } else {
    for (int i = 0; i < kConnections; ++i)
      args.insert(args.end(),
                  {"-o", "/dev/null", url + "/download?size=" + std::to_string(kCurlSize)});
  }
  Meter m;
  for (auto _ : state) {
    lab::RunCurl(args, m);
    m.bytes += kConnections * kCurlSize;
  }
  m.Report(state);
}

void BM_Worker8Download(benchmark::State& s) {
  Ours(s, false);
}
void BM_Curl8Download(benchmark::State& s) {
  Curl(s, false);
}
void BM_Worker8Upload(benchmark::State& s) {
  Ours(s, true);
}
void BM_Curl8Upload(benchmark::State& s) {
  Curl(s, true);
}

BENCHMARK(BM_Transfers8Download)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Worker8Download)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl8Download)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Worker8Upload)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl8Upload)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv::speedtest::worker
