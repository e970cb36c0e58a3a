/*
 * Keeps the configured connections in step with the consoles of the signed-in account. An access
 * token is exchanged for temporary cloud credentials, these sign the device list request, and the
 * devices become consoles that are merged into the configuration. ConnectionsMu guards the
 * credentials, the connections and the IoT host; it is held for short reads and for the final
 * merge with its save, not during requests. Rejected credentials are dropped and fetched anew once
 * per listing. The IoT host lookup stands apart and needs no credentials.
 */
#include "daemon/wayspan/account.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "daemon/logger/log.h"
#include "daemon/sso/sso.h"
#include "daemon/util/util.h"
#include "daemon/wayspan/signalling.h"
#include "daemon/wayspan/sigv4.h"
#include "kit/env.h"
#include "kit/format.h"

namespace tv::wayspan {
namespace {

constexpr std::string_view kDefaultCloudConfigServer = "https://cloud-config.example.invalid";

int64_t NowMs(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch())
      .count();
}

bool Success(long status) {
  return status >= 200 && status < 300;
}

// Outside text for a log line or an error: quoted (so no control character passes) and cut.
std::string Quoted(std::string_view text) {
  constexpr size_t kMax = 200;
  if (text.size() <= kMax) return Sprintf("%q", text);
  // The cut comes before the quoting, so escapes can make the result longer than 200 characters;
  // the byte count is that of the whole text.
  return Sprintf("%q... (%d bytes)", text.substr(0, kMax), text.size());
}

Result<https::Response> Send(const https::Request& request) {
  // Each request gets its own full time limit, so a repeated one does not inherit what the first
  // has used up.
  auto [ctx, cancel] = WithTimeout(Context::Background(), kCloudRequestLimit);
  auto answer = CloudClient().Do(ctx, request);
  cancel();
  return answer;
}

// A host name or address with an optional port, nothing that could change the URL around it.
bool PlainHost(std::string_view host) {
  // 253 characters is the longest a DNS name can be in text form.
  if (host.empty() || host.size() > 253) return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-' || c == ':'))
      return false;
  return true;
}

// What the cloud answers for a request signed with credentials it does not (or no longer)
// accept; a refused signature or clock skew is not such an answer: new credentials would not
// help there.
bool SaysCredentialsRejected(const https::Response& answer) {
  if (answer.status != 401 && answer.status != 403) return false;
  // Only the start of the body is searched, which bounds the copy and the scan however long the
  // answer is.
  std::string body = answer.body.substr(0, 4096);
  // The phrases below are lower case, so the copy has to be too. Without the cast a negative char
  // would be undefined input for tolower.
  for (char& c : body) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view says : {"security token included in the request is invalid",
                                "security token included in the request is expired", "expiredtoken",
                                "unrecognizedclient", "invalidclienttokenid"})
    if (body.find(says) != std::string::npos) return true;
  return false;
}

// Drops the cached credentials when they are still `used`: credentials that another task has
// fetched meanwhile stay.
void DropCredentials(config::Config& conf, const aws::AWSCredentials& used) {
  std::unique_lock lock(*conf.ConnectionsMu);
  // Comparing and clearing under one exclusive lock leaves no gap in which newer credentials could
  // arrive and be wiped.
  if (conf.AWS.Creds == used) conf.AWS.Creds = aws::AWSCredentials();
}

}  // namespace

// A single shared error value: AwsGetDevices wraps it, and AwsGetConsoles recognises it with Is to
// decide on a second attempt.
const Error& ErrCredentialsRejected() {
  static const Error e = NewError("the cloud rejected the credentials");
  return e;
}

std::string CloudConfigURL() {
  return LookupEnv("TIVORAN_CLOUD_CONFIG_SERVER").value_or(std::string(kDefaultCloudConfigServer));
}

