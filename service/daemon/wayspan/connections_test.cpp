// Consoles and connections against the lab's fake cloud on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "daemon/logger/capture.h"
#include "daemon/wayspan/cloud_fixture.h"
#include "daemon/wayspan/errors.h"
#include "daemon/wayspan/test_util.h"
#include "daemon/wayspan/wayspan.h"
#include "kit/testing/temp_dir.h"
#include "kit/testing/wait.h"
#include "peer-link/utils/token.h"

namespace tv::wayspan {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;

// 36 characters each.
const std::string kInvite = "6a1f9e2c-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
// Has the 36 characters of a real invitation, so Add accepts its form and the refusal comes from
// the cloud as a 404. Delete, which looks it up among the stored connections, reports it as not
// found.
const std::string kUnknownInvite = "00000000-0000-4000-8000-000000000000";

// The number is padded to 12 digits, so the result keeps 36 characters (24 + 12) and text order
// equals numeric order: Invitation(2) sorts before Invitation(10). The group test needs that
// order.
std::string Invitation(int n) {
  return Sprintf("6a1f9e2c-3b4d-4e5f-8a7b-%012d", n);
}

// The fake cloud is shared by the whole suite, while the manager and the list of secrets to look
// for belong to one test, since gtest builds a new fixture object for each.
class ConnectionsTest : public testing::ClientManagerTest {
 protected:
  static void SetUpTestSuite() { cloud = new FakeCloud(); }
  static void TearDownTestSuite() { delete cloud; }

  void SetUp() override {
    ASSERT_TRUE(cloud->ok());
    cloud->UseInEnvironment();
    cloud->Reset();
    // setenv lasts as long as the process, so a limit of 0 or 200 set by one test would carry over
    // into the next without this.
    for (const char* v : {"SERVICE_WAYSPAN_STATUS_TIMEOUT", "SERVICE_WAYSPAN_ADD_TIMEOUT",
                          "SERVICE_WAYSPAN_DELETE_TIMEOUT", "SERVICE_WAYSPAN_CONNECTIONS_TIMEOUT"})
      setenv(v, "10000", 1);
    SetUpManager();
  }
  void TearDown() override {
    // The manager goes before the log is read, so whatever it logs while being destroyed is
    // searched too.
    wayspan_.reset();
    // Nothing logged carries an invitation or console secret or a request token.
    std::string all = log_->All();
    for (const auto& s : logged_secrets_) EXPECT_EQ(all.find(s), std::string::npos) << s;
    TearDownManager();
  }

  // A console of the fake, reachable by `invitation`; its secret.
  std::string NewConsole(const std::string& invitation, const std::string& name = "") {
    // Static, so device ids and secrets differ across the suite's tests as well as within one.
    static int n = 0;
    std::string device = "device-" + std::to_string(++n);
    std::string secret = "console-secret-" + device;
    if (name.empty()) {
      EXPECT_TRUE(cloud->AddConsole(device, secret, invitation));
    } else {
      auto r = cloud->Call("POST", "/_console/register",
                           Sprintf(R"({"deviceId":%s,"secret":%s,"invitations":[%s],)"
                                   R"("metadata":{"consoleType":"LCY","name":%s,)"
                                   R"("wanIp":"198.19.0.41"}})",
                                   json::Encode(device), json::Encode(secret),
                                   json::Encode(invitation), json::Encode(name)));
      EXPECT_TRUE(r && r->status == 200);
    }
    // The token is derived from the secret and travels in requests, so it is looked for in the log
    // along with the secret itself.
    for (const std::string& s : {invitation, secret}) {
      logged_secrets_.push_back(s);
      logged_secrets_.push_back(*peerlink::utils::SecretToToken(s));
    }
    return secret;
  }
  // A stored connection whose secret is `secret`, as an earlier Add left it.
  void Store(const std::string& key, const std::string& secret, const std::string& state,
             int64_t created, const std::string& source = "console.source.invitation") {
    config::Connection c;
    c.State = "connection.state.void";
    // SetSecret encrypts under the manager's key and returns an Error, which is true on failure.
    EXPECT_FALSE(c.SetSecret(secret, *secrets_->EncryptionKey()));
    c.Console.InvitationSecret = key;
    // The last two characters tell the entries apart: Invitation(3) gives "stored 03" and
    // "device-of-the-account" gives "stored nt". A key shorter than two characters would wrap the
    // subtraction and make substr throw.
    c.Console.Name = "stored " + key.substr(key.size() - 2);
    c.Console.Model = "OLD";
    c.Console.State = state;
    c.Console.CreatedAt = created;
    c.Console.Source = source;
    std::unique_lock l(*config_->ConnectionsMu);
    config_->Connections[key] = c;
  }
  // The path is compared whole and without its query, so "/wayspan" does not count
  // "/wayspan/metadata". The count starts again at each Reset.
  size_t Requests(const std::string& method, const std::string& path) {
    size_t n = 0;
    for (const auto& r : cloud->Requests()) n += r.method == method && r.path == path;
    return n;
  }
  // Keeps the order of the list, so comparing names also checks the sorting.
  static std::vector<std::string> Names(const std::vector<config::Console>& consoles) {
    std::vector<std::string> names;
    for (const auto& c : consoles) names.push_back(c.Name);
    return names;
  }

