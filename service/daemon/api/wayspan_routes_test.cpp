// The /wayspan routes over a scripted VPN manager: bodies and error ids, the statistics relay,
// and the order that the two locks keep between stops and sessions.
#include "daemon/api/wayspan_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "daemon/logger/capture.h"

namespace tv::api {
namespace {

using namespace std::chrono_literals;
using util::ConnectionStatistics;

// Sent in the /on bodies and reported by the fake's status calls, so tests can compare whole
// answers.
const std::string kSecret = "6a1f9e2c-3b4d-4e5f-8a7b-9c0d1e2f3a4b";

// Answers as scripted and records what the routes asked, in order.
struct FakeManager : VpnManager {
  // Guards `calls` and `queues`, which handler threads and background stops reach. Tests read
  // `queues` without it once the calls that fill it have returned.
  std::mutex mu;
  std::vector<std::string> calls;
  // A default Error means success; a test assigns one to make the call of that name fail, and it
  // stays in force until assigned again.
  Error encryption, add, remove, connections, on, save, status_error;
  std::vector<config::Console> consoles;
  // What On does with the session's queue before it answers (the session is then still
  // starting); empty: nothing.
  std::function<void(const wayspan::StatsQueue&)> during_on;
  // In place of `during_on` and `on`: the answer of the call numbered (from 0) as given.
  std::function<Error(int call)> on_call;
  // Advances only while `on_call` is set; otherwise it stays at 0 however often On runs.
  std::atomic<int> on_calls{0};
  // Each entry is a handle on the channel its session holds, so a test can send records through it
  // and see it closed.
  std::vector<wayspan::StatsQueue> queues;
  // `stopping` counts the stops now inside StopWayspan, `overlapped` those that entered while
  // another was inside, and `stops` those that have finished.
  std::atomic<int> stopping{0}, overlapped{0}, stops{0};

  void Note(std::string what) {
    std::lock_guard l(mu);
    calls.push_back(std::move(what));
  }
  std::vector<std::string> Calls() {
    std::lock_guard l(mu);
    return calls;
  }
  // Leaves no note, as does Status, so an empty call list still proves that a refused /on went no
  // further than this check.
  Error CheckEncryption() override { return encryption; }
  Error Add(const wayspan::WayspanAddRequest& r, config::Connection* out) override {
    Note("Add " + r.InvitationSecret);
    out->Console.InvitationSecret = r.InvitationSecret;
    return add;
  }
  Error Delete(const wayspan::WayspanDeleteRequest& r) override {
    Note("Delete " + std::to_string(r.InvitationSecrets.size()));
    return remove;
  }
  Error Connections(const wayspan::WayspanConnectionsRequest& r,
                    std::vector<config::Console>* out) override {
    Note(std::string("Connections local=") + (r.Local ? "true" : "false"));
    *out = consoles;
    return connections;
  }
  Error On(const wayspan::WayspanOnRequest& r, config::ConnectionStatus* status,
           wayspan::StatsQueue q) override {
    // Notes whether the channel was already closed on entry, which lets a test check that On was
    // given a live session.
    Note("On " + r.InvitationSecret + (q.Closed() ? " closed" : " open"));
    {
      // Released before the callbacks run: they may wait for a StopWayspan on another thread, and
      // its Note needs the same mutex.
      std::lock_guard l(mu);
      queues.push_back(q);
    }
    Error answer = on;
    if (on_call)
      answer = on_call(on_calls++);
    else if (during_on)
      during_on(q);
    // Filled even when the answer is an error; the handler drops the status in that case.
    status->InvitationSecret = r.InvitationSecret;
    status->State = std::string(config::kConnectionStateEstablished);
    return answer;
  }
  void StopWayspan() override {
    // fetch_add gives the value before the addition: a lone stop sees 0, while one that enters
    // during another sees 1 and is counted as overlapping.
    if (stopping.fetch_add(1) > 0) ++overlapped;
    // Stretches the stop so that two stops not kept apart would really meet.
    std::this_thread::sleep_for(5ms);
    Note("StopWayspan");
    // Raised after the note, so a test that has seen the new count also finds "StopWayspan" in the
    // calls.
    ++stops;
    stopping.fetch_sub(1);
  }
  void FillConnectionStatus(config::ConnectionStatus* status) override {
    Note("FillConnectionStatus");
    status->InvitationSecret = kSecret;
    status->State = std::string(config::kConnectionStateVoid);
  }
  Error SaveConfig() override {
    Note("SaveConfig");
    return save;
  }
  Error Status(config::ConnectionStatus* status) override {
    status->InvitationSecret = kSecret;
    return status_error;
  }
};

class WayspanRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<logger::CaptureLogger>();
    logger::SetActive(log_);
    manager_ = std::make_shared<FakeManager>();
    // The sender runs on relay and handler threads, hence the lock around the frames. The
    // application check reads an atomic, so a test can close the "application" while a relay is
    // running.
    sessions_ = std::make_shared<WayspanSessions>(
        manager_,
        [this](const ConnectionStatistics& s) {
          std::lock_guard l(mu_);
          frames_.push_back(s);
        },
        [this] { return app_.load(); });
  }
  void TearDown() override {
    // Stopping closes the last channel, which lets its relay end; the wait then makes sure that no
    // task is left using the fixture through the lambdas above.
    sessions_->stopWayspanAndCloseSession();
    EXPECT_TRUE(sessions_->WaitIdle(10s));
    sessions_.reset();
    // Restored last, because relays and handlers write to the active logger until they are done.
    logger::SetActive(std::make_shared<logger::StdOutLogger>(7));
  }

  // Calls the route's handler the way the router does.
  Response Call(const std::string& path, const std::string& body, const char* method = "POST") {
    RawRequest raw{http::string_to_verb(method), path, 11};
    raw.body() = body;
    Request req(raw, path, "", {});
    using Handler = Response (WayspanSessions::*)(const Request&);
    // Goes straight to the member functions, so the registration in wayspanRouter is not exercised
    // here. A path missing from the table makes at() throw.
    static const std::map<std::string, Handler> handlers = {
        {"/wayspan/consoles/add", &WayspanSessions::add},
        {"/wayspan/consoles/remove", &WayspanSessions::remove},
        {"/wayspan/connections", &WayspanSessions::connections},
        {"/wayspan/on", &WayspanSessions::on},
        {"/wayspan/off", &WayspanSessions::off},
        {"/wayspan/connection/status", &WayspanSessions::connectionStatus},
    };
    return ((*sessions_).*handlers.at(path))(req);
  }
  std::vector<ConnectionStatistics> Frames() {
    std::lock_guard l(mu_);
    return frames_;
  }
  // Polls up to 1000 times with 5 ms between, so at least 5 seconds pass before it gives up; the
  // condition is checked once more after the last sleep.
  bool WaitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 1000; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return cond();
  }
  // The JSON body for /wayspan/on, not a call of the route.
  std::string On() { return R"({"InvitationSecret":")" + kSecret + R"("})"; }

  std::shared_ptr<logger::CaptureLogger> log_;
  std::shared_ptr<FakeManager> manager_;
  std::shared_ptr<WayspanSessions> sessions_;
  std::atomic<bool> app_{true};
  std::mutex mu_;
  std::vector<ConnectionStatistics> frames_;
};

// Gives an empty string when the header is absent, which is what the failure checks look for.
std::string ContentType(const Response& r) {
  for (const auto& [k, v] : r.headers)
    if (k == "Content-Type") return v;
  return "";
}