Error AwsGetCredentials(config::Config& conf, const secrets::Secrets& secrets,
                        aws::AWSCredentials* out, const Clock& clock) {
  aws::AWSCredentials copy;
  {
    std::shared_lock lock(*conf.ConnectionsMu);
    copy = conf.AWS.Creds;
  }
  // Credentials equal to a default-made record mean that nothing is cached, as at the start or
  // after DropCredentials.
  if (copy != aws::AWSCredentials() &&
      !util::IsExpired(copy.Expiration, kCredentialsGrace, clock)) {
    *out = copy;
    return {};
  }
  // Checked before the access token is asked for, because a token refresh seals new tokens with
  // this key.
  if (Error e = secrets.CheckEncryption()) {
    logger::Errorf("aws credentials encryption error: %s", e.Message());
    return e;
  }
  // The key is read under the account-token lock, so a password change cannot replace it
  // between the read and a refresh that seals new tokens with it.
  auto access =
      sso::GetAccessToken(*conf.Sso, sso::KeySource([&] { return secrets.EncryptionKey(); }));
  if (!access) return access.error();

  auto answer = Send(
      https::Request{"POST",
                     CloudAccessURL() + "/create-credentials",
                     {{"Authorization", "Bearer " + *access}, {"Content-Type", "application/json"}},
                     ""});
  if (!answer) return answer.error();
  if (!Success(answer->status))
    return Errorf("cloud credentials: unexpected HTTP code %s", StatusText(*answer));
  aws::AWSCredentials decoded = copy;
  // The decoder's message could quote a key.
  if (json::Decode(answer->body, decoded))
    return NewError("cloud credentials: the answer is not a credentials record");
  {
    // No lock was held during the request, so two callers may both have fetched credentials; the
    // later store stays, and each caller still gets its own set.
    std::unique_lock lock(*conf.ConnectionsMu);
    conf.AWS.Creds = decoded;
  }
  *out = decoded;
  return {};
}

Result<std::vector<aws::AWSDevice>> AwsGetDevices(const aws::AWSCredentials& creds,
                                                  const Clock& clock) {
  https::Request request{"GET",
                         CloudAccessURL() + "/devices?type=vcore&withUserData=true",
                         {{"Content-Type", "application/json"}},
                         ""};
  // The signature covers the request as built and the current time, so the request must not change
  // afterwards and each attempt has to be signed anew.
  if (Error e = SignV4Header(request, creds, "execute-api", clock.Now())) return e;
  auto answer = Send(request);
  if (!answer) return answer.error();
  std::vector<aws::AWSDevice> devices;
  // The decoding error is kept back until the status and the empty list have been looked at, since
  // those reports quote the body and tell more.
  Error decoded = json::Decode(answer->body, devices);
  logger::Debugf("got %d aws devices", devices.size());
  if (!Success(answer->status)) {
    std::string text = StatusText(*answer) + " " + Quoted(answer->body);
    logger::Errorf("Error getting devices from AWS: %s", text);
    Error e = Errorf("error getting devices from AWS: %s", text);
    // The wrapped error keeps the same message but lets the caller tell rejected credentials from
    // other failures.
    return SaysCredentialsRejected(*answer) ? Wrap(ErrCredentialsRejected(), e.Message()) : e;
  }
  // An empty list counts as a failure even with a success status. AwsFillConsoles therefore stops
  // before its clean-up, which would otherwise remove every connection that did not come from an
  // invitation.
  if (devices.empty()) {
    logger::Errorf("Error getting devices from AWS: %s", Quoted(answer->body));
    return Errorf("error getting devices from AWS: %s", Quoted(answer->body));
  }
  // A list that decoded only in part is refused as well: the consoles missing from it would be
  // taken for removed.
  if (decoded) return NewError("error getting devices from AWS: the list does not decode");
  return devices;
}

// The match is exact and case-sensitive; any other text, the empty one included, becomes the
// unknown state.
std::string GetConsoleState(std::string_view reported) {
  if (reported == "connected") return std::string(config::kConsoleStateConnected);
  if (reported == "disconnected") return std::string(config::kConsoleStateDisconnected);
  return std::string(config::kConsoleStateUnknown);
}

config::Console Device2Console(const aws::AWSDevice& device) {
  const aws::AWSReported& r = device.Shadow.State.Reported;
  config::Console c;
  // The device id serves as the secret here and is also the key under which AwsGetConsoles files
  // the console.
  c.InvitationSecret = device.Shadow.DeviceId;
  c.Name = r.Name;
  c.Ip = r.Ip;
  c.Location = r.Location;
  c.Model = r.Hardware.Shortname;
  c.CreatedAt = device.RegistrationTimestamp;
  c.Owner = device.Owner;
  c.Source = std::string(config::kConsoleSourceSso);
  c.State = GetConsoleState(r.State);
  c.Wayspan =
      std::string(r.Features.Wayspan ? config::kWayspanSupported : config::kWayspanUnsupported);
  // The feature flag gives the starting value and the first controller named "network" may
  // override it. With the flag set, a controller that is configured and installed but not running
  // gives "disabled"; a running one leaves the flag's result alone.
  for (const aws::AWSController& ctl : r.Controllers) {
    if (ctl.Name != "network") continue;
    if (!ctl.IsConfigured || !ctl.IsInstalled)
      c.Wayspan = std::string(config::kWayspanUnsupported);
    else if (!ctl.IsRunning)
      c.Wayspan = std::string(config::kWayspanDisabled);
    break;
  }
  return c;
}

