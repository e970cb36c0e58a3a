// Probe cost: one echo exchange (socket opened, request sent, reply read, socket closed) against
// the round trip that `ping -c` reports for the same target in the same run. The target is
// TV_BENCH_PING_TARGET (default 127.0.0.1); run it in a lab namespace for any other address.
// Needs the right to open raw sockets (root).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "icmp/socket.h"
#include "kit/env.h"

namespace {

std::string Target() {
  return tv::GetEnvOr("TV_BENCH_PING_TARGET", "127.0.0.1");
}

// The average round trip in µs that `ping -c 500 -i 0.002 -q target` prints; -1 on failure.
double PingAverageMicros(const std::string& target) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    execlp("ping", "ping", "-n", "-q", "-c", "500", "-i", "0.002", target.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(p[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(p[0], buf, sizeof(buf))) > 0;) out.append(buf, size_t(n));
  close(p[0]);
  waitpid(pid, nullptr, 0);
  // "rtt min/avg/max/mdev = 0.012/0.020/0.051/0.004 ms"
  auto at = out.find(" = ");
  if (at == std::string::npos) return -1;
  auto slash = out.find('/', at);
  if (slash == std::string::npos) return -1;
  return std::atof(out.c_str() + slash + 1) * 1000;
}

void BM_EchoExchange(benchmark::State& state) {
  auto target = boost::asio::ip::make_address(Target());
  uint16_t seq = 0;
  int64_t failed = 0;
  for (auto _ : state) {
    auto r = tv::icmp::Echo(target, uint16_t(getpid()), ++seq);
    if (!r) ++failed;
  }
  state.counters["failed"] = double(failed);
  state.counters["ping_c_rtt_us"] = PingAverageMicros(Target());
}
BENCHMARK(BM_EchoExchange)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace
