// Start-up cost of the real shell: launch to DOMContentLoaded of the main window's page,
// and the proportional set size of the shell's whole process tree once idle.
// Needs a display; without DISPLAY it re-runs itself under a private Xvfb.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

double nowEpochMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A loopback port that was free a moment ago.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const std::string& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

struct Shell {
  pid_t pid = -1;
  double launchedMs = 0;
  double dclMs = 0;
};

std::string workDir() {
  static const std::string dir = [] {
    std::string d =
        (fs::temp_directory_path() / ("tv_shell_bench_" + std::to_string(::getpid()))).string();
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// softwareQuick: Qt Quick's software renderer and no GLX (what a display without a GPU
// gives best); otherwise Qt's default OpenGL path through Mesa's software rasteriser.
Shell launch(bool softwareQuick = true) {
  const std::string home = workDir() + "/home";
  const int port = freePort();
  Shell s;
  std::vector<std::string> env = {
      "HOME=" + home,
      "XDG_DATA_HOME=" + home + "/.local/share",
      "XDG_CACHE_HOME=" + home + "/.cache",
      "XDG_CONFIG_HOME=" + home + "/.config",
      "QTWEBENGINE_DISABLE_SANDBOX=1",
      "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --disable-background-networking --no-first-run",
      "LIBGL_ALWAYS_SOFTWARE=1",
      "TIVORAN_CONNECTIVITY_TARGET=127.0.0.1:9",  // the check stays on this machine
      "QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:" + std::to_string(port)};
  if (softwareQuick) {
    env.push_back("QT_QUICK_BACKEND=software");
    env.push_back("QT_XCB_GL_INTEGRATION=none");
  }
  const std::string probeOut = workDir() + "/probe.out";
  s.launchedMs = nowEpochMs();
  s.pid = spawn({TV_SHELL_BIN}, env, "/dev/null");
  pid_t probe =
      spawn({"node", TV_PROBE_SCRIPT, std::to_string(port)}, {"TV_UI_DIR=" TV_UI_DIR}, probeOut);
  int status = 0;
  waitpid(probe, &status, 0);
  std::ifstream in(probeOut);
  in >> s.dclMs;
  return s;
}

void stop(Shell& s) {
  if (s.pid <= 0) return;
  kill(s.pid, SIGTERM);
  int status = 0;
  waitpid(s.pid, &status, 0);
  s.pid = -1;
}

// Sum of Pss over the process and all its descendants, in kB.
long treePssKb(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  long total = 0;
  for (const auto& [pid, ppid] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p != root) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    std::string unit;
    while (rollup >> key) {
      if (key == "Pss:") {
        rollup >> value >> unit;
        total += value;
        break;
      }
      rollup.ignore(1 << 12, '\n');
    }
  }
  return total;
}

void BM_LaunchToDomContentLoaded(benchmark::State& state) {
  for (auto _ : state) {
    Shell s = launch();
    if (s.dclMs <= 0) {
      stop(s);
      state.SkipWithError("the page never reached DOMContentLoaded");
      return;
    }
    state.SetIterationTime((s.dclMs - s.launchedMs) / 1000.0);
    stop(s);
  }
}
BENCHMARK(BM_LaunchToDomContentLoaded)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->ComputeStatistics("max",
                        [](const std::vector<double>& v) {
                          return *std::max_element(v.begin(), v.end());
                        })
    ->ReportAggregatesOnly(true);

void BM_IdleProcessTreePss(benchmark::State& state) {
  long pss = 0;
  for (auto _ : state) {
    Shell s = launch(state.range(0) == 1);
    if (s.dclMs <= 0) {
      stop(s);
      state.SkipWithError("the page never reached DOMContentLoaded");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    pss = treePssKb(s.pid);
    stop(s);
  }
  state.counters["pss_MB"] = static_cast<double>(pss) / 1024.0;
}
// Argument 1: software Qt Quick without GLX; 0: Qt's default OpenGL path.
BENCHMARK(BM_IdleProcessTreePss)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
    std::vector<char*> args = {const_cast<char*>("bash"), const_cast<char*>(TV_WITH_DISPLAY)};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("bash", args.data());
    std::perror("bash");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(workDir());
  return 0;
}