  static FakeCloud* cloud;
  std::vector<std::string> logged_secrets_;
};
FakeCloud* ConnectionsTest::cloud = nullptr;

TEST_F(ConnectionsTest, AddFromAnInvitation) {
  std::string secret = NewConsole(kInvite);
  config::Connection added;
  // An Error converts to true when something failed, so a false result is success here and in the
  // tests below.
  ASSERT_FALSE(wayspan_->Add({kInvite}, &added));
  const config::Console& c = added.Console;
  EXPECT_EQ(c.InvitationSecret, kInvite);
  EXPECT_EQ(c.Name, "Lab Console");
  EXPECT_EQ(c.Model, "LCX");
  EXPECT_EQ(c.Ip, "198.19.0.40");
  EXPECT_EQ(c.Location.Lat.text, "46.05");
  EXPECT_EQ(c.State, "console.state.connected");
  EXPECT_EQ(c.Wayspan, "console.wayspan.supported");
  EXPECT_EQ(c.Source, "console.source.invitation");
  EXPECT_FALSE(c.Owner);
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // CreatedAt is in milliseconds since the epoch; 10000 leaves ten seconds between the stamp and
  // this reading.
  EXPECT_NEAR(double(c.CreatedAt), double(now), 10000);
  EXPECT_EQ(added.State, "connection.state.void");
  EXPECT_NEAR(double(added.StateChangedAt), double(c.CreatedAt), 10000);
  EXPECT_EQ(*added.GetSecret(*secrets_->EncryptionKey()), secret);

  // Stored and saved under the invitation secret; a second add replaces the entry.
  config::Config reloaded;
  // A second Config loaded from the same path shows that the entry reached the disk and not just
  // the map in memory.
  reloaded.SavePath = config_->SavePath;
  ASSERT_FALSE(reloaded.LoadConfig());
  ASSERT_EQ(reloaded.Connections.count(kInvite), 1u);
  EXPECT_EQ(reloaded.Connections[kInvite].Console, c);
  config::Connection again;
  ASSERT_FALSE(wayspan_->Add({kInvite}, &again));
  EXPECT_EQ(config_->Connections.size(), 1u);
  EXPECT_EQ(config_->Connections[kInvite].Console.CreatedAt, again.Console.CreatedAt);
  // One metadata query for each of the two adds; the second does not reuse the first one's answer.
  EXPECT_EQ(Requests("GET", "/wayspan/metadata"), 2u);
}

// Links that are malformed, oversized, unknown to the cloud or refused by it add nothing.
TEST_F(ConnectionsTest, InvitationsThatAddNothing) {
  NewConsole(kInvite);
  // The error is the exact message, or "*" where some error is enough. The first four links fail
  // on length (35, 37, 100000 and 0 characters); the fifth has 36, ending in a newline, so it goes
  // to the cloud and gets a 404. The pattern "^/wayspan/[^m]" covers the polling of a request
  // without touching /wayspan/metadata.
  struct Case {
    std::string invitation, behave, error;
  } cases[] = {
      {kInvite.substr(1), "", "WAYSPAN_INVALID_SECRET"},
      {kInvite + "x", "", "WAYSPAN_INVALID_SECRET"},
      {std::string(100000, 'a'), "", "WAYSPAN_INVALID_SECRET"},
      {"", "", "WAYSPAN_INVALID_SECRET"},
      {kInvite.substr(0, 35) + "\n", "", "unexpected HTTP code 404 Not Found"},
      {kUnknownInvite, "", "unexpected HTTP code 404 Not Found"},
      // The cloud refusing a link whose signature is wrong or that has expired.
      {kInvite, R"({"method":"POST","path":"^/wayspan$","action":"status","status":403})",
       "unexpected HTTP code 403 Forbidden"},
      {kInvite, R"({"method":"GET","path":"^/wayspan/[^m]","action":"status","status":410})",
       "unexpected HTTP code 410 Gone"},
      {kInvite,
       R"({"method":"GET","path":"^/wayspan/[^m]","action":"body",)"
       R"("body":"{\"response_type\":\"ACCESS_DENIED\"}"})",
       "the console did not grant access"},
      {kInvite, R"({"method":"GET","path":"^/wayspan/metadata$","action":"malformed"})", "*"},
  };
  for (const auto& c : cases) {
    cloud->Reset();
    if (!c.behave.empty()) {
      ASSERT_TRUE(cloud->Behave(c.behave));
    }
    config::Connection added;
    Error e = wayspan_->Add({c.invitation}, &added);
    ASSERT_TRUE(e) << c.error;
    if (c.error != "*") {
      EXPECT_EQ(e.Message(), c.error);
    }
    // Holds for late failures too: with malformed metadata the access was already granted, and
    // still no entry may be left behind.
    EXPECT_TRUE(config_->Connections.empty()) << c.error;
  }
}

