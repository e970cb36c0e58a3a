/*
 * Serves the VPN switch over HTTP: handlers decode a JSON body, call the manager, and turn its
 * errors into short ids answered with status 400. Switching on stops what ran before, installs a
 * fresh session as the active one and hands its channel to the manager; after the manager
 * succeeds, a relay task reads that channel and passes the records to the sender. Handlers, relays
 * and failed starts share one stop routine, which stops the manager before it closes the channel.
 * Background work runs in one wait group, which the destructor waits for.
 */
#include "daemon/api/wayspan_routes.h"

#include <atomic>
#include <thread>

#include "daemon/api/refusal_log.h"
#include "daemon/api/websocket.h"
#include "daemon/logger/log.h"
#include "daemon/util/util.h"

namespace tv::api {
namespace {

constexpr std::string_view kBodyParseFailed = "WAYSPAN_BODY_PARSE_FAILED";
constexpr std::string_view kUnknownError = "WAYSPAN_UNKNOWN_ERROR";
constexpr std::string_view kConnectionTimeout = "WAYSPAN_CONNECTION_TIMEOUT";
constexpr std::string_view kConnectionNotFound = "WAYSPAN_CONNECTION_NOT_FOUND";
constexpr std::string_view kContextCancelled = "WAYSPAN_CONTEXT_CANCELLED";
// Passed through by add and connections, but not in OnErrorId's list; its upper-case TIMEOUT does
// not match "timeout" there either, so /on answers it with the unknown id.
constexpr std::string_view kOperationTimeout = "WAYSPAN_OPERATION_TIMEOUT";
constexpr std::string_view kSecretMissingPassword = "WAYSPAN_SECRET_MISSING_PASSWORD";
constexpr std::string_view kInvalidLink = "WAYSPAN_INVALID_LINK";
constexpr std::string_view kInvalidSecret = "WAYSPAN_INVALID_SECRET";
// The text of the secrets holder's refusal while the stored secrets wait for the password.
constexpr std::string_view kSecretMissingPasswordText = "secretMissingPassword";

// Every failure of this group: 400 with an ApiError and no content type of its own.
Response Failure(std::string_view text) {
  return Response{400, json::Encode(ApiError{std::string(text)}), {}};
}

bool OneOf(const std::string& text, std::initializer_list<std::string_view> ids) {
  for (std::string_view id : ids)
    if (text == id) return true;
  return false;
}

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Reads the route's request record; the decoder's message may quote the body, so the log line
// says only that it failed.
template <class T>
bool ReadBody(const Request& r, T& out, bool log = true) {
  // Decode returns an error, so an empty result is the success case.
  if (!json::Decode(r.body(), out)) return true;
  if (log)
    LogRefusal(logger::Level::kErr, "Failed to parse body: %v",
               "the body is not a JSON record of this route");
  return false;
}

// Forwards to the service's object and shares its ownership, so the routes keep it alive;
// CheckEncryption goes to its secrets holder and SaveConfig adds a lock.
class serviceVpnManager : public VpnManager {
 public:
  explicit serviceVpnManager(std::shared_ptr<wayspan::Wayspan> w) : w_(std::move(w)) {}
  Error CheckEncryption() override { return w_->Secrets->CheckEncryption(); }
  Error Add(const wayspan::WayspanAddRequest& request, config::Connection* out) override {
    return w_->Add(request, out);
  }
  Error Delete(const wayspan::WayspanDeleteRequest& request) override {
    return w_->Delete(request);
  }
  Error Connections(const wayspan::WayspanConnectionsRequest& request,
                    std::vector<config::Console>* out) override {
    return w_->Connections(request, out);
  }
  Error On(const wayspan::WayspanOnRequest& request, config::ConnectionStatus* status,
           wayspan::StatsQueue statistics) override {
    return w_->On(request, status, std::move(statistics));
  }
  void StopWayspan() override { w_->StopWayspan(); }
  void FillConnectionStatus(config::ConnectionStatus* status) override {
    w_->FillConnectionStatus(status);
  }
  Error SaveConfig() override {
    // Shared, so other readers of the connections carry on while an exclusive holder is kept out.
    // The lock is released only after SaveConfig has returned.
    std::shared_lock lock(*w_->ConnectionsMu);
    return w_->EnvConf->SaveConfig();
  }
  Error Status(config::ConnectionStatus* status) override { return w_->Status(status); }