TEST_F(WayspanRoutesTest, MalformedBodiesAnswerTheRoutesIds) {
  // Wrong for every route: empty, cut short, an array instead of a record, text after a complete
  // value, bytes that are not UTF-8, and one brace too many.
  const std::vector<std::string> any = {"", "{", "[]", "null x", "\xff\xfe", "{\"a\":1}}"};
  struct Route {
    std::string path, id;
    // Valid JSON whose field has the wrong type for that route. The lower-case key sent to /off
    // must fail on its type as well, which it can only do if key case is ignored.
    std::vector<std::string> wrongTypes;
  } routes[] = {
      {"/wayspan/on", "WAYSPAN_BODY_PARSE_FAILED", {R"({"InvitationSecret":5})"}},
      {"/wayspan/off", "WAYSPAN_BODY_PARSE_FAILED", {R"({"invitationsecret":["x"]})"}},
      {"/wayspan/consoles/add", "WAYSPAN_BODY_PARSE_FAILED", {R"({"InvitationSecret":{}})"}},
      {"/wayspan/connections",
       "WAYSPAN_BODY_PARSE_FAILED",
       {R"({"InvitationSecrets":"x"})", R"({"Local":"yes"})"}},
      {"/wayspan/consoles/remove", "Cant parse body", {R"({"InvitationSecrets":[1]})"}},
  };
  for (const auto& route : routes) {
    std::vector<std::string> bodies = any;
    bodies.insert(bodies.end(), route.wrongTypes.begin(), route.wrongTypes.end());
    for (const auto& body : bodies) {
      Response r = Call(route.path, body);
      EXPECT_EQ(r.status, 400u) << route.path << " " << body;
      EXPECT_EQ(r.body, R"({"error":")" + route.id + R"("})") << route.path << " " << body;
      EXPECT_EQ(ContentType(r), "") << "a failure has no content type of its own";
    }
  }
  // Nothing reached the manager: no stop, no session, no change.
  EXPECT_EQ(manager_->Calls(), std::vector<std::string>{});
}

// A valid body and a broken one get the same answer, which shows that the encryption check comes
// before parsing.
TEST_F(WayspanRoutesTest, OnWithLockedSecretsStartsNothingWhateverTheBody) {
  manager_->encryption = NewError("secretMissingPassword");
  for (const std::string& body : {On(), std::string("{")}) {
    Response r = Call("/wayspan/on", body);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, R"({"error":"secretMissingPassword"})");
  }
  // No "StopWayspan" either: a refusal at this point leaves a running session as it was.
  EXPECT_EQ(manager_->Calls(), std::vector<std::string>{});
}

