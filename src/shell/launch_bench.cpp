// Start-up cost of the real shell: launch to DOMContentLoaded of the main window's page,
// the memory of the shell's whole process tree once idle, and that memory under each of the
// web engine's low-memory switches alone (a table at the end, with what the shell keeps).
// Needs a display; without DISPLAY it re-runs itself under a private Xvfb. Run as root for
// the "own" figures (they read page frame numbers).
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "shell/engine_switches.h"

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

// The process environment with `extraEnv`'s variables in place of any of the same name.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const std::string& out) {
  std::vector<std::string> env;
  auto name = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var(*e);
    if (std::none_of(extraEnv.begin(), extraEnv.end(),
                     [&](const std::string& x) { return name(x) == name(var); }))
      env.push_back(var);
  }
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
// switches: the engine's memory switches in place of the shell's own (nullopt: the shell's).
Shell launch(bool softwareQuick = true, const std::optional<std::string>& switches = std::nullopt) {
  const std::string home = workDir() + "/home";
  // The bench's own runtime folder: no other shell on the machine holds its lock.
  const std::string runtime = workDir() + "/runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const int port = freePort();
  Shell s;
  std::vector<std::string> env = {
      "HOME=" + home,
      "XDG_DATA_HOME=" + home + "/.local/share",
      "XDG_CACHE_HOME=" + home + "/.cache",
      "XDG_CONFIG_HOME=" + home + "/.config",
      "XDG_RUNTIME_DIR=" + runtime,
      "QTWEBENGINE_DISABLE_SANDBOX=1",
      "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --disable-background-networking --no-first-run",
      "LIBGL_ALWAYS_SOFTWARE=1",
      "TIVORAN_CONNECTIVITY_TARGET=127.0.0.1:9",  // the check stays on this machine
      "QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:" + std::to_string(port)};
  if (softwareQuick) {
    env.push_back("QT_QUICK_BACKEND=software");
    env.push_back("QT_XCB_GL_INTEGRATION=none");
  }
  if (switches) env.push_back("TIVORAN_ENGINE_SWITCHES=" + *switches);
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

// The process and all its descendants.
std::vector<pid_t> processTree(pid_t root) {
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
  std::vector<pid_t> tree;
  for (const auto& [pid, ppid] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p == root) tree.push_back(pid);
  }
  return tree;
}

struct Memory {
  long pssKb = 0;  // Pss summed over the tree: shared pages divided among every process
                   // of the machine that maps them, other programs' engines included
  long ownKb = 0;  // the tree's distinct physical pages: its PSS with nothing else running
};

// Reads smaps_rollup for Pss and pagemap for the physical pages (page frame numbers need
// root; without them ownKb stays 0).
Memory treeMemory(pid_t root) {
  Memory m;
  std::unordered_set<uint64_t> frames;
  const long page = sysconf(_SC_PAGESIZE);
  for (pid_t pid : processTree(root)) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream rollup(proc + "/smaps_rollup");
    std::string key, unit;
    long value;
    while (rollup >> key) {
      if (key == "Pss:") {
        rollup >> value >> unit;
        m.pssKb += value;
        break;
      }
      rollup.ignore(1 << 12, '\n');
    }
    std::ifstream maps(proc + "/maps");
    // Read with pread: the kernel takes whole 8-byte entries only, which a stream's buffer
    // does not ask for.
    const int pagemap = ::open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) continue;
    std::string line;
    std::vector<uint64_t> entries;
    while (std::getline(maps, line)) {
      const uint64_t start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
      const uint64_t end = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
      if (start >= 0xffffffffff600000ULL) continue;  // vsyscall: not in pagemap
      // In pieces: the engine reserves address ranges of many gigabytes.
      constexpr uint64_t kChunk = 1 << 20;
      entries.resize(kChunk);
      for (uint64_t first = start / page; first < end / page; first += kChunk) {
        const uint64_t count = std::min<uint64_t>(kChunk, end / page - first);
        const ssize_t n =
            ::pread(pagemap, entries.data(), count * 8, static_cast<off_t>(first * 8));
        const size_t got = n > 0 ? static_cast<size_t>(n) / 8 : 0;
        for (size_t i = 0; i < got; ++i) {
          const uint64_t pfn = entries[i] & ((1ULL << 55) - 1);
          if ((entries[i] >> 63) != 0 && pfn != 0) frames.insert(pfn);
        }
      }
    }
    ::close(pagemap);
  }
  m.ownKb = static_cast<long>(frames.size()) * page / 1024;
  return m;
}