TEST_F(ConnectionsTest, AddOutOfTimeCancelledOrLocked) {
  NewConsole(kInvite);
  config::Connection added;
  setenv("SERVICE_WAYSPAN_ADD_TIMEOUT", "200", 1);
  // The 1500 ms delay outlasts the 200 ms limit. It must still be in force for the later Add,
  // which has to be cancelled while its request waits.
  ASSERT_TRUE(cloud->Behave(R"({"path":"^/wayspan","action":"delay","delayMs":1500,"count":0})"));
  EXPECT_EQ(wayspan_->Add({kInvite}, &added).Message(), "WAYSPAN_OPERATION_TIMEOUT");
  setenv("SERVICE_WAYSPAN_ADD_TIMEOUT", "0", 1);
  EXPECT_EQ(wayspan_->Add({kInvite}, &added).Message(), "WAYSPAN_OPERATION_TIMEOUT");
  // The limit is still 0, yet the answer is the invalid secret: the link's form is checked before
  // the time limit counts.
  EXPECT_EQ(wayspan_->Add({"short"}, &added).Message(), "WAYSPAN_INVALID_SECRET");

  setenv("SERVICE_WAYSPAN_ADD_TIMEOUT", "10000", 1);
  // Cancelled once the request waits at the cloud.
  const size_t asked = Requests("POST", "/wayspan");
  // Add blocks this thread, so the cancelling needs another. It has to come within the 1500 ms
  // that the cloud holds the request.
  std::thread stop([this, asked] {
    EXPECT_TRUE(testkit::WaitUntil([&] { return Requests("POST", "/wayspan") > asked; }));
    cancel_();
  });
  EXPECT_EQ(wayspan_->Add({kInvite}, &added).Message(), "WAYSPAN_CONTEXT_CANCELLED");
  stop.join();
  EXPECT_TRUE(config_->Connections.empty());

  // Password mode before the password is given.
  {
    std::unique_lock l(*config_->ConnectionsMu);
    // The mode now asks for a password that nobody has entered, so there is no key to encrypt
    // with. The context is still cancelled from above, so the expected answer also shows that the
    // key is asked for first.
    config_->SetEncryptionFields("input", "hash");
  }
  EXPECT_EQ(wayspan_->Add({kInvite}, &added).Message(), "secretMissingPassword");
}