TEST_F(WayspanRoutesTest, OnErrorIds) {
  // The first eight pairs are ids that must come back unchanged; the others go through the
  // fragment search or end as unknown.
  const std::pair<std::string, std::string> cases[] = {
      {"WAYSPAN_WG_START_FAILED", "WAYSPAN_WG_START_FAILED"},
      {"WAYSPAN_CONTEXT_CANCELLED", "WAYSPAN_CONTEXT_CANCELLED"},
      {"WAYSPAN_ICE_CONFIG_FAILED", "WAYSPAN_ICE_CONFIG_FAILED"},
      {"WAYSPAN_WG_INTERFACE_BUSY", "WAYSPAN_WG_INTERFACE_BUSY"},
      {"WAYSPAN_CONNECTION_TIMEOUT", "WAYSPAN_CONNECTION_TIMEOUT"},
      {"WAYSPAN_CONNECTION_NOT_FOUND", "WAYSPAN_CONNECTION_NOT_FOUND"},
      {"WAYSPAN_PEER_CONNECTION_FAILED", "WAYSPAN_PEER_CONNECTION_FAILED"},
      {"WAYSPAN_SECRET_MISSING_PASSWORD", "WAYSPAN_SECRET_MISSING_PASSWORD"},
      // No lower-case "timeout" in these: unknown.
      {"WAYSPAN_UDP_ECHO_FAILED", "WAYSPAN_UNKNOWN_ERROR"},
      {"WAYSPAN_OPERATION_TIMEOUT", "WAYSPAN_UNKNOWN_ERROR"},
      {"Post \"https://cloud/wayspan\": dial tcp: i/o timeout", "WAYSPAN_CONNECTION_TIMEOUT"},
      {"couldn't activate connection", "WAYSPAN_CONNECTION_NOT_FOUND"},
      {"context canceled", "WAYSPAN_CONTEXT_CANCELLED"},
      // Steps in order: "timeout" before "context".
      {"context timeout", "WAYSPAN_CONNECTION_TIMEOUT"},
      {"Context Timeout", "WAYSPAN_UNKNOWN_ERROR"},
      {"failed to save configuration: disk full", "WAYSPAN_UNKNOWN_ERROR"},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(OnErrorId(NewError(text)), id) << text;
}

TEST_F(WayspanRoutesTest, FailedOnAnswersItsIdAndStopsInTheBackground) {
  struct Case {
    std::string error, id;
    bool frame;
  } cases[] = {
      {"WAYSPAN_PEER_CONNECTION_FAILED", "WAYSPAN_PEER_CONNECTION_FAILED", false},
      {"read udp: i/o timeout", "WAYSPAN_CONNECTION_TIMEOUT", true},
  };
  for (const auto& c : cases) {
    manager_->on = NewError(c.error);
    // Read again for each case, because the count carries over: the first case goes from 0 to 2,
    // the second from 2 to 4.
    int stops = manager_->stops.load();
    Response r = Call("/wayspan/on", On());
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, R"({"error":")" + c.id + R"("})");
    // One stop before On, one after it in the background.
    EXPECT_TRUE(WaitFor([&] { return manager_->stops.load() == stops + 2; })) << c.error;
    // Needs its own wait: the fake raises its count inside StopWayspan, and the channel is closed
    // only after that has returned.
    EXPECT_TRUE(WaitFor([&] { return manager_->queues.back().Closed(); }));
    // No wait is needed here, since the handler sends the timeout frame before it returns its
    // answer.
    auto frames = Frames();
    if (c.frame) {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0], (ConnectionStatistics{kSecret, -1, -1}));
      frames_.clear();
    } else {
      EXPECT_TRUE(frames.empty());
    }
  }
}

TEST_F(WayspanRoutesTest, RelayForwardsStatisticsAndStopsOnFailureOrWhenTheAppIsGone) {
  Response r = Call("/wayspan/on", On());
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(ContentType(r), "application/json");
  // The counters are zero because the fake fills only the secret and the state; statistics travel
  // in the relay's frames.
  EXPECT_EQ(r.body, R"({"invitationSecret":")" + kSecret +
                        R"(","state":"connection.state.established","statistics":{)"
                        R"("invitationSecret":"","rx":0,"tx":0},"stateChangedAt":0})");
  wayspan::StatsQueue q = manager_->queues.back();
  // Taken after /on has made its own stop, so the count is 1 here and the relay's stop brings it
  // to 2.
  int stops = manager_->stops.load();
  ASSERT_TRUE(q.TrySend({kSecret, 100, 200}));
  ASSERT_TRUE(q.TrySend({kSecret, -1, 5}));
  // The second record arriving shows that the relay went on after the first.
  ASSERT_TRUE(WaitFor([&] { return Frames().size() == 2; }));
  EXPECT_EQ(manager_->stops.load(), stops) << "rx -1 alone is no failure";
  ASSERT_TRUE(q.TrySend({kSecret, -1, -1}));
  ASSERT_TRUE(WaitFor([&] { return q.Closed(); }));
  EXPECT_EQ(Frames().back(), (ConnectionStatistics{kSecret, -1, -1})) << "forwarded, then stopped";
  // Can be read without waiting: the channel is closed after the manager's stop, so a closed queue
  // means that the stop has been counted.
  EXPECT_EQ(manager_->stops.load(), stops + 1);
  EXPECT_TRUE(log_->All().find("Wayspan connection failed (Rx/Tx -1), stopping wayspan") !=
              std::string::npos);

  // The desktop application closed: the next sample goes out, then the VPN stops.
  ASSERT_EQ(Call("/wayspan/on", On()).status, 200u);
  // The second /on has a channel of its own; the earlier handle is closed and would refuse
  // records.
  q = manager_->queues.back();
  // Read afresh because the second /on stopped once more itself: 3 now, 4 after the relay's stop.
  stops = manager_->stops.load();
  // Has no effect by itself, as the relay looks at it only after forwarding a record; the sample
  // sent next triggers the stop.
  app_ = false;
  ASSERT_TRUE(q.TrySend({kSecret, 300, 400}));
  ASSERT_TRUE(WaitFor([&] { return q.Closed(); }));
  EXPECT_EQ(Frames().back(), (ConnectionStatistics{kSecret, 300, 400}));
  EXPECT_EQ(manager_->stops.load(), stops + 1);
  EXPECT_TRUE(log_->All().find("App is not running, stopping wayspan") != std::string::npos);
}

