/*
 * Checks the configuration record through its real file: tests fill a Config, save, load or reset
 * it, then compare bytes, folder entries, permissions and log text. The fixture gives each test
 * its own folder, a Config whose SavePath lies in it and a logger that keeps its lines for
 * searching. Two golden texts fix the exact file format, so a renamed or reordered member shows up
 * there. PowerShell is replaced by a fake runner, while the host name comes from the real machine,
 * which therefore needs a non-empty one.
 */
#include "daemon/config/config.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "daemon/logger/capture.h"
#include "daemon/logger/log.h"
#include "daemon/secrets/crypto.h"
#include "io/command.h"
#include "kit/testing/temp_dir.h"

namespace tv::config {
namespace {

namespace fs = std::filesystem;

using logger::CaptureLogger;

// Answers every command with a fixed result and counts the calls.
class FakeRunner : public util::CommandRunner {
 public:
  explicit FakeRunner(util::CommandResult r) : result_(std::move(r)) {}
  util::CommandResult Run(Duration, const std::vector<std::string>& words, bool) override {
    calls.push_back(words);
    return result_;
  }
  std::vector<std::vector<std::string>> calls;

 private:
  util::CommandResult result_;
};

// A file that can't be opened reads as an empty string, so a test that needs the file to exist has
// to check that separately.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

class ConfigTest : public ::testing::Test {
 protected:
  // SavePath has to be set before a load or save. The capturing logger is installed for the whole
  // process, which is why TearDown puts another one in its place.
  void SetUp() override {
    path_ = dir_ / "service.json";
    cfg_.SavePath = path_.string();
    log_ = std::make_shared<CaptureLogger>();
    logger::SetActive(log_);
  }
  void TearDown() override { logger::SetActive(std::make_shared<logger::StdOutLogger>(7)); }
  // Sorted because a directory iterator promises no order. Tests compare the whole list, so a
  // stray temporary or .bad- file makes them fail.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testkit::TempDir tmp_{"tv-config"};
  fs::path dir_ = tmp_.path();
  fs::path path_;
  Config cfg_;
  std::shared_ptr<CaptureLogger> log_;
};

// Shows what is written for an empty record: connections, sso and AWS with its IoTHost are
// present, while empty texts such as clientId are left out.
constexpr std::string_view kEmptyGolden = R"({
  "connections": {},
  "sso": {},
  "AWS": {
    "IoTHost": ""
  }
})";

constexpr std::string_view kFullGolden = R"({
  "defaultGateway": "192.168.1.1",
  "clientIP": "10.0.0.2",
  "encryptionType": "verifier",
  "clientId": "4C4C4544-0000",
  "clientName": "desk \u003c1\u003e \u0026 co",
  "connections": {
    "a-secret": {
      "state": "connection.state.void",
      "stateChangedAt": 0,
      "secret": "",
      "udpEchoAddr": "",
      "udpEchoPort": 0,
      "statistics": {
        "invitationSecret": "",
        "rx": 0,
        "tx": 0
      },
      "console": {
        "invitationSecret": "a-secret",
        "name": "",
        "model": "",
        "ip": "",
        "createdAt": 0,
        "state": "",
        "wayspan": "",
        "location": {
          "lat": 0,
          "long": 0
        },
        "source": "console.source.sso",
        "owner": false
      }
    },
    "b-secret": {
      "active": true,
      "state": "connection.state.established",
      "stateChangedAt": 1700000000000,
      "secret": "c2VhbGVk",
      "udpEchoAddr": "10.0.0.1",
      "udpEchoPort": 5000,
      "tunnelAddr": "10.0.0.2/32",
      "statistics": {
        "invitationSecret": "b-secret",
        "rx": 10,
        "tx": 20
      },
      "console": {
        "invitationSecret": "b-secret",
        "name": "Home\u2028Office",
        "model": "UDM",
        "ip": "203.0.113.5",
        "createdAt": 1690000000000,
        "state": "console.state.connected",
        "wayspan": "console.wayspan.supported",
        "location": {
          "lat": 47.3769000,
          "long": -8.5417,
          "text": "Zurich",
          "radius": 20
        },
        "source": "console.source.invitation",
        "owner": true
      }
    }
  },
  "sso": {
    "accessToken": "enc-access",
    "expiredTime": 1700000360000
  },
  "AWS": {
    "IoTHost": "iot.example"
  },
  "passwordHash": "hash"
})";