TEST_F(ConnectionsTest, AFailedSaveLosesNothing) {
  NewConsole(kInvite);
  Store(kInvite, "earlier-secret", "console.state.disconnected", 5);
  config::Connection before = config_->Connections[kInvite];
  // The directory "missing" does not exist, so writing the file fails after the cloud has already
  // granted access.
  config_->SavePath = (dir_ / "missing" / "service.json").string();
  config::Connection added;
  Error e = wayspan_->Add({kInvite}, &added);
  ASSERT_TRUE(e);
  // rfind with position 0 tests for a prefix; what follows it is the cause of the failure and is
  // not pinned.
  EXPECT_EQ(e.Message().rfind("failed to save configuration: ", 0), 0u) << e.Message();
  EXPECT_EQ(config_->Connections[kInvite], before) << "the entry it would have replaced stays";

  {
    std::unique_lock l(*config_->ConnectionsMu);
    // The second half has no earlier entry to put back, so a failed save must take the new one out
    // again and leave the map empty.
    config_->Connections.clear();
  }
  EXPECT_TRUE(wayspan_->Add({kInvite}, &added));
  EXPECT_TRUE(config_->Connections.empty());
}

TEST_F(ConnectionsTest, DeleteGoesOnPastAnUnknownSecret) {
  std::string secret = NewConsole(kInvite);
  Store(kInvite, secret, "console.state.connected", 1);
  Store(Invitation(2), "other", "console.state.connected", 2);
  // The unknown secret comes first on purpose: a loop that stopped at the first miss would leave
  // kInvite stored. The miss ends up in the log as a warning and not in the returned error.
  EXPECT_FALSE(wayspan_->Delete({{kUnknownInvite, kInvite}}));
  EXPECT_EQ(config_->Connections.count(kInvite), 0u);
  EXPECT_EQ(config_->Connections.size(), 1u);
  EXPECT_NE(log_->All().find("WARNING: connection removal error: WAYSPAN_CONNECTION_NOT_FOUND"),
            std::string::npos);
  // The removal goes to the cloud on a task of its own.
  testkit::WaitUntil([&] { return Requests("POST", "/wayspan") > 0; });
  auto posts = cloud->Requests();
  // Exactly one request: the unknown secret sends nothing to the cloud. The body carries the
  // token, not the secret.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"token":")" + *peerlink::utils::SecretToToken(secret) +
                               R"(","payload":{"request_type":"REMOVE"}})");

  config::Config reloaded;
  reloaded.SavePath = config_->SavePath;
  ASSERT_FALSE(reloaded.LoadConfig());
  EXPECT_EQ(reloaded.Connections.size(), 1u);

  config_->SavePath = (dir_ / "missing" / "service.json").string();
  // Unlike an unknown secret, a failed save is returned to the caller.
  EXPECT_EQ(
      wayspan_->Delete({{Invitation(2)}}).Message().rfind("failed to save configuration: ", 0), 0u);
  setenv("SERVICE_WAYSPAN_DELETE_TIMEOUT", "0", 1);
  {
    // The removal cannot end while the connections are held here, so the limit ends the call.
    std::unique_lock hold(*config_->ConnectionsMu);
    EXPECT_EQ(wayspan_->Delete({{"a", "b"}}).Message(), "WAYSPAN_OPERATION_TIMEOUT");
  }
}