TEST_F(WayspanRoutesTest, SecondOnStopsTheFirstSessionAndItsRelayFirst) {
  ASSERT_EQ(Call("/wayspan/on", On()).status, 200u);
  wayspan::StatsQueue first = manager_->queues.back();
  ASSERT_TRUE(first.TrySend({kSecret, 1, 1}));
  // The frame proves that the first relay is up before the second /on has to end it.
  ASSERT_TRUE(WaitFor([&] { return Frames().size() == 1; }));
  // By the time the second On runs, the first channel is closed and its relay has ended: a
  // record sent now would find no relay and no frame follows.
  manager_->during_on = [&](const wayspan::StatsQueue&) {
    // Runs inside the second On, that is, after the stop and before the new session has a relay.
    EXPECT_TRUE(first.Closed());
    EXPECT_FALSE(first.TrySend({kSecret, 2, 2}));
  };
  ASSERT_EQ(Call("/wayspan/on", On()).status, 200u);
  auto calls = manager_->Calls();
  std::vector<std::string> want = {"StopWayspan", "On " + kSecret + " open", "StopWayspan",
                                   "On " + kSecret + " open"};
  // The first On has a stop before it as well, although no session was active then.
  EXPECT_EQ(calls, want);
  // Only {1, 1} was forwarded; the refused {2, 2} left no frame.
  EXPECT_EQ(Frames().size(), 1u);
}

TEST_F(WayspanRoutesTest, OnPressedTwiceWhileConnectingLeavesTheSecondSessionOn) {
  // The first On ends only when the second call's stop cancels it; the second On answers once
  // the first call has answered and its background work has run its course.
  std::atomic<bool> firstAnswered{false};
  manager_->on_call = [&](int call) -> Error {
    if (call == 0) {
      // The first call's own stop has already run, so this is 1, and the second call's stop raises
      // it to 2.
      int before = manager_->stops.load();
      EXPECT_TRUE(WaitFor([&] { return manager_->stops.load() > before; }));
      return NewError("WAYSPAN_CONTEXT_CANCELLED");
    }
    EXPECT_TRUE(WaitFor([&] { return firstAnswered.load(); }));
    // The second session has no relay until this On returns, so idle means that the first call's
    // background stop is over. That stop finds another session active and leaves it alone.
    EXPECT_TRUE(sessions_->WaitIdle(10s));
    return Error();
  };
  Response first;
  std::thread firstCall([&] {
    first = Call("/wayspan/on", On());
    // Set after Call has returned. By then the background stop is registered with the wait group,
    // so the WaitIdle in the second On cannot miss it.
    firstAnswered = true;
  });
  // Makes sure the call on the other thread is number 0 and is waiting inside On before the second
  // one starts.
  ASSERT_TRUE(WaitFor([&] { return manager_->on_calls.load() == 1; }));
  Response second = Call("/wayspan/on", On());
  firstCall.join();
  EXPECT_EQ(first.body, R"({"error":"WAYSPAN_CONTEXT_CANCELLED"})");
  EXPECT_EQ(second.status, 200u) << second.body;
  // A background stop without the check for its own session would make this 3 and close the second
  // channel.
  EXPECT_EQ(manager_->stops.load(), 2) << "one stop before each On, none after";
  ASSERT_EQ(manager_->queues.size(), 2u);
  EXPECT_TRUE(manager_->queues[0].Closed());
  EXPECT_FALSE(manager_->queues[1].Closed()) << "the failed first call ended the second session";
}

