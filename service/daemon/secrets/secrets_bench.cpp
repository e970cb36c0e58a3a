// Costs of the stored configuration and the stored-secret cipher: what a save of a busy
// configuration takes, what each secret lookup pays, and the deliberate cost of a password hash.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "daemon/config/config.h"
#include "daemon/logger/log.h"
#include "daemon/secrets/crypto.h"

namespace {

namespace fs = std::filesystem;
// 64 characters, the length of the machine-bound id in hex, which is the whole key in machine
// mode.
const std::string kKey(64, 'k');

// Adds n connections with distinct ids, from invitation-100000 upwards; the six-digit number keeps
// the ids equally long for the sizes used here. The id is both the map key and the invitation
// secret.
void FillConnections(tv::config::Config& cfg, int n) {
  for (int i = 0; i < n; ++i) {
    tv::config::Connection c;
    std::string id = "invitation-" + std::to_string(100000 + i) + "-aaaaaaaaaaaaaaaaaaa";
    c.State = "connection.state.void";
    c.Console.InvitationSecret = id;
    c.Console.Name = "Console " + std::to_string(i);
    c.Console.Location.Lat.text = "47.3769";
    c.Console.Location.Long.text = "8.5417";
    (void)c.SetSecret("console-secret-" + std::to_string(i), kKey);
    cfg.Connections[id] = c;
  }
}

void BM_MarshalConfig(benchmark::State& state) {
  tv::config::Config cfg;
  FillConnections(cfg, int(state.range(0)));
  // DoNotOptimize keeps the compiler from dropping the unused result and with it the work being
  // measured.
  for (auto _ : state) benchmark::DoNotOptimize(cfg.Marshal());
}
BENCHMARK(BM_MarshalConfig)->Arg(1)->Arg(100);

void BM_SaveAndLoadConfig(benchmark::State& state) {
  tv::logger::SetActive(std::make_shared<tv::logger::StdOutLogger>(3));
  // The process id keeps runs side by side out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("secrets_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  tv::config::Config cfg;
  cfg.SavePath = (dir / "service.json").string();
  FillConnections(cfg, int(state.range(0)));
  for (auto _ : state) {
    if (cfg.SaveConfig()) state.SkipWithError("save failed");
    // A fresh Config for each pass, so the load never meets connections from the last one;
    // building and destroying it is part of the measured time.
    tv::config::Config back;
    back.SavePath = cfg.SavePath;
    if (back.LoadConfig()) state.SkipWithError("load failed");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveAndLoadConfig)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_SecretRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    // Seals and opens a 36-character text, so the figure covers both directions.
    auto sealed = tv::secrets::Encrypt("0123456789abcdef0123456789abcdef0123", kKey);
    benchmark::DoNotOptimize(tv::secrets::Decrypt(*sealed, kKey));
  }
}
BENCHMARK(BM_SecretRoundTrip);

// Secrets::Encryption pays this once for a request that ends with a password, while it holds its
// locks.
void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tv::secrets::HashPassword("correct horse battery"));
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond);

}  // namespace