TEST_F(ConnectionsTest, LocalListIsSortedAndAsksNothing) {
  Store(Invitation(1), "s1", "console.state.connected", 5);     // A
  Store(Invitation(2), "s2", "console.state.disconnected", 9);  // B
  Store(Invitation(3), "s3", "console.state.connected", 7);     // C
  Store(Invitation(4), "s4", "console.state.unknown", 3);       // D
  std::vector<config::Console> consoles;
  // The first field picks connections by secret, with an empty list meaning all of them; true
  // answers from the stored data alone.
  ASSERT_FALSE(wayspan_->Connections({{}, true}, &consoles));
  // Connected consoles come first and the rest after them, each group newest first: C (7) and A
  // (5), then B (9) and D (3). B has the highest time but is not connected.
  EXPECT_EQ(Names(consoles),
            (std::vector<std::string>{"stored 03", "stored 01", "stored 02", "stored 04"}));
  // The answer follows the sorting, not the order asked, and replaces what the vector held. A
  // secret that is not stored is left out without an error.
  ASSERT_FALSE(wayspan_->Connections({{Invitation(4), Invitation(1), "nothing"}, true}, &consoles));
  EXPECT_EQ(Names(consoles), (std::vector<std::string>{"stored 01", "stored 04"}));
  EXPECT_EQ(Requests("GET", "/wayspan/metadata"), 0u);

  {
    std::unique_lock l(*config_->ConnectionsMu);
    config_->SetEncryptionFields("input", "hash");
  }
  // Even the local list, which asks the cloud nothing, is refused until the password is given.
  EXPECT_EQ(wayspan_->Connections({{}, true}, &consoles).Message(), "secretMissingPassword");
}

TEST_F(ConnectionsTest, RefreshFromTheCloud) {
  // Fresh metadata for a reachable console; a failed query keeps the stored data and marks a
  // connected console disconnected, an unknown one stays unknown; account consoles are not
  // asked.
  std::string fresh = NewConsole(Invitation(1), "Fresh Name");
  Store(Invitation(1), fresh, "console.state.disconnected", 1);
  Store(Invitation(2), "not-known-to-the-cloud", "console.state.connected", 2);
  Store(Invitation(3), "neither", "console.state.unknown", 3);
  // Kept under a device id instead of an invitation, with a source that the refresh passes over.
  Store("device-of-the-account", "s", "console.state.connected", 4, "console.source.sso");
  std::vector<config::Console> consoles;
  ASSERT_FALSE(wayspan_->Connections({{}, false}, &consoles));
  auto& stored = config_->Connections;
  EXPECT_EQ(stored[Invitation(1)].Console.Name, "Fresh Name");
  EXPECT_EQ(stored[Invitation(1)].Console.Model, "LCY");
  EXPECT_EQ(stored[Invitation(1)].Console.Ip, "198.19.0.41");
  EXPECT_EQ(stored[Invitation(1)].Console.State, "console.state.connected");
  EXPECT_EQ(stored[Invitation(2)].Console.State, "console.state.disconnected");
  EXPECT_EQ(stored[Invitation(2)].Console.Name, "stored 02");
  EXPECT_EQ(stored[Invitation(2)].Console.Model, "OLD");
  EXPECT_EQ(stored[Invitation(3)].Console.State, "console.state.unknown");
  // Four connections are stored and three asked: the account's console is the one left out.
  EXPECT_EQ(Requests("GET", "/wayspan/metadata"), 3u);
  // The refresh keeps CreatedAt, so "Fresh Name" (1) follows "stored nt" (4) among the connected.
  // In the rest, unknown (3) precedes disconnected (2), because only the time counts there.
  EXPECT_EQ(Names(consoles),
            (std::vector<std::string>{"stored nt", "Fresh Name", "stored 03", "stored 02"}));
}