sso::SSOTokens Tokens(std::string access, std::string refresh, int64_t expires_in,
                      int64_t expired_time) {
  sso::SSOTokens t;
  t.AccessToken = std::move(access);
  t.RefreshToken = std::move(refresh);
  t.ExpiresIn = expires_in;
  t.ExpiredTime = expired_time;
  return t;
}

// Gives the resets something to clear (an established state, a session secret, Rx 5 and Tx 6) and
// something to keep: StateChangedAt is 1234.
Connection MakeConnection(const std::string& key, std::string_view source) {
  Connection c;
  c.State = std::string(kConnectionStateEstablished);
  c.StateChangedAt = 1234;
  c.SessionSecret = "session-" + key;
  c.Statistics = {key, 5, 6};
  c.Console.InvitationSecret = key;
  c.Console.Source = std::string(source);
  return c;
}

TEST_F(ConfigTest, EmptyConfigurationBytes) {
  EXPECT_EQ(cfg_.Marshal(), kEmptyGolden);
}

TEST_F(ConfigTest, FullConfigurationBytesAndMemoryOnlyFields) {
  cfg_.DefaultGateway = "192.168.1.1";
  cfg_.ClientIP = "10.0.0.2";
  cfg_.EncryptionType = "verifier";
  cfg_.ClientId = "4C4C4544-0000";
  cfg_.ClientName = "desk <1> & co";
  Connection b;
  b.Active = true;
  b.State = "connection.state.established";
  b.StateChangedAt = 1700000000000;
  b.Secret = "c2VhbGVk";
  // This field and the two cloud credentials below are filled in so that the byte comparison fails
  // if one of them reaches the file.
  b.SessionSecret = "live-session-secret";
  b.UdpEchoAddr = "10.0.0.1";
  b.UdpEchoPort = 5000;
  b.TunnelAddr = "10.0.0.2/32";
  b.Statistics = {"b-secret", 10, 20};
  // Filled by position, so the order of the members of Console matters here. Latitude and
  // longitude are given as text.
  b.Console = {"b-secret",
               "Home\u2028Office",
               "UDM",
               "203.0.113.5",
               1690000000000,
               "console.state.connected",
               "console.wayspan.supported",
               {{"47.3769000"}, {"-8.5417"}, "Zurich", 20},
               "console.source.invitation",
               true};
  cfg_.Connections["b-secret"] = b;
  Connection a;
  a.State = "connection.state.void";
  a.Console.InvitationSecret = "a-secret";
  a.Console.Source = "console.source.sso";
  cfg_.Connections["a-secret"] = a;
  cfg_.Sso->Replace(Tokens("enc-access", "", 0, 1700000360000));
  cfg_.AWS.Creds.AccessKeyId = "AKIA-not-stored";
  cfg_.AWS.Creds.SecretKey = "cloud-secret-not-stored";
  cfg_.AWS.IoTHost = "iot.example";
  cfg_.PasswordHash = "hash";

  // An Error counts as true when it holds a failure, so ASSERT_FALSE means that the call
  // succeeded.
  ASSERT_FALSE(cfg_.SaveConfig());
  EXPECT_EQ(ReadFile(path_), kFullGolden);

  // Reading gives the same record back (number texts included), minus the memory-only fields.
  Config back;
  back.SavePath = path_.string();
  ASSERT_FALSE(back.LoadConfig());
  EXPECT_EQ(back.Marshal(), kFullGolden);
  EXPECT_EQ(back.Connections.at("b-secret").SessionSecret, "");
  EXPECT_EQ(back.AWS.Creds, aws::AWSCredentials());
  EXPECT_EQ(back.AWS.IoTHost, "iot.example");
  EXPECT_EQ(back.Sso->Snapshot().AccessToken, "enc-access");
}

