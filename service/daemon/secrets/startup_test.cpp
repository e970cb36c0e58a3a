// The configuration and secrets steps of the start order, as the service program runs them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "daemon/config/config.h"
#include "daemon/logger/log.h"
#include "daemon/secrets/secrets.h"
#include "daemon/service/program.h"
#include "daemon/service/steps.h"
#include "io/command.h"
#include "kit/testing/temp_dir.h"
#include "platform/machineid/machine_id.h"

namespace tv::service {
namespace {

namespace fs = std::filesystem;

// Answers every command with the same id, ended by a carriage return and newline, so the id that
// reaches the configuration does not depend on the host.
class UuidRunner : public util::CommandRunner {
 public:
  util::CommandResult Run(Duration, const std::vector<std::string>&, bool) override {
    return {"4C4C4544-0042-3510-8052-B4C04F565931\r\n", "", {}};
  }
};

class StartupStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startup_.base = dir_.string();
    startup_.connectionsConfigurationFile = (dir_ / "service.json").string();
    // The earlier runner is kept for TearDown to put back; left installed, the pointer would
    // dangle once the fixture and its runner_ are gone.
    previous_ = util::SetCommandRunner(&runner_);
  }
  void TearDown() override {
    util::SetCommandRunner(previous_);
    ::unsetenv(platform::kMachineIdFileVar);
  }
  // Only the steps of the configuration and the secrets, as the build installs them.
  RunSteps Mine() {
    RunSteps all = InstalledSteps(), mine;
    mine.createConfig = all.createConfig;
    mine.createSecrets = all.createSecrets;
    mine.loadConfig = all.loadConfig;
    mine.loadSecrets = all.loadSecrets;
    return mine;
  }
  std::vector<std::string> RunMine() {
    std::vector<std::string> fatal;
    ProgramOptions o;
    // This hook returns instead of ending the process, so a fatal step stops run at that point and
    // its text can be checked.
    o.fatal = [&](const std::string& text) { fatal.push_back(text); };
    auto p = Program::Create(startup_, Mine(), o);
    p->run();
    return fatal;
  }

  // Must stay declared before dir_, whose initializer reads tmp_.path().
  testkit::TempDir tmp_{"tv-startup-steps"};
  fs::path dir_ = tmp_.path();
  Startup startup_;
  UuidRunner runner_;
  util::CommandRunner* previous_ = nullptr;
};

TEST_F(StartupStepsTest, CorruptFileIsKeptAndAFreshOneWritten) {
  std::ofstream(dir_ / "machine-id") << "3d1219c7c4c5404aaa1f6d2a48adfda4\n";
  ::setenv(platform::kMachineIdFileVar, (dir_ / "machine-id").c_str(), 1);
  std::ofstream(dir_ / "service.json") << "{\"connections\": ";
  EXPECT_TRUE(RunMine().empty());
  int bad = 0;
  // rfind with position 0 matches only at the start of the name, so a file with this prefix adds 1
  // and any other adds 0.
  for (const auto& e : fs::directory_iterator(dir_))
    bad += e.path().filename().string().rfind("service.json.bad-", 0) == 0;
  EXPECT_EQ(bad, 1);
  config::Config saved;
  saved.SavePath = startup_.connectionsConfigurationFile;
  // A second Config reads the file back, so the checks below see what was written to disk, not
  // what the steps hold in memory.
  ASSERT_FALSE(saved.LoadConfig());
  EXPECT_EQ(saved.ClientId, "4C4C4544-0042-3510-8052-B4C04F565931");
  EXPECT_FALSE(saved.ClientName.empty());
}

TEST_F(StartupStepsTest, UnreadableMachineIdIsFatal) {
  ::setenv(platform::kMachineIdFileVar, (dir_ / "absent").c_str(), 1);
  auto fatal = RunMine();
  ASSERT_EQ(fatal.size(), 1u);
  // Only the start is compared, since the reason for the failed open follows the path.
  EXPECT_EQ(fatal[0].rfind("Couldn't get machine id: open " + (dir_ / "absent").string(), 0), 0u)
      << fatal[0];
}

}  // namespace
}  // namespace tv::service
