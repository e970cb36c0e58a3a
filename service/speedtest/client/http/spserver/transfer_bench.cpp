// One download and one upload connection against the fake test server on loopback, next to the
// curl tool doing the same transfer against the same fake. Reported per run: Gbit/s and the CPU
// cores used per Gbit/s (client side only; the fake's own CPU is not counted for either).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "lab/speedtest/fake_process.h"
#include "speedtest/client/http/spserver/client.h"

namespace tv::speedtest::spserver {
namespace {

constexpr int64_t kSize = int64_t(2) << 30;  // 2 GiB per transfer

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
  std::string url = Server().Url();
  Meter m;
  for (auto _ : state) {
    double cpu0 = CpuSelf();
    auto t0 = std::chrono::steady_clock::now();
    Transfer t = upload
                     ? client->UploadFile(Context::Background(), kSize, true, bufs.Get(524288), url)
                     : client->DownloadFile(Context::Background(), kSize, bufs.Get(524288), url);
    m.bytes += Consume(t);
    m.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.cpu += CpuSelf() - cpu0;
  }
  m.Report(state);
}

// Runs the curl tool once; adds its CPU time and the wall time.
void RunCurl(const std::vector<std::string>& args, Meter& m) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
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
  m.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  m.cpu += Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

void Curl(benchmark::State& state, bool upload) {
  std::string url = Server().Url();
  std::string file = "/tmp/tv-bench-upload-" + std::to_string(getpid());
  if (upload) {
    int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, kSize) != 0) std::abort();  // sparse: reads come from memory
    close(fd);
  }
  Meter m;
  for (auto _ : state) {
    if (upload) {
      RunCurl({"curl", "-s", "-o", "/dev/null", "-X", "POST", "-H",
               "Content-Type: application/octet-stream", "-T", file, url + "/upload"},
              m);
    } else {
      RunCurl({"curl", "-s", "-o", "/dev/null", url + "/download?size=" + std::to_string(kSize)},
              m);
    }
    m.bytes += kSize;
  }
  if (upload) unlink(file.c_str());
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