TEST_F(WayspanRoutesTest, OffDuringAStartingSessionClosesItsChannel) {
  // /off arrives while On still works: the session is already the active one.
  std::atomic<bool> offDone{false};
  manager_->during_on = [&](const wayspan::StatsQueue& q) {
    std::thread off([&] {
      Response r = Call("/wayspan/off", "{}");
      EXPECT_EQ(r.status, 200u);
      offDone = true;
    });
    // Works only because the /on handler holds neither lock while On runs; otherwise /off could
    // not finish its stop and this wait would run out.
    EXPECT_TRUE(WaitFor([&] { return q.Closed(); }));
    off.join();
  };
  // The start still answers 200, since the scripted On succeeds; its relay then begins on a closed
  // channel and ends.
  ASSERT_EQ(Call("/wayspan/on", On()).status, 200u);
  EXPECT_TRUE(offDone);
}

TEST_F(WayspanRoutesTest, OnAndOffFromTwoClientsNeverOverlapAndLeaveNoSession) {
  std::vector<std::thread> clients;
  for (int c = 0; c < 2; ++c)
    clients.emplace_back([&, c] {
      // The parity of i + c makes the clients start opposite: at i = 0 client 0 sends /on and
      // client 1 sends /off, and they swap each round. With 20 rounds each client sends ten of
      // both.
      for (int i = 0; i < 20; ++i)
        (void)Call((i + c) % 2 ? "/wayspan/off" : "/wayspan/on", (i + c) % 2 ? "{}" : On());
    });
  for (auto& t : clients) t.join();
  // Ends a session that the last /on may have left active, so that each channel should be closed
  // by now.
  sessions_->stopWayspanAndCloseSession();
  EXPECT_EQ(manager_->overlapped.load(), 0) << "two stops ran at once";
  // Covers displaced sessions too: one pushed out of the active place without being closed would
  // show up here as an open queue.
  for (const auto& q : manager_->queues) EXPECT_TRUE(q.Closed()) << "a session was left open";
}

TEST_F(WayspanRoutesTest, OffAnswersTheStatusEvenWhenTheSaveFails) {
  manager_->save = NewError("disk full");
  Response r = Call("/wayspan/off", R"({"InvitationSecret":"ignored"})");
  EXPECT_EQ(r.status, 200u);
  // The secret comes from the manager's status, not from the "ignored" one in the request.
  EXPECT_EQ(r.body, R"({"invitationSecret":")" + kSecret +
                        R"(","state":"connection.state.void","statistics":{)"
                        R"("invitationSecret":"","rx":0,"tx":0},"stateChangedAt":0})");
  // The order matters: the status is read after the stop, and the save comes last, so its failure
  // cannot change the answer.
  EXPECT_EQ(manager_->Calls(),
            (std::vector<std::string>{"StopWayspan", "FillConnectionStatus", "SaveConfig"}));
  EXPECT_NE(log_->All().find("Failed to save configuration in status handler: disk full"),
            std::string::npos);
}

TEST_F(WayspanRoutesTest, StatusAnswersEveryMethodAndTimesOutAsUnknown) {
  for (const char* method : {"GET", "POST"}) {
    Response r = Call("/wayspan/connection/status", "", method);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(ContentType(r), "application/json");
  }
  // The same id passes unchanged through add and connections, but the status route answers one id
  // for every error.
  manager_->status_error = NewError("WAYSPAN_OPERATION_TIMEOUT");
  Response r = Call("/wayspan/connection/status", "");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.body, R"({"error":"WAYSPAN_UNKNOWN_ERROR"})");

  // The route takes every method in the table.
  Router router;
  ASSERT_FALSE(wayspanRouter(router, sessions_));
  EXPECT_TRUE(router.Handle("", "/wayspan/connection/status", nullptr).Message().empty());
}