// Covers several reading rules with one file: CLIENTNAME is matched without regard to case,
// savePath is not read and so can't redirect later saves, a null connection is dropped, and a null
// sso leaves an empty record, not a null pointer.
TEST_F(ConfigTest, OlderFileWithMemoryOnlyMembersLoadsAndDropsThem) {
  WriteFile(path_, R"({
    "CLIENTNAME": "laptop", "savePath": "/elsewhere/service.json",
    "connections": {
      "k1": {"state": "connection.state.established", "sessionSecret": "old-session",
             "console": {"invitationSecret": "k1", "source": "console.source.invitation"}},
      "gone": null
    },
    "sso": null,
    "AWS": {"Creds": {"accessKeyId": "AKIA", "secretKey": "s"}, "IoTHost": "iot.example"},
    "unknown": [1, 2, 3]
  })");
  ASSERT_FALSE(cfg_.LoadConfig());
  EXPECT_EQ(cfg_.ClientName, "laptop");
  EXPECT_EQ(cfg_.SavePath, path_.string());
  ASSERT_EQ(cfg_.Connections.size(), 1u);
  EXPECT_EQ(cfg_.Connections.at("k1").SessionSecret, "");
  ASSERT_NE(cfg_.Sso, nullptr);
  EXPECT_EQ(cfg_.AWS.Creds, aws::AWSCredentials());
  ASSERT_FALSE(cfg_.SaveConfig());
  std::string saved = ReadFile(path_);
  for (const char* gone :
       {"Creds", "AKIA", "sessionSecret", "old-session", "savePath", "unknown", "gone"})
    EXPECT_EQ(saved.find(gone), std::string::npos) << gone;
  EXPECT_NE(saved.find("\"IoTHost\": \"iot.example\""), std::string::npos);
  EXPECT_NE(saved.find("\"sso\": {}"), std::string::npos);
}

// A file that exists but cannot be used is kept under another name; the start-up save that
// follows writes a fresh file instead of overwriting it.
TEST_F(ConfigTest, UnusableFileIsMovedAsideNotOverwritten) {
  // The first text breaks off after a comma and fails in json::Parse. The second is valid JSON but
  // has 42 where clientName needs text, so it fails in FromJson.
  struct Case {
    const char* name;
    std::string text;
    const char* logged;
  } cases[] = {
      {"not json", "{\"clientName\": \"x\", ", "configuration loading failed with error"},
      {"wrong type", R"({"clientId": "id-1", "clientName": 42, "connections": {}})",
       "configuration loading failed with error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is emptied for each case, so the single entry found after the load must be the
    // file moved aside.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Config cfg;
    cfg.SavePath = path_.string();
    WriteFile(path_, c.text);
    EXPECT_TRUE(cfg.LoadConfig());
    EXPECT_NE(log_->All().find(c.logged), std::string::npos);
    EXPECT_FALSE(fs::exists(path_));
    auto names = Entries();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("service.json.bad-", 0), 0u);
    EXPECT_EQ(ReadFile(dir_ / names[0]), c.text);

    // The save inside the reset creates a new service.json: there are two entries now, and the
    // kept one still has its bytes.
    cfg.ResetConnectionsConfig();
    EXPECT_EQ(Entries().size(), 2u);
    EXPECT_EQ(ReadFile(dir_ / names[0]), c.text);
  }
  // With the wrong type, the members that could be read are kept.
  Config cfg;
  cfg.SavePath = path_.string();
  WriteFile(path_, cases[1].text);
  EXPECT_TRUE(cfg.LoadConfig());
  // FromJson reads clientId before it meets the bad clientName, and the value stays in memory
  // although the load reports a failure.
  EXPECT_EQ(cfg.ClientId, "id-1");
}