Result<std::map<std::string, config::Console>> AwsGetConsoles(config::Config& conf,
                                                              const secrets::Secrets& secrets) {
  aws::AWSCredentials creds;
  if (Error e = AwsGetCredentials(conf, secrets, &creds)) {
    logger::Errorf("AWS get credentials error %s", e.Message());
    return e;
  }
  auto devices = AwsGetDevices(creds);
  if (!devices && devices.error().Is(ErrCredentialsRejected())) {
    logger::Info("the cloud rejected the cached credentials, fetching new ones");
    // Without this the next call would find the same unexpired credentials in the cache and return
    // them again.
    DropCredentials(conf, creds);
    if (Error e = AwsGetCredentials(conf, secrets, &creds)) {
      logger::Errorf("AWS get credentials error %s", e.Message());
      return e;
    }
    // The second answer is final: another rejection goes to the caller, so the cloud cannot keep
    // this in a loop.
    devices = AwsGetDevices(creds);
  }
  if (!devices) {
    logger::Infof("AWS error: %v", devices.error().Message());
    return devices.error();
  }
  std::map<std::string, config::Console> consoles;
  // Should an id occur twice, the later device replaces the earlier one.
  for (const aws::AWSDevice& d : *devices) consoles[d.Shadow.DeviceId] = Device2Console(d);
  return consoles;
}

Error AwsFillConsoles(config::Config& conf, const secrets::Secrets& secrets) {
  // The list is fetched before the lock is taken, so a slow cloud does not block other users of
  // the connections.
  auto consoles = AwsGetConsoles(conf, secrets);
  if (!consoles) return consoles.error();
  std::unique_lock lock(*conf.ConnectionsMu);
  // Removes connections that the account no longer lists. Those made by invitation stay, since the
  // account's list says nothing about them.
  std::erase_if(conf.Connections, [&](const auto& item) {
    return !consoles->count(item.first) &&
           item.second.Console.Source != config::kConsoleSourceInvitation;
  });
  for (auto& [id, console] : *consoles) {
    // try_emplace leaves an existing entry as it is, so a known connection keeps its state and the
    // time of its last change; only a new one starts as void.
    auto [it, added] = conf.Connections.try_emplace(id);
    if (added) {
      it->second.State = std::string(config::kConnectionStateVoid);
      it->second.StateChangedAt = NowMs(SystemClock());
    }
    // The console record is replaced whole for old and new entries alike, so an invited console
    // that the account also lists takes the SSO source from here on.
    it->second.Console = console;
  }
  // Saving happens with ConnectionsMu still held, so SaveConfig must not lock it itself. When it
  // fails, the merged connections remain in memory and only the error is returned.
  if (Error e = conf.SaveConfig()) {
    logger::Errorf("Failed to save configuration after AWS console update: %s", e.Message());
    return Wrap(e, "failed to save configuration: " + e.Message());
  }
  return {};
}

Result<std::string> AwsGetIoTHost(config::Config& conf) {
  {
    std::shared_lock lock(*conf.ConnectionsMu);
    // A host already in the configuration wins, and no request is made.
    if (!conf.AWS.IoTHost.empty()) return conf.AWS.IoTHost;
  }
  auto answer = Send(https::Request{"GET",
                                    CloudConfigURL() + "/cloudAccessConfig.json",
                                    {{"Content-Type", "application/json"}},
                                    ""});
  if (!answer) return answer.error();
  logger::Debugf("get varno cloud access: %v", Quoted(answer->body));
  CRVNConfig document;
  (void)json::Decode(answer->body, document);
  const std::string& host = document.CloudAccess.Iot.Host;
  logger::Infof("IoT host: %v", Quoted(host));
  // This check also stands in for the ignored decoding error and the unchecked status: an answer
  // that yields no host leaves it empty, and PlainHost refuses that.
  if (!PlainHost(host))
    return Errorf("the cloud configuration names no usable IoT host (HTTP %s)",
                  StatusText(*answer));
  return host;
}

}  // namespace tv::wayspan
