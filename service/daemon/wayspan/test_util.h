// Shared by the VPN manager's tests: a command runner that answers by command line, a clock that
// moves on by itself whenever the code under test waits, and a manager over a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "daemon/logger/capture.h"
#include "daemon/wayspan/wayspan.h"
#include "io/command.h"
#include "kit/clock.h"
#include "kit/testing/temp_dir.h"

namespace tv::wayspan::testing {

// Answers each command line (its words joined by blanks) with the next of its queued results;
// the last one repeats. A line with nothing queued fails like a missing program.
class ScriptRunner : public util::CommandRunner {
 public:
  ScriptRunner() { prev_ = util::SetCommandRunner(this); }
  ~ScriptRunner() override { util::SetCommandRunner(prev_); }

  void On(const std::string& line, std::vector<util::CommandResult> results) {
    std::lock_guard l(mu_);
    script_[line] = std::deque<util::CommandResult>(results.begin(), results.end());
  }
  util::CommandResult Run(Duration, const std::vector<std::string>& words, bool) override {
    std::string line;
    for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
    std::lock_guard l(mu_);
    calls_.push_back(line);
    auto it = script_.find(line);
    if (it == script_.end() || it->second.empty())
      return {"", "", NewError("exec: \"" + words[0] + "\": executable file not found in $PATH")};
    util::CommandResult r = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return r;
  }
  std::vector<std::string> Calls() {
    std::lock_guard l(mu_);
    return calls_;
  }
  size_t Count(const std::string& line) {
    auto calls = Calls();
    return size_t(std::count(calls.begin(), calls.end(), line));
  }

 private:
  util::CommandRunner* prev_;
  std::mutex mu_;
  std::map<std::string, std::deque<util::CommandResult>> script_;
  std::vector<std::string> calls_;
};

inline util::CommandResult Ok(std::string out = "") {
  return {std::move(out), "", {}};
}
inline util::CommandResult Failed(std::string out, std::string err = "exit status 1") {
  return {std::move(out), "", NewError(std::move(err))};
}

// sc's answers.
inline util::CommandResult ScState(const std::string& name, const std::string& state) {
  return Ok("\r\nSERVICE_NAME: WireGuardTunnel$" + name + " \r\n        STATE              : 4  " +
            state + " \r\n");
}
inline util::CommandResult ScMissing() {
  return Failed(
      "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\nThe specified service does "
      "not exist as an installed service.\r\n",
      "exit status 36");
}

// A fake clock that a helper thread moves on by 100 ms whenever a timer waits on it.
class AutoClock {
 public:
  AutoClock() {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (clock.WaitForTimers(1, std::chrono::milliseconds(5)))
          clock.Advance(std::chrono::milliseconds(100));
      }
    });
  }
  ~AutoClock() {
    stop_ = true;
    thread_.join();
  }
  Duration Since(TimePoint t) const { return clock.Now() - t; }
  FakeClock clock;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A manager over a temporary base folder, WireGuard's programs named "wireguard.exe" and
// "wg.exe", and a capturing logger.
class WayspanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<logger::CaptureLogger>();
    logger::SetActive(log_);
    config_ = std::make_shared<config::Config>();
    config_->SavePath = (base_ / "service.json").string();
    secrets_ = std::make_shared<secrets::Secrets>(
        config_, [] { return Result<std::string>(std::string("test-machine-guid")); });
    ASSERT_FALSE(secrets_->LoadSecrets());
    auto [ctx, cancel] = WithCancel(Context::Background(auto_.clock));
    wayspan_ = std::make_unique<Wayspan>(config_, secrets_, "wireguard.exe", "wg.exe",
                                         (base_ / "utun.conf").string(), ctx, cancel);
  }
  void TearDown() override {
    wayspan_.reset();
    logger::SetActive(std::make_shared<logger::StdOutLogger>(7));
  }
  bool Logged(const std::string& line) {
    auto lines = log_->Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  AutoClock auto_;
  ScriptRunner runner_;
  testkit::TempDir tmp_{"tv-wayspan"};
  std::filesystem::path base_ = tmp_.path();
  std::shared_ptr<logger::CaptureLogger> log_;
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<secrets::Secrets> secrets_;
  std::unique_ptr<Wayspan> wayspan_;
};

// A manager over a temporary base folder, for tests against the fake cloud: client "client-1"
// named "lab pc", its secrets unlocked, a capturing logger.
class ClientManagerTest : public ::testing::Test {
 protected:
  void SetUpManager() {
    log_ = std::make_shared<logger::CaptureLogger>();
    logger::SetActive(log_);
    config_ = std::make_shared<config::Config>();
    config_->SavePath = (dir_ / "service.json").string();
    config_->ClientId = "client-1";
    config_->ClientName = "lab pc";
    secrets_ = std::make_shared<secrets::Secrets>(
        config_, [] { return Result<std::string>(std::string("lab-machine-guid")); });
    ASSERT_FALSE(secrets_->LoadSecrets());
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel_ = cancel;
    wayspan_ = std::make_unique<Wayspan>(config_, secrets_, "wireguard.exe", "wg.exe",
                                         (dir_ / "utun.conf").string(), ctx, cancel);
  }
  void TearDownManager() { logger::SetActive(std::make_shared<logger::StdOutLogger>(7)); }

  testkit::TempDir tmp_{"tv-wayspan-client"};
  std::filesystem::path dir_ = tmp_.path();
  std::shared_ptr<logger::CaptureLogger> log_;
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<secrets::Secrets> secrets_;
  CancelFunc cancel_;
  std::unique_ptr<Wayspan> wayspan_;
};

}  // namespace tv::wayspan::testing