 private:
  std::shared_ptr<wayspan::Wayspan> w_;
};

}  // namespace

std::shared_ptr<VpnManager> ServiceVpnManager(std::shared_ptr<wayspan::Wayspan> manager) {
  return std::make_shared<serviceVpnManager>(std::move(manager));
}

StatisticsSender WebSocketStatisticsSender(std::shared_ptr<WebSocketHub> hub) {
  // The lambda owns a share of the hub, so the hub lives as long as any copy of the sender.
  return [hub = std::move(hub)](const util::ConnectionStatistics& s) {
    hub->SendConnectionStatistics(s.InvitationSecret, s.Rx, s.Tx);
  };
}

// Known ids pass unchanged; other texts are searched for fragments, and the first match decides:
// "context timeout" gives the timeout id, not the cancelled one. Matching is case-sensitive, so
// "Context Timeout" falls through to the unknown id, the one outcome that is logged.
std::string OnErrorId(const Error& err) {
  const std::string text = err.Message();
  if (OneOf(text, {"WAYSPAN_WG_START_FAILED", kContextCancelled, "WAYSPAN_ICE_CONFIG_FAILED",
                   "WAYSPAN_WG_INTERFACE_BUSY", kConnectionTimeout, kConnectionNotFound,
                   "WAYSPAN_PEER_CONNECTION_FAILED", kSecretMissingPassword}))
    return text;
  if (Contains(text, "timeout")) return std::string(kConnectionTimeout);
  if (Contains(text, "couldn't activate connection")) return std::string(kConnectionNotFound);
  if (Contains(text, "context")) return std::string(kContextCancelled);
  logger::Errorf("Wayspan activation failed: %v", err);
  return std::string(kUnknownError);
}

WayspanSessions::WayspanSessions(std::shared_ptr<VpnManager> manager, StatisticsSender send,
                                 std::function<bool()> appRunning)
    : manager_(std::move(manager)), send_(std::move(send)), appRunning_(std::move(appRunning)) {
  if (!appRunning_) appRunning_ = [] { return util::AppRunningCheck(); };
}

// The pointer is taken out under the lock and closed outside it. Closing ends a relay waiting in
// Recv, without which the wait below would not finish; the wait is needed because the tasks use
// this object through a raw pointer. The VPN itself is not stopped here, so an owner who wants it
// down stops it first.
WayspanSessions::~WayspanSessions() {
  std::shared_ptr<wayspanStatsSession> active;
  {
    std::lock_guard l(wayspanSessionMu_);
    active = std::move(activeWayspanSession_);
  }
  if (active) active->Close();
  tasks_.Wait();
}

bool WayspanSessions::WaitIdle(Duration limit) {
  return tasks_.WaitFor(limit);
}

// ---- the session and its relay

void WayspanSessions::stopWayspanAndCloseSession() {
  // Null means unconditional: the manager is stopped even when no session is active.
  stopSession(nullptr);
}

void WayspanSessions::stopSession(const wayspanStatsSession* only) {
  std::shared_ptr<wayspanStatsSession> taken;
  {
    std::lock_guard stopping(wayspanStopMu_);
    if (only) {
      // Holding the stop lock, nobody can replace the active session until this stop is done.
      std::lock_guard l(wayspanSessionMu_);
      // Also taken when the place is empty: another stop has then already done the work.
      if (activeWayspanSession_.get() != only) return;
    }
    manager_->StopWayspan();
    {
      std::lock_guard l(wayspanSessionMu_);
      // Taken after the manager's stop rather than before it, so a session installed while
      // StopWayspan ran is collected and closed too.
      taken = std::move(activeWayspanSession_);
      activeWayspanSession_ = nullptr;
    }
    // The wait for the relay comes after the stop lock is released: a relay that has just decided
    // to stop needs that lock, and waiting for it while holding the lock would deadlock.
    if (taken) taken->Close();
  }
  // The relay ends before anything that follows the stop (a new session above all): a relay
  // still at its last record would otherwise stop what comes next. The relay itself, stopping
  // its own session, does not wait for itself.
  if (taken && taken->relayThread.load() != std::this_thread::get_id()) taken->relay.Wait();
}

void WayspanSessions::startWayspanStatsMonitor(std::shared_ptr<wayspanStatsSession> session) {
  // Counted before the task starts, so a stop arriving before the thread runs still waits for this
  // relay. A stop during On may have closed the channel already; the relay then just ends.
  session->relay.Add(1);
  tasks_.Go([this, session] {
    // Lets stopSession recognise a call from the relay itself. Until this is stored the id matches
    // no running thread, so other callers wait.
    session->relayThread.store(std::this_thread::get_id());
    while (auto s = session->ch.Recv()) {
      // Sent before the checks below, so the client also receives the record that ends the
      // session.
      send_(*s);
      // Checked once per record: a closed application is noticed when the next record arrives, not
      // at once.
      if (!appRunning_()) {
        logger::Warning("App is not running, stopping wayspan");
        stopWayspanAndCloseSession();
        break;
      }
      // Both counters must be -1; a record such as {-1, 5} is forwarded and the relay goes on.
      if (s->Rx == -1 && s->Tx == -1) {
        logger::Warning("Wayspan connection failed (Rx/Tx -1), stopping wayspan");
        stopWayspanAndCloseSession();
        break;
      }
    }
    // Reached from both breaks and from a closed channel; without it a stop waiting for this relay
    // would hang.
    session->relay.Done();
  });
}

// ---- handlers

Response WayspanSessions::on(const Request& r) {
  // Comes before the body is read, so locked secrets win over a malformed body. The manager's text
  // goes out as it is, whereas add and connections turn "secretMissingPassword" into an id of this
  // group.
  if (Error e = manager_->CheckEncryption()) return Failure(e.Message());
  wayspan::WayspanOnRequest request;
  // Parsed before anything is stopped, so a bad request leaves a running VPN alone.
  if (!ReadBody(r, request)) return Failure(kBodyParseFailed);
  auto session = std::make_shared<wayspanStatsSession>();
  // The new session takes the place only once the place is empty: another /on can install its
  // session between this stop and this install, and that session would then be displaced
  // without its channel closed, its relay waiting for ever. Stopping again closes it.
  for (bool installed = false; !installed;) {
    stopWayspanAndCloseSession();
    // Released at the end of each round, before the next stop takes the stop lock.
    std::lock_guard l(wayspanSessionMu_);
    if (!activeWayspanSession_) {
      activeWayspanSession_ = session;
      installed = true;
    }
  }
  config::ConnectionStatus status;
  // Neither lock is held during this call, and the session is already active, so an /off or a
  // second /on can stop it while it is still connecting.
  if (Error e = manager_->On(request, &status, session->ch)) {
    // Only this call's own session: a later /on has stopped it already and put its own in
    // place, which a stop landing now would end.
    tasks_.Go([this, session] { stopSession(session.get()); });
    // The answer does not wait for the stop queued above; WaitIdle and the destructor do.
    std::string id = OnErrorId(e);
    // A failed start has no relay, so the failure record goes straight to the sender. For example
    // "read udp: i/o timeout" becomes the timeout id and a {-1, -1} frame.
    if (id == kConnectionTimeout)
      send_(util::ConnectionStatistics{request.InvitationSecret, -1, -1});
    return Failure(id);
  }
  startWayspanStatsMonitor(session);
  return JsonResponse(200, status);
}

Response WayspanSessions::off(const Request& r) {
  wayspan::WayspanOnRequest request;
  // The decoded fields are not used afterwards; the body only has to parse, so "{}" is enough.
  if (!ReadBody(r, request)) return Failure(kBodyParseFailed);
  logger::Info("Stopping wayspan bc of off request");
  stopWayspanAndCloseSession();
  config::ConnectionStatus status;
  // Filled after the stop, so the answer shows the state the stop left behind.
  manager_->FillConnectionStatus(&status);
  // The VPN is already down by now, so a failed save is logged and the answer stays 200.
  if (Error e = manager_->SaveConfig())
    logger::Errorf("Failed to save configuration in status handler: %s", e);
  return JsonResponse(200, status);
}

Response WayspanSessions::connectionStatus(const Request&) {
  config::ConnectionStatus status;
  // The manager's reason is dropped: even an operation timeout is answered with the unknown id.
  if (manager_->Status(&status)) return Failure(kUnknownError);
  return JsonResponse(200, status);
}

Response WayspanSessions::connections(const Request& r) {
  wayspan::WayspanConnectionsRequest request;
  if (!ReadBody(r, request, false)) return Failure(kBodyParseFailed);
  std::vector<config::Console> consoles;
  if (Error e = manager_->Connections(request, &consoles)) {
    std::string text = e.Message();
    if (text == kSecretMissingPasswordText) return Failure(kSecretMissingPassword);
    if (OneOf(text, {kContextCancelled, kOperationTimeout, kSecretMissingPassword}))
      return Failure(text);
    // Only errors without an id of their own are logged; the ones above are answered silently.
    logger::Errorf("Error retrieving connections: %v", e);
    return Failure(kUnknownError);
  }
  // No consoles: null, as the pages expect.
  if (consoles.empty()) {
    Response none{200, "null", {}};
    none.Set("Content-Type", "application/json");
    return none;
  }
  return JsonResponse(200, consoles);
}

Response WayspanSessions::remove(const Request& r) {
  wayspan::WayspanDeleteRequest request;
  // This route answers a plain text instead of the id its neighbours use, and the tests compare it
  // exactly.
  if (!ReadBody(r, request)) return Failure("Cant parse body");
  if (Error e = manager_->Delete(request)) {
    logger::Errorf("Failed to remove wayspan connections: %v", e);
    // Stands for every failure of Delete, even a failed save of the configuration; the real cause
    // is only in the log.
    return Failure(kConnectionNotFound);
  }
  Response ok{200, R"({"ok":true})", {}};
  ok.Set("Content-Type", "application/json");
  return ok;
}

Response WayspanSessions::add(const Request& r) {
  wayspan::WayspanAddRequest request;
  if (!ReadBody(r, request)) return Failure(kBodyParseFailed);
  config::Connection connection;
  if (Error e = manager_->Add(request, &connection)) {
    // Logged before the id is chosen, so errors with a known id appear in the log too, unlike in
    // connections.
    logger::Errorf("Failed to add wayspan connection: %v", e);
    std::string text = e.Message();
    if (OneOf(text, {kInvalidLink, kInvalidSecret, kContextCancelled, kOperationTimeout,
                     kSecretMissingPassword}))
      return Failure(text);
    if (text == kSecretMissingPasswordText) return Failure(kSecretMissingPassword);
    // The fallback is the link id, not the unknown one: "unexpected HTTP code 500 Internal Server
    // Error" is answered this way.
    return Failure(kInvalidLink);
  }
  return JsonResponse(200, connection);
}

Error wayspanRouter(Router& router, std::shared_ptr<WayspanSessions> sessions) {
  if (!sessions) return NewError("wayspan routes: no session manager");
  // Each handler made here holds a share of the sessions object, so it stays alive as long as the
  // router keeps the handlers.
  auto bind = [sessions](Response (WayspanSessions::*handler)(const Request&)) {
    return [sessions, handler](const Request& r) { return ((*sessions).*handler)(r); };
  };
  // The list is evaluated in full before Join runs, so a failed registration does not keep the
  // later routes from being tried.
  return Join({
      router.Handle("POST", "/wayspan/consoles/add", bind(&WayspanSessions::add)),
      router.Handle("POST", "/wayspan/consoles/remove", bind(&WayspanSessions::remove)),
      router.Handle("POST", "/wayspan/connections", bind(&WayspanSessions::connections)),
      router.Handle("POST", "/wayspan/on", bind(&WayspanSessions::on)),
      router.Handle("POST", "/wayspan/off", bind(&WayspanSessions::off)),
      router.Handle("", "/wayspan/connection/status", bind(&WayspanSessions::connectionStatus)),
  });
}

}  // namespace tv::api