TEST_F(ConfigTest, MissingFileStartsEmptyAndResetWritesOwnerOnlyFile) {
  ::umask(0);
  Error e = cfg_.LoadConfig();
  ::umask(022);
  ASSERT_TRUE(e);
  EXPECT_NE(log_->All().find("couldn't load configuration file"), std::string::npos);
  // A missing file isn't moved aside, so the folder is still empty after the failed load.
  EXPECT_TRUE(Entries().empty());
  cfg_.ResetConnectionsConfig();
  EXPECT_EQ(ReadFile(path_), kEmptyGolden);
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A file or a link left at the old fixed temporary name is neither written through nor used.
TEST_F(ConfigTest, LeftoverTemporaryFileIsNotWrittenThrough) {
  WriteFile(dir_ / "elsewhere", "keep");
  // If the save opened this fixed name and wrote to it, the text would land in elsewhere through
  // the link.
  fs::create_symlink(dir_ / "elsewhere", dir_ / "service.json.tmp");
  ASSERT_FALSE(cfg_.SaveConfig());
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(dir_ / "elsewhere"), "keep");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"elsewhere", "service.json", "service.json.tmp"}));
}

// A failed save keeps the previous file and leaves no temporary file.
TEST_F(ConfigTest, FailedSaveKeepsOldFileAndNoTemporary) {
  cfg_.ClientName = "before";
  ASSERT_FALSE(cfg_.SaveConfig());
  const std::string before = ReadFile(path_);
  // Makes the new text far longer than the 64-byte limit set below, so the write can't complete.
  cfg_.ClientName = std::string(4096, 'n');

  {  // the disk fills up: the file-size limit stops the write
    // By default SIGXFSZ ends the process; with the signal ignored, a write past the limit fails
    // with an error that SaveConfig can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered, since an unprivileged process couldn't raise the hard limit
    // again.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Kept in a variable and checked after the limit and the signal are restored: a failing ASSERT
    // returns at once and would leave both changed for the tests that follow.
    Error e = cfg_.SaveConfig();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    ASSERT_TRUE(e);
    EXPECT_NE(log_->All().find("Failed to write to temp file: "), std::string::npos);
    EXPECT_EQ(ReadFile(path_), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"service.json"});
  }
  {  // the target cannot be replaced: rename fails
    Config other;
    other.SavePath = (dir_ / "occupied").string();
    // A folder with content stands at the target path, and rename can't put a file in its place,
    // so the save gets as far as its rename step and fails there.
    fs::create_directories(dir_ / "occupied" / "inside");
    ASSERT_TRUE(other.SaveConfig());
    EXPECT_NE(log_->All().find("Failed to rename temp file to "), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "occupied.tmp"));
  }
  {  // the folder is gone: the temporary file cannot be created
    Config other;
    other.SavePath = (dir_ / "missing" / "service.json").string();
    ASSERT_TRUE(other.SaveConfig());
    EXPECT_NE(log_->All().find("Failed to create temp file "), std::string::npos);
  }
  EXPECT_EQ(ReadFile(path_), before);
}

TEST_F(ConfigTest, StartupResetVoidsEveryConnection) {
  cfg_.Connections["a"] = MakeConnection("a", kConsoleSourceInvitation);
  cfg_.Connections["b"] = MakeConnection("b", kConsoleSourceSso);
  cfg_.ResetConnectionsConfig();
  for (const auto& [key, c] : cfg_.Connections) {
    EXPECT_EQ(c.State, kConnectionStateVoid);
    // The reset doesn't count as a change of state: the old time stays.
    EXPECT_EQ(c.StateChangedAt, 1234);
    EXPECT_EQ(c.Statistics.Rx, 0);
    EXPECT_EQ(c.Statistics.Tx, 0);
    EXPECT_EQ(c.SessionSecret, "");
  }
  EXPECT_EQ(ReadFile(path_), cfg_.Marshal());
}