// Launches the shell, waits until its page is loaded and it has been idle for 3 s, and
// measures its process tree.
std::optional<Memory> idleMemory(bool softwareQuick, const std::optional<std::string>& switches) {
  Shell s = launch(softwareQuick, switches);
  if (s.dclMs <= 0) {
    stop(s);
    return std::nullopt;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Memory m = treeMemory(s.pid);
  stop(s);
  return m;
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
  Memory m;
  for (auto _ : state) {
    auto measured = idleMemory(state.range(0) == 1, std::nullopt);
    if (!measured) {
      state.SkipWithError("the page never reached DOMContentLoaded");
      return;
    }
    m = *measured;
  }
  state.counters["pss_MB"] = static_cast<double>(m.pssKb) / 1024.0;
  state.counters["own_MB"] = static_cast<double>(m.ownKb) / 1024.0;
}
// Argument 1: software Qt Quick without GLX; 0: Qt's default OpenGL path.
BENCHMARK(BM_IdleProcessTreePss)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

// The engine's low-memory switches, each measured alone against none at all.
struct Candidate {
  const char* name;
  const char* switches;
  const char* verdict;  // why it is kept or not
};
constexpr Candidate kCandidates[] = {
    {"none", "", "the reference"},
    {"low-end device mode", "--enable-low-end-device-mode",
     "kept: smaller engine caches, every page test green"},
    {"one renderer process", "--single-process",
     "not kept: the pages' renderer would run unsandboxed inside the shell, which holds the "
     "service token and decodes images from any HTTPS host"},
    {"no separate GPU process", "--in-process-gpu",
     "not kept: no saving, the engine already does its GPU work in the shell's process"},
    {"V8 heap limits", "--js-flags=--max-old-space-size=32,--max-semi-space-size=1",
     "not kept: the saving of a hard cap on the pages' heap, past which the engine ends the page"},
};
constexpr int kRuns = 3;
std::map<int, std::vector<Memory>> switchResults;

void BM_EngineSwitch(benchmark::State& state) {
  const Candidate& c = kCandidates[state.range(0)];
  state.SetLabel(c.name);
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      auto m = idleMemory(true, std::string(c.switches));
      if (!m) {
        state.SkipWithError("the page never reached DOMContentLoaded");
        return;
      }
      switchResults[static_cast<int>(state.range(0))].push_back(*m);
    }
  }
}
BENCHMARK(BM_EngineSwitch)
    ->DenseRange(0, static_cast<int>(std::size(kCandidates)) - 1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

long median(std::vector<long> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The table of the switches: the medians of their runs, and what the shell keeps.
void printSwitchTable() {
  if (switchResults.empty()) return;
  auto medians = [](const std::vector<Memory>& runs) {
    std::vector<long> pss, own;
    for (const Memory& m : runs) {
      pss.push_back(m.pssKb);
      own.push_back(m.ownKb);
    }
    return std::pair<double, double>(median(pss) / 1024.0, median(own) / 1024.0);
  };
  const double refOwn = medians(switchResults[0]).second;
  std::printf(
      "\n== Idle memory of the shell's process tree by engine switch (median of %d starts)\n",
      kRuns);
  std::printf("%-24s %9s %9s %9s  %s\n", "switch", "PSS MB", "own MB", "own diff", "verdict");
  for (size_t i = 0; i < std::size(kCandidates); ++i) {
    auto it = switchResults.find(static_cast<int>(i));
    if (it == switchResults.end()) continue;
    const auto [pss, own] = medians(it->second);
    std::printf("%-24s %9.1f %9.1f %+9.1f  %s\n", kCandidates[i].name, pss, own, own - refOwn,
                kCandidates[i].verdict);
  }
  std::printf("The shell's switches: %s\n", std::string(tivoran::shell::kEngineSwitches).c_str());
  std::printf(
      "PSS divides shared pages among every process on the machine that maps them, so it falls "
      "while other programs run the same engine; \"own\" counts the tree's distinct pages: its "
      "PSS on a machine where nothing else maps them.\n");
}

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
  printSwitchTable();
  benchmark::Shutdown();
  fs::remove_all(workDir());
  return 0;
}