TEST_F(WayspanRoutesTest, AddConnectionsAndRemoveErrorIds) {
  const std::string body = R"({"InvitationSecret":")" + kSecret + R"("})";
  // The first five texts come back as they are and the sixth is translated; the last two have no
  // id and fall back to the link id.
  const std::pair<std::string, std::string> add[] = {
      {"WAYSPAN_INVALID_LINK", "WAYSPAN_INVALID_LINK"},
      {"WAYSPAN_INVALID_SECRET", "WAYSPAN_INVALID_SECRET"},
      {"WAYSPAN_CONTEXT_CANCELLED", "WAYSPAN_CONTEXT_CANCELLED"},
      {"WAYSPAN_OPERATION_TIMEOUT", "WAYSPAN_OPERATION_TIMEOUT"},
      {"WAYSPAN_SECRET_MISSING_PASSWORD", "WAYSPAN_SECRET_MISSING_PASSWORD"},
      {"secretMissingPassword", "WAYSPAN_SECRET_MISSING_PASSWORD"},
      {"unexpected HTTP code 500 Internal Server Error", "WAYSPAN_INVALID_LINK"},
      {"the console did not grant access", "WAYSPAN_INVALID_LINK"},
  };
  for (const auto& [text, id] : add) {
    manager_->add = NewError(text);
    Response r = Call("/wayspan/consoles/add", body);
    EXPECT_EQ(r.body, R"({"error":")" + id + R"("})") << text;
  }
  // The fake keeps its scripted error between calls, so it has to be cleared before the success
  // case.
  manager_->add = Error();
  Response added = Call("/wayspan/consoles/add", body);
  EXPECT_EQ(added.status, 200u);
  // The answer spells the key with a small first letter, while the request used a capital one.
  EXPECT_NE(added.body.find(R"("invitationSecret":")" + kSecret), std::string::npos);

  // The same translation as for add, except that an unlisted text becomes the unknown id.
  const std::pair<std::string, std::string> list[] = {
      {"secretMissingPassword", "WAYSPAN_SECRET_MISSING_PASSWORD"},
      {"WAYSPAN_CONTEXT_CANCELLED", "WAYSPAN_CONTEXT_CANCELLED"},
      {"WAYSPAN_OPERATION_TIMEOUT", "WAYSPAN_OPERATION_TIMEOUT"},
      {"WAYSPAN_SECRET_MISSING_PASSWORD", "WAYSPAN_SECRET_MISSING_PASSWORD"},
      {"anything else", "WAYSPAN_UNKNOWN_ERROR"},
  };
  for (const auto& [text, id] : list) {
    manager_->connections = NewError(text);
    EXPECT_EQ(Call("/wayspan/connections", "{}").body, R"({"error":")" + id + R"("})") << text;
  }
  manager_->connections = Error();
  Response none = Call("/wayspan/connections", R"({"Local":true})");
  EXPECT_EQ(none.status, 200u);
  // With no consoles the body is the bare word null, not an empty array.
  EXPECT_EQ(none.body, "null");
  EXPECT_EQ(ContentType(none), "application/json");
  // One console is enough to switch the answer from null to an array of records.
  manager_->consoles.resize(1);
  manager_->consoles[0].Name = "Lab";
  EXPECT_EQ(Call("/wayspan/connections", "{}").body.substr(0, 2), "[{");

  // The cause is a failed save, yet the client is told that the connection was not found, since
  // remove has a single id for its errors.
  manager_->remove = NewError("failed to save configuration: disk full");
  EXPECT_EQ(Call("/wayspan/consoles/remove", R"({"InvitationSecrets":["a"]})").body,
            R"({"error":"WAYSPAN_CONNECTION_NOT_FOUND"})");
  manager_->remove = Error();
  Response removed = Call("/wayspan/consoles/remove", R"({"InvitationSecrets":["a","b"]})");
  EXPECT_EQ(removed.status, 200u);
  EXPECT_EQ(removed.body, R"({"ok":true})");
}

}  // namespace
}  // namespace tv::api