TEST_F(ConfigTest, FullResetAndAccountReset) {
  cfg_.ClientId = "id";
  cfg_.ClientName = "name";
  cfg_.Connections["inv1"] = MakeConnection("inv1", kConsoleSourceInvitation);
  cfg_.Connections["inv2"] = MakeConnection("inv2", kConsoleSourceInvitation);
  cfg_.Connections["acct"] = MakeConnection("acct", kConsoleSourceSso);
  cfg_.Sso->Replace(Tokens("a", "r", 60, 99));
  cfg_.AWS = {{"id", "AKIA", "sk", "st", 5, "eu"}, "iot"};

  cfg_.AwsResetAll();
  // Removal goes by Console.Source, so acct disappears while inv1 and inv2 stay.
  EXPECT_EQ(cfg_.Connections.count("acct"), 0u);
  EXPECT_EQ(cfg_.Connections.size(), 2u);
  EXPECT_EQ(cfg_.AWS, aws::AWS());

  cfg_.SetEncryptionFields("verifier", "hash");
  cfg_.Connections["acct"] = MakeConnection("acct", kConsoleSourceSso);
  cfg_.ResetConfig();
  EXPECT_EQ(cfg_.GetEncryptionType(), "machine");
  EXPECT_EQ(cfg_.PasswordHash, "");
  EXPECT_TRUE(cfg_.Connections.empty());
  EXPECT_EQ(cfg_.Sso->Snapshot().AccessToken, "");
  EXPECT_EQ(cfg_.Sso->Snapshot().ExpiredTime, 0);
  // The machine's identity survives a full reset, both in memory and in the file compared below.
  EXPECT_EQ(cfg_.ClientId, "id");
  EXPECT_EQ(cfg_.ClientName, "name");
  EXPECT_EQ(ReadFile(path_), R"({
  "clientId": "id",
  "clientName": "name",
  "connections": {},
  "sso": {},
  "AWS": {
    "IoTHost": ""
  }
})");
}

TEST_F(ConfigTest, ClientInfoFromHostNameAndPowerShell) {
  // An answer holds output, error output and error, in that order. Only the error decides failure:
  // text on the error stream alone, as in the last case, still gives ID-2. A line with nothing but
  // a line end counts as no id.
  struct Case {
    const char* name;
    util::CommandResult answer;
    std::string want_id;
    const char* logged;
  } cases[] = {
      {"uuid",
       {" 4C4C4544-0042-3510-8052-B4C04F565931 \r\n", "", {}},
       "4C4C4544-0042-3510-8052-B4C04F565931",
       "Client info initialized: "},
      {"empty line", {"\r\n", "", {}}, "", "ERROR: Empty UUID returned from Windows"},
      {"command failed",
       {"", "not found", NewError("exit status 1")},
       "",
       "ERROR: Failed to get Windows UUID: exit status 1, stderr: not found"},
      {"error output only", {"ID-2\n", "warning text", {}}, "ID-2", "Client info initialized: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    FakeRunner runner(c.answer);
    util::CommandRunner* previous = util::SetCommandRunner(&runner);
    Config cfg;
    cfg.SavePath = path_.string();
    cfg.InitializeClientInfo();
    // Restored before the first ASSERT, because the global pointer would otherwise outlive the
    // local runner when a check returns early.
    util::SetCommandRunner(previous);
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0],
              (std::vector<std::string>{"powershell", "-Command",
                                        "Get-CimInstance Win32_ComputerSystemProduct | "
                                        "Select-Object -ExpandProperty UUID"}));
    EXPECT_EQ(cfg.ClientId, c.want_id);
    // The host name is available in each case, yet it isn't kept without an id: both fields are
    // set together or not at all.
    EXPECT_EQ(cfg.ClientName.empty(), c.want_id.empty());
    EXPECT_EQ(fs::exists(path_), !c.want_id.empty());
    EXPECT_NE(log_->All().find(c.logged), std::string::npos) << log_->All();
  }
  // Already known: no command runs.
  FakeRunner runner({"X", "", {}});
  util::CommandRunner* previous = util::SetCommandRunner(&runner);
  cfg_.ClientId = "id";
  cfg_.ClientName = "name";
  cfg_.InitializeClientInfo();
  util::SetCommandRunner(previous);
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_NE(log_->All().find("Client info already configured: name (id)"), std::string::npos);
}