// 31 invitation consoles are asked in groups of 30 and 1; once the limit has passed during the
// first group, the second is not started.
TEST_F(ConnectionsTest, RefreshGroupsEndWithTheLimit) {
  // The entries run from 0 to 30, so "s30" belongs to the 31st, the only one in the second group.
  for (int i = 0; i < 31; ++i)
    Store(Invitation(i), "s" + std::to_string(i), "console.state.connected", i);
  // With 3000 ms for each answer and a limit of 500 ms, no query of the first group can finish in
  // time.
  ASSERT_TRUE(cloud->Behave(
      R"({"method":"GET","path":"^/wayspan/metadata$","action":"delay","delayMs":3000,"count":0})"));
  setenv("SERVICE_WAYSPAN_CONNECTIONS_TIMEOUT", "500", 1);
  std::vector<config::Console> consoles;
  ASSERT_FALSE(wayspan_->Connections({{}, false}, &consoles));
  // The refresh takes the connections in the map's order: the last is the 31st.
  std::string last = "token=" + *peerlink::utils::SecretToToken("s30");
  size_t asked = 0;
  for (const auto& r : cloud->Requests()) {
    if (r.path != "/wayspan/metadata") continue;
    ++asked;
    EXPECT_EQ(r.target.find(last), std::string::npos) << "the second group was started";
  }
  // An upper bound and not an exact count, as a query cut short may not have reached the cloud.
  EXPECT_LE(asked, 30u);
  EXPECT_EQ(consoles.size(), 31u);
  size_t disconnected = 0;
  for (const auto& c : consoles) disconnected += c.State == "console.state.disconnected";
  // The 31st was never asked, so it keeps its connected state and is still part of the answer.
  EXPECT_EQ(disconnected, 30u) << "each cut-short query marks its console disconnected";
  EXPECT_EQ(log_->All().find("Failed to fetch metadata"), std::string::npos)
      << "the limit is not a failure worth a warning";

  // A limit of 0 answers the stored consoles without a refresh.
  cloud->Reset();
  setenv("SERVICE_WAYSPAN_CONNECTIONS_TIMEOUT", "0", 1);
  ASSERT_FALSE(wayspan_->Connections({{}, false}, &consoles));
  EXPECT_EQ(consoles.size(), 31u);
  EXPECT_EQ(Requests("GET", "/wayspan/metadata"), 0u);
}

TEST_F(ConnectionsTest, RecordsAndStatus) {
  config::ConnectionStatus status;
  ASSERT_FALSE(wayspan_->Status(&status));
  // Compared as JSON, which covers the encoded fields at once against an untouched record.
  EXPECT_EQ(json::Encode(status), json::Encode(config::ConnectionStatus{}))
      << "no active connection leaves the record as it was";

  Store(Invitation(1), "s1", "console.state.connected", 1);
  Store(Invitation(2), "s2", "console.state.connected", 2);
  EXPECT_FALSE(wayspan_->activateConnection("unknown"));
  EXPECT_FALSE(wayspan_->getActiveConnection());
  ASSERT_TRUE(wayspan_->activateConnection(Invitation(1)));
  ASSERT_TRUE(wayspan_->activateConnection(Invitation(2)));
  // Activating one connection clears the flag of the one before, so there is a single active
  // connection at a time.
  EXPECT_FALSE(config_->Connections[Invitation(1)].Active);
  auto active = wayspan_->getActiveConnection();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->first, Invitation(2));
  EXPECT_FALSE(wayspan_->activateConnection("unknown"));
  EXPECT_TRUE(config_->Connections[Invitation(2)].Active) << "an unknown secret changes no flag";

  {
    std::unique_lock l(*config_->ConnectionsMu);
    auto& c = config_->Connections[Invitation(2)];
    // 42 lies far in the past, so a stamp taken from the clock is sure to be greater.
    c.StateChangedAt = 42;
    // The reference points into the shared map, so the lock is held for as long as it is used.
    wayspan_->setConnectionState("connection.state.void", c);
    EXPECT_EQ(c.StateChangedAt, 42) << "the same state keeps its time";
    wayspan_->setConnectionState("connection.state.established", c);
    EXPECT_GT(c.StateChangedAt, 42);
    c.Statistics = {Invitation(2), 100, 200};
  }
  // Status finds the active connection by itself and fills the record from it, statistics
  // included.
  ASSERT_FALSE(wayspan_->Status(&status));
  EXPECT_EQ(status.InvitationSecret, Invitation(2));
  EXPECT_EQ(status.State, "connection.state.established");
  EXPECT_EQ(status.Statistics.Rx, 100);
  EXPECT_EQ(status.StateChangedAt, config_->Connections[Invitation(2)].StateChangedAt);
  setenv("SERVICE_WAYSPAN_STATUS_TIMEOUT", "0", 1);
  Error e = wayspan_->Status(&status);
  EXPECT_TRUE(!e || e.Is(ErrOperationTimeout())) << "at 0 either may come first";
}

}  // namespace
}  // namespace tv::wayspan
