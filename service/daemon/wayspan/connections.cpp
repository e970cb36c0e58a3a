// The consoles and their stored connections: add from an invitation, delete, list with the
// cloud's refresh, the active connection's status, and the small operations on connection
// records that the session uses.
//
// Secrets in log lines: a connection's key is the console's invitation secret for a console
// added by invitation, so keys are masked wherever they are logged.
#include <algorithm>

#include "daemon/logger/log.h"
#include "daemon/sso/sso.h"
#include "daemon/util/env.h"
#include "daemon/wayspan/account.h"
#include "daemon/wayspan/errors.h"
#include "daemon/wayspan/secret.h"
#include "daemon/wayspan/signalling.h"
#include "daemon/wayspan/wayspan.h"
#include "kit/chan.h"
#include "kit/format.h"
#include "peer-link/utils/token.h"

namespace tv::wayspan {
namespace {

using config::MaskSecret;

// A negative setting counts as 0 before the multiplication. With a setting of 2000 and `times` 3
// the limit is 6 s.
Duration EnvMs(const char* name, int64_t times = 1) {
  return std::chrono::milliseconds(std::max<int64_t>(0, util::GetEnvInt(name)) * times);
}

// The operation's limit and the session's end, as the VPN's ids.
Error MapOperationError(const Error& err) {
  // Errors of other kinds pass through unchanged, so the caller still sees their cause.
  if (err.Is(DeadlineExceeded())) return ErrOperationTimeout();
  if (err.Is(Canceled())) return ErrContextCancelled();
  return err;
}

// Keeps order and length, so the log still shows how many consoles were asked for.
std::vector<std::string> Masked(const std::vector<std::string>& secrets) {
  std::vector<std::string> out;
  for (const auto& s : secrets) out.push_back(MaskSecret(s));
  return out;
}

}  // namespace

// ---- records

void Wayspan::setConnectionState(std::string_view state, config::Connection& connection) {
  // Setting the same state again leaves the time alone, so StateChangedAt tells since when the
  // state has held. No lock is taken here: for a record inside the shared map the caller must hold
  // ConnectionsMu exclusively.
  if (connection.State == state) return;
  connection.State = std::string(state);
  connection.StateChangedAt = nowMs();
}

// The lookup comes before any flag is touched, so an unknown secret leaves the active connection
// as it was. The result is a copy and does not follow later changes of the stored record. The
// change is made in memory and not saved here.
std::optional<config::Connection> Wayspan::activateConnection(const std::string& secret) {
  logger::Infof("activate connection: %s", MaskSecret(secret));
  std::unique_lock lock(*ConnectionsMu);
  auto it = EnvConf->Connections.find(secret);
  if (it == EnvConf->Connections.end()) {
    logger::Errorf("connection not found: %s", MaskSecret(secret));
    return std::nullopt;
  }
  // Clearing the flags first keeps at most one connection active, which getActiveConnection relies
  // on when it returns the first match.
  for (auto& [key, c] : EnvConf->Connections) c.Active = false;
  it->second.Active = true;
  return it->second;
}

// Returns a copy because the lock ends with the function; a reference into the map could dangle
// after a delete.
std::optional<std::pair<std::string, config::Connection>> Wayspan::getActiveConnection() {
  std::shared_lock lock(*ConnectionsMu);
  for (const auto& [key, c] : EnvConf->Connections)
    if (c.Active) return std::make_pair(key, c);
  return std::nullopt;
}

// With no active connection *status is left untouched, so the caller should pass in a default
// value.
void Wayspan::FillConnectionStatus(config::ConnectionStatus* status) {
  auto active = getActiveConnection();
  if (!active) {
    logger::Debug("no active connection");
    return;
  }
  const config::Connection& c = active->second;
  *status = config::ConnectionStatus{active->first, c.State, c.Statistics, c.StateChangedAt};
}

// ---- Status

Error Wayspan::Status(config::ConnectionStatus* status) {
  // The work runs as a task, so a long wait for ConnectionsMu cannot hold the caller beyond the
  // limit. The limit hangs on a background context, not on Ctx(), so the end of the session does
  // not cut the answer short.
  auto [limit, cancel] =
      WithTimeout(Context::Background(clock()), EnvMs("SERVICE_WAYSPAN_STATUS_TIMEOUT"));
  Chan<config::ConnectionStatus> report(1);
  tasks_.Go([this, report] {
    // The task fills its own object because it may finish after the timeout, when the caller's
    // pointer may no longer be valid. The channel's one slot takes such a late report without a
    // receiver.
    config::ConnectionStatus own;
    FillConnectionStatus(&own);
    report.TrySend(own);
  });
  std::optional<config::ConnectionStatus> got;
  Error result;
  // Index 0 is the report. Anything else, including a receive without a value, is answered as a
  // timeout and leaves *status alone.
  if (Select(OnRecv(report, got), OnDone(limit)) == 0 && got)
    *status = *got;
  else
    result = ErrOperationTimeout();
  cancel();
  return result;
}

// ---- Add

Error Wayspan::Add(const WayspanAddRequest& request, config::Connection* connection) {
  // The invitation is exchanged for a grant, the grant's token fetches the metadata, and then the
  // record is sealed, stored and saved. The stored connections are not touched until both cloud
  // calls have succeeded.
  Duration limit = EnvMs("SERVICE_WAYSPAN_ADD_TIMEOUT");
  logger::Infof("Wayspan.Add with timeout %v", limit);
  auto [op, cancel] = WithTimeout(Ctx(), limit);
  struct Release {
    CancelFunc fn;
    ~Release() { fn(); }
  } release{cancel};

  // Checked before the exchange, since a secret that cannot be encrypted could not be stored
  // afterwards.
  if (Error e = Secrets->CheckEncryption()) return e;
  auto grant =
      HandleInviteSecret(request.InvitationSecret, EnvConf->ClientId, EnvConf->ClientName, op);
  if (!grant) return MapOperationError(grant.error());
  // An answer other than ACCESS_GRANTED leaves the exchange without a secret: the console
  // cannot be used, so it is not stored.
  if (grant->Secret.empty()) return NewError("the console did not grant access");
  config::ConsoleMetadataResponse metadata;
  if (Error e = HandleConsoleMetadata(grant->Token, op, &metadata)) return MapOperationError(e);

  config::Connection added;
  setConnectionState(config::kConnectionStateVoid, added);
  // Asked again because the cloud calls took time and the first answer may no longer hold.
  if (Error e = Secrets->CheckEncryption()) {
    logger::Errorf("encryption error: %v", e);
    return e;
  }
  auto key = Secrets->EncryptionKey();
  if (!key) return key.error();
  if (Error e = added.SetSecret(grant->Secret, *key)) return e;
  config::Console& console = added.Console;
  // The same value is the map key below, and Connections filters on this field, so the two must
  // agree.
  console.InvitationSecret = request.InvitationSecret;
  console.Name = metadata.Metadata.Name;
  console.Model = metadata.Metadata.ConsoleType;
  console.Ip = metadata.Metadata.WanIp;
  console.Location = metadata.Metadata.Location;
  console.CreatedAt = nowMs();
  console.State = std::string(config::kConsoleStateConnected);
  console.Wayspan = std::string(config::kWayspanSupported);
  console.Source = std::string(config::kConsoleSourceInvitation);
  console.Owner = false;

  // Holds the record this add overwrites, for the rollback when saving fails.
  std::optional<config::Connection> replaced;
  {
    std::unique_lock lock(*ConnectionsMu);
    // try_emplace leaves an existing record in place, which gives the chance to move it out before
    // it is overwritten.
    auto [it, inserted] = EnvConf->Connections.try_emplace(request.InvitationSecret, added);
    if (!inserted) {
      replaced = std::move(it->second);
      it->second = added;
    }
  }
  Error saved;
  {
    // A shared lock is enough because saving only reads the connections: other readers go on while
    // writers wait. The exclusive lock must be released first, as the same mutex cannot be taken
    // twice by one thread.
    std::shared_lock lock(*ConnectionsMu);
    saved = EnvConf->SaveConfig();
  }
  if (saved) {
    logger::Errorf("Failed to save configuration after adding console %s: %s",
                   MaskSecret(request.InvitationSecret), saved);
    // What was stored under the key before stays: a failed add loses nothing.
    std::unique_lock lock(*ConnectionsMu);
    if (replaced)
      EnvConf->Connections[request.InvitationSecret] = *replaced;
    else
      EnvConf->Connections.erase(request.InvitationSecret);
    return Wrap(saved, Sprintf("failed to save configuration: %v", saved));
  }
  *connection = added;
  return {};
}

// ---- Delete

Error Wayspan::deleteConnection(const std::string& secret) {
  // The record leaves the map first and the cloud is told afterwards. An error from the later
  // steps therefore does not mean that the connection is still stored.
  config::Connection removed;
  {
    std::unique_lock lock(*ConnectionsMu);
    auto it = EnvConf->Connections.find(secret);
    if (it == EnvConf->Connections.end()) return ErrConnectionNotFound();
    // Moved out so that decrypting and the cloud call run without the lock.
    removed = std::move(it->second);
    EnvConf->Connections.erase(it);
  }
  // A running session is not stopped here: its liveness check finds the connection gone.
  if (removed.Active) logger::Infof("delete active connection with secret %s", MaskSecret(secret));
  // Without a stored secret there is nothing to tell the cloud, and encryption need not be
  // available.
  if (removed.Secret.empty()) return {};
  if (Error e = Secrets->CheckEncryption()) {
    logger::Errorf("encryption error: %v", e);
    return secrets::ErrSecretMissingPassword();
  }
  auto key = Secrets->EncryptionKey();
  // A missing key is carried over as the error of `plain`, so one check covers both failures. The
  // caller gets the same error for either; the log holds the cause.
  auto plain = key ? removed.GetSecret(*key) : Result<std::string>(key.error());
  if (!plain) {
    logger::Errorf("encryption error: %v", plain.error());
    return secrets::ErrSecretMissingPassword();
  }
  // Sent by a task of its own; the cloud's answer changes nothing here.
  (void)HandleRemove(*plain, Ctx());
  return {};
}

// The limit grows with the list: at 1000 ms per console, five consoles get 5 s. A timeout ends the
// wait, not the work: the task goes on deleting and saving.
Error Wayspan::Delete(const WayspanDeleteRequest& request) {
  Duration limit =
      EnvMs("SERVICE_WAYSPAN_DELETE_TIMEOUT", int64_t(request.InvitationSecrets.size()));
  logger::Infof("Wayspan.Delete with timeout %v", limit);
  auto [timer, cancel] = WithTimeout(Context::Background(clock()), limit);
  Chan<Error> report(1);
  // The secrets are copied because the task may outlive the request.
  tasks_.Go([this, secrets = request.InvitationSecrets, report] {
    for (const auto& secret : secrets) {
      logger::Infof("remove connection with secret %s", MaskSecret(secret));
      // A failure for one console, an unknown key included, is logged and the rest still go. The
      // caller's result tells of the save alone.
      if (Error e = deleteConnection(secret)) logger::Warningf("connection removal error: %v", e);
    }
    // One save covers the whole batch, after the last removal.
    Error saved;
    {
      std::shared_lock lock(*ConnectionsMu);
      saved = EnvConf->SaveConfig();
    }
    if (saved) {
      logger::Errorf("Failed to save configuration after deleting connections: %s", saved);
      saved = Wrap(saved, Sprintf("failed to save configuration: %v", saved));
    }
    report.TrySend(saved);
  });
  std::optional<Error> got;
  Error result;
  if (Select(OnRecv(report, got), OnDone(timer)) == 0 && got)
    result = *got;
  else
    result = ErrOperationTimeout();
  cancel();
  return result;
}

// ---- Connections

void Wayspan::refreshConsoleMetadata(const std::string& key, const Context& ctx) {
  // Called from several tasks at once, so the cloud calls run without the lock. Without a token
  // the record stays as it is, state included.
  auto secret = GetConnectionSecret(*EnvConf, *Secrets, key, ctx);
  Result<std::string> token =
      secret ? peerlink::utils::SecretToToken(*secret) : Result<std::string>(secret.error());
  if (!token) {
    logger::Warningf("Failed to get secret %v. Using saved data.", token.error());
    return;
  }
  config::ConsoleMetadataResponse metadata;
  Error failed = HandleConsoleMetadata(*token, ctx, &metadata);
  std::unique_lock lock(*ConnectionsMu);
  // Looked up again because the connection may have been deleted during the request; it must not
  // come back.
  auto it = EnvConf->Connections.find(key);
  if (it == EnvConf->Connections.end()) return;
  config::Console& console = it->second.Console;
  // A cancelled or timed-out request is not logged but still turns a connected console into a
  // disconnected one. Other states are kept.
  if (failed) {
    if (!failed.Is(Canceled()) && !failed.Is(DeadlineExceeded()))
      logger::Warningf("Failed to fetch metadata for console %s: %v. Using saved data.",
                       MaskSecret(console.InvitationSecret), failed);
    if (console.State == config::kConsoleStateConnected)
      console.State = std::string(config::kConsoleStateDisconnected);
    return;
  }
  logger::Infof("console: %v %v", MaskSecret(console.InvitationSecret), json::Encode(metadata));
  console.Name = metadata.Metadata.Name;
  console.Model = metadata.Metadata.ConsoleType;
  console.Ip = metadata.Metadata.WanIp;
  console.Location = metadata.Metadata.Location;
  // Any state other than exactly "CONNECTED" counts as disconnected.
  console.State =
      std::string(metadata.StateData.State == "CONNECTED" ? config::kConsoleStateConnected
                                                          : config::kConsoleStateDisconnected);
}

// The account's list is merged first, then a snapshot is taken, the invitation consoles in it are
// refreshed, and the answer is read from the records as they then stand.
Error Wayspan::Connections(const WayspanConnectionsRequest& request,
                           std::vector<config::Console>* consoles) {
  bool sso = sso::IsSSOEnabled(EnvConf->Sso->Snapshot());
  logger::Info("Getting wayspan connections");
  logger::Infof("SSO enabled: %v", sso);
  Duration limit = EnvMs("SERVICE_WAYSPAN_CONNECTIONS_TIMEOUT");
  auto [op, cancel] = WithTimeout(Ctx(), limit);
  struct Release {
    CancelFunc fn;
    ~Release() { fn(); }
  } release{cancel};

  if (Error e = Secrets->CheckEncryption()) {
    logger::Errorf("Error getting wayspan connections: %s", e);
    return e;
  }
  const auto& wanted = request.InvitationSecrets;
  logger::Infof(
      "Wayspan.Connections with timeout: %v, remote info: %v, all consoles: %v, "
      "consoles: %v",
      limit, !request.Local, wanted.empty(), Masked(wanted));
  // A failure here costs freshness, not the answer. The call must be made without ConnectionsMu,
  // which AwsFillConsoles takes itself.
  if (!request.Local && sso) {
    if (Error e = AwsFillConsoles(*EnvConf, *Secrets))
      logger::Warningf("Failed to fill consoles from AWS: %v. Using saved data.", e);
  }

  auto requested = [&](const config::Connection& c) {
    return wanted.empty() ||
           std::find(wanted.begin(), wanted.end(), c.Console.InvitationSecret) != wanted.end();
  };
  std::vector<std::pair<std::string, config::Connection>> list;
  {
    std::shared_lock lock(*ConnectionsMu);
    // Copied after the merge, so new account consoles are in it, and so that no lock is held while
    // the refresh tasks take it exclusively.
    list.assign(EnvConf->Connections.begin(), EnvConf->Connections.end());
  }
  logger::Infof("Found %d consoles", list.size());

  if (!request.Local) {
    std::vector<std::string> refresh;
    for (const auto& [key, c] : list)
      if (requested(c) && c.Console.Source == config::kConsoleSourceInvitation)
        refresh.push_back(key);
    // Groups limit how many requests run at once. With a group size of 4, ten keys would run as 0
    // to 3, 4 to 7 and 8 to 9, each group finishing before the next starts.
    for (size_t start = 0; start < refresh.size(); start += kRefreshGroupSize) {
      if (op.Err()) break;
      WaitGroup group;
      size_t end = std::min(refresh.size(), start + kRefreshGroupSize);
      // Each task gets its own copy of the key. `op = op` is spelled out because C++17 does not
      // let a lambda capture a structured binding directly.
      for (size_t i = start; i < end; ++i)
        group.Go([this, key = refresh[i], op = op] { refreshConsoleMetadata(key, op); });
      group.Wait();
    }
  }

  std::vector<config::Console> answer;
  {
    std::shared_lock lock(*ConnectionsMu);
    // The snapshot decides which consoles are listed, the map their values. A console deleted
    // meanwhile is still answered from the copy; one added meanwhile is left out.
    for (const auto& [key, c] : list) {
      if (!requested(c)) continue;
      auto now = EnvConf->Connections.find(key);
      answer.push_back(now != EnvConf->Connections.end() ? now->second.Console : c.Console);
    }
  }
  // Connected consoles come first, newer before older within each part. Connected 100,
  // disconnected 900 and connected 300 become 300, 100, 900; equal ones keep the map's order.
  std::stable_sort(answer.begin(), answer.end(), [](const auto& a, const auto& b) {
    bool ac = a.State == config::kConsoleStateConnected,
         bc = b.State == config::kConsoleStateConnected;
    if (ac != bc) return ac;
    return a.CreatedAt > b.CreatedAt;
  });
  *consoles = std::move(answer);
  return {};
}

}  // namespace tv::wayspan