TEST_F(ConfigTest, ConnectionSecretThroughTheStoredSecretCipher) {
  const std::string key = std::string(64, 'm');
  Connection c = MakeConnection("inv-secret-36-characters-long-aaaaaa", kConsoleSourceInvitation);
  ASSERT_FALSE(c.SetSecret("console-secret", key));
  EXPECT_NE(c.Secret, "console-secret");
  EXPECT_EQ(*c.GetSecret(key), "console-secret");
  // A wrong key of the right length gives an error, not garbled text.
  EXPECT_FALSE(c.GetSecret(std::string(64, 'x')).ok());
  const std::string stored = c.Secret;
  EXPECT_TRUE(c.SetSecret("other", "short"));  // the cipher refuses a short key: nothing changes
  EXPECT_EQ(c.Secret, stored);
  ASSERT_FALSE(c.SetSecret("", key));
  EXPECT_EQ(c.Secret, "");
  EXPECT_EQ(*c.GetSecret(key), "");
}

// No secret reaches the log: not the loaded connections' dump, not the secret lookups.
TEST_F(ConfigTest, SecretsStayOutOfTheLog) {
  const std::string key = std::string(64, 'm');
  Connection c = MakeConnection("invitation-secret-value", kConsoleSourceInvitation);
  ASSERT_FALSE(c.SetSecret("console-secret-value", key));
  c.SessionSecret = "session-secret-value";
  // The invitation secret is also the map key, which LoadConfig logs for each connection, so the
  // key has to be masked as well as the fields.
  cfg_.Connections["invitation-secret-value"] = c;
  cfg_.Sso->Replace(Tokens("access-token-value", "refresh-token-value", 0, 0));
  ASSERT_FALSE(cfg_.SaveConfig());
  Config loaded;
  loaded.SavePath = path_.string();
  ASSERT_FALSE(loaded.LoadConfig());
  (void)loaded.Connections.at("invitation-secret-value").GetSecret(key);
  (void)loaded.Connections.at("invitation-secret-value").GetSecret(std::string(64, 'x'));
  const std::string all = log_->All();
  // Shows first that the lines in question were logged; without this the checks for absent secrets
  // would pass on an empty log.
  EXPECT_NE(all.find("getSecret for "), std::string::npos);
  EXPECT_NE(all.find("connection "), std::string::npos);
  for (const std::string& secret :
       {std::string("invitation-secret-value"), c.Secret, std::string("console-secret-value"),
        std::string("session-secret-value"), std::string("access-token-value")})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

// Saves hold ConnectionsMu for reading while mode checks and encryption changes run beside them.
TEST_F(ConfigTest, ConcurrentSavesAndModeChanges) {
  cfg_.Connections["a"] = MakeConnection("a", kConsoleSourceInvitation);
  std::vector<std::thread> threads;
  // Four threads with 20 rounds make 80 saves. Their shared locks let them overlap as far as
  // ConfigLock, which then lets one through at a time.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        std::shared_lock read(*cfg_.ConnectionsMu);
        EXPECT_FALSE(cfg_.SaveConfig());
      }
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      std::unique_lock write(*cfg_.ConnectionsMu);
      // An even i gives an empty verifier and so machine mode, an odd i gives input. The write
      // lock keeps this change and the new tokens together between two saves.
      cfg_.SetEncryptionFields(i % 2 ? "v" : "", "");
      cfg_.Sso->Replace(Tokens("t" + std::to_string(i), "", 0, 0));
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      // Called without ConnectionsMu: encryption_mu_ alone has to keep this read from racing with
      // the writer above.
      auto mode = cfg_.GetEncryptionType();
      EXPECT_TRUE(mode == "machine" || mode == "input");
    }
  });
  for (auto& t : threads) t.join();
  Config back;
  back.SavePath = path_.string();
  // A torn file would fail to parse here, and the load would move it aside, which the list of
  // entries below would also show.
  EXPECT_FALSE(back.LoadConfig());
  EXPECT_EQ(Entries(), std::vector<std::string>{"service.json"});
}

}  // namespace
}  // namespace tv::config
