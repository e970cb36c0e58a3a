// A worker with 8 connections against the fake test server on loopback, next to the curl tool
// running 8 parallel transfers against the same fake, in the same run. Reported per case: Gbit/s
// and the CPU cores used per Gbit/s (client side only; the fake's CPU counts for neither). Goal:
// the worker moves at least 0.9 x what curl moves, at no more CPU per byte.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "lab/speedtest/fake_process.h"
#include "speedtest/client/speed/worker/worker.h"

namespace tv::speedtest::worker {
namespace {

constexpr int kConnections = 8;
constexpr auto kWarmUp = std::chrono::milliseconds(300);
constexpr auto kWindow = std::chrono::seconds(3);
constexpr int64_t kCurlSize = int64_t(3) << 30;  // per curl transfer

lab::FakeProcess& Server() {
  static lab::FakeProcess* p = [] {
    auto* f = new lab::FakeProcess;
    if (!f->Start(lab::LabBinary("fake_testserver"), {"--version", "1.0"})) std::abort();
    std::atexit([] { Server().Stop(); });
    return f;
  }();
  return *p;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}
double CpuSelf() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Meter {
  double cpu = 0, wall = 0;
  int64_t bytes = 0;
  void Report(benchmark::State& state) const {
    double gbps = static_cast<double>(bytes) * 8 / 1e9 / wall;
    state.counters["Gbit/s"] = gbps;
    state.counters["cores_per_Gbit/s"] = (cpu / wall) / gbps;
    state.SetBytesProcessed(bytes);
  }
};

// Lets the transfers settle, then adds the bytes counted into `total`, the wall time and this
// process's CPU time of one window.
void MeasureWindow(const std::atomic<int64_t>& total, Meter& m) {
  std::this_thread::sleep_for(kWarmUp);
  double cpu0 = CpuSelf(), t0 = Now();
  int64_t b0 = total.load();
  std::this_thread::sleep_for(kWindow);
  m.cpu += CpuSelf() - cpu0;
  m.wall += Now() - t0;
  m.bytes += total.load() - b0;
}

// The worker as the speed test runs it: the download or upload template's sizes, 512 KiB buffers,
// fresh random bytes in uploads; the counts read by one consumer.
void Ours(benchmark::State& state, bool upload) {
  spserver::defaultHttpSpeedtestClientFactory factory("tok-1", "tivoran-bench/1", std::nullopt);
  server::util::defaultBufferService buffers(524288);
  const std::string url = Server().Url();
  Meter m;
  for (auto _ : state) {
    auto client = factory.New(std::nullopt, "1.0");
    DefaultSpeedtestWorkerParams p{upload ? "UPLOAD[HTTP]" : "DOWNLOAD[HTTP]",
                                   url,
                                   kConnections,
                                   milliseconds(1),
                                   upload ? 1024 : int64_t(100) << 20,
                                   int64_t(500) << 20};
    auto w = NewDefaultSpeedtestWorker(p, [&](const Context& ctx, const FileTransfer& ft) {
      return upload ? client->UploadFile(ctx, ft.Size, true, buffers.Get(524288), url)
                    : client->DownloadFile(ctx, ft.Size, buffers.Get(524288), url);
    });
    auto [ctx, cancel] = WithCancel(Context::Background());
    Transfer t = w->Start(ctx);
    std::atomic<int64_t> total{0};
    std::thread reader([&] {
      while (auto c = t.counts.Recv()) total.fetch_add(*c, std::memory_order_relaxed);
      while (t.errors.Recv()) {
      }
    });
    MeasureWindow(total, m);
    cancel();
    reader.join();
  }
  m.Report(state);
}

// Runs the curl tool once; adds its CPU time and the wall time.
void RunCurl(const std::vector<std::string>& args, Meter& m) {
  double t0 = Now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("curl", argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  m.wall += Now() - t0;
  m.cpu += Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

void Curl(benchmark::State& state, bool upload) {
  const std::string url = Server().Url();
  std::string file = "/tmp/tv-bench-upload-" + std::to_string(getpid());
  if (upload) {
    int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, kCurlSize) != 0) std::abort();  // sparse: reads come from memory
    close(fd);
  }
  std::vector<std::string> args = {"curl",
                                   "-s",
                                   "--no-progress-meter",
                                   "--parallel",
                                   "--parallel-max",
                                   std::to_string(kConnections)};
  if (upload) {
    args.insert(args.end(), {"-X", "POST", "-H", "Content-Type: application/octet-stream"});
    for (int i = 0; i < kConnections; ++i)
      args.insert(args.end(), {"-o", "/dev/null", "-T", file, url + "/upload"});
  } else {
    for (int i = 0; i < kConnections; ++i)
      args.insert(args.end(),
                  {"-o", "/dev/null", url + "/download?size=" + std::to_string(kCurlSize)});
  }
  Meter m;
  for (auto _ : state) {
    RunCurl(args, m);
    m.bytes += kConnections * kCurlSize;
  }
  if (upload) unlink(file.c_str());
  m.Report(state);
}

// For reference: the same 8 download connections without the worker, each transfer read by a
// task of its own, so the worker's own share of the CPU shows.
void BM_Transfers8Download(benchmark::State& state) {
  spserver::defaultHttpSpeedtestClientFactory factory("tok-1", "tivoran-bench/1", std::nullopt);
  server::util::defaultBufferService buffers(524288);
  const std::string url = Server().Url();
  Meter m;
  for (auto _ : state) {
    auto client = factory.New(std::nullopt, "1.0");
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::atomic<int64_t> total{0};
    std::vector<std::thread> th;
    for (int i = 0; i < 8; ++i)
      th.emplace_back([&, ctx = ctx] {
        while (!ctx.Err()) {
          auto t = client->DownloadFile(ctx, int64_t(100) << 20, buffers.Get(524288), url);
          while (auto c = t.counts.Recv()) total.fetch_add(*c);
          t.errors.Drain();
        }
      });
    MeasureWindow(total, m);
    cancel();
    for (auto& t : th) t.join();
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
