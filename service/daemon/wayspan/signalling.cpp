/*
 * Talks to consoles through the cloud's HTTP relay. The invitation, ICE and connect exchanges each
 * derive a token from a secret, wrap it with a payload and hand the text to WaitForResponse, which
 * posts it, reads a request id and polls that id until the console's answer is there. The caller's
 * handler then decodes the body on the same thread and leaves the result in the caller's local
 * variables. Removal and metadata need no polling and send a single request. All of them share one
 * client, and bodies are masked before they are logged.
 */
#include "daemon/wayspan/signalling.h"

#include <cstdlib>

#include "daemon/logger/log.h"
#include "daemon/wayspan/errors.h"
#include "kit/env.h"
#include "kit/format.h"
#include "kit/strings.h"
#include "kit/waitgroup.h"
#include "peer-link/utils/token.h"

namespace tv::wayspan {
namespace {

constexpr std::string_view kDefaultCloudServer = "https://cloud-access.example.invalid";
constexpr std::string_view kDefaultFixedStunURL = "stun:stun.example.invalid:3478";

std::string Setting(const char* name, std::string_view fallback) {
  return LookupEnv(name).value_or(std::string(fallback));
}

// The keys whose values are secrets wherever they appear in a cloud body.
bool SecretKey(std::string_view key) {
  // Compared without regard to ASCII case, so Token and SECRETKEY are hidden as well.
  for (std::string_view k : {"token", "secret", "credential", "stun_session_secret", "secretKey",
                             "sessionToken", "accessKeyId"})
    if (json::EqualFoldAscii(key, k)) return true;
  return false;
}

// Replaces a secret's value whole, whatever its type, and doesn't look inside it. Empty strings
// stay, so the log still shows that a value was missing: {"token":"","secret":{"a":1}} becomes
// {"token":"","secret":"[hidden]"}.
void Mask(json::Value& v) {
  if (v.IsObject()) {
    for (auto& [key, member] : v.Members()) {
      if (SecretKey(key) && !(member.IsString() && member.Text().empty()))
        member = json::Value::String("[hidden]");
      else
        Mask(member);
    }
  } else if (v.IsArray()) {
    for (auto& item : v.Items()) Mask(item);
  }
}

Result<std::string> RequestToken(const std::string& secret) {
  return peerlink::utils::SecretToToken(secret);
}

std::string Url(std::string_view path) {
  return CloudAccessURL() + std::string(path);
}

https::Request CloudRequest(std::string method, std::string url, std::string body = {}) {
  return https::Request{
      std::move(method), std::move(url), {{"Content-Type", "application/json"}}, std::move(body)};
}

// Waits `d` on the context's clock whatever becomes of the context: a cancellation that
// arrives during the pause is noticed when it ends.
void Pause(const Context& ctx, Duration d) {
  // The callback holds its own copy of the channel, and the one slot lets it finish without a
  // waiting receiver.
  Chan<Unit> done(1);
  ctx.clock().AfterFunc(d, [done] { done.TrySend(Unit{}); });
  done.Recv();
}

}  // namespace

std::string CloudAccessURL() {
  return Setting("TIVORAN_CLOUD_SERVER", kDefaultCloudServer);
}

std::string FixedStunURL() {
  return Setting("TIVORAN_FIXED_STUN_URL", kDefaultFixedStunURL);
}

https::Client& CloudClient() {
  // Built once on first use, which the language makes thread-safe, and never deleted: a removal
  // request still running in the background can use it while the process exits.
  static https::Client* client = [] {
    https::Options o;
    // An answer beyond this size fails the request, so a huge body can't fill the daemon's memory.
    o.max_body = kMaxCloudBody;
    o.max_redirects = 0;  // a relayed request is never sent on to another host
    return new https::Client(o);
  }();
  return *client;
}

std::string StatusText(const https::Response& r) {
  std::string reason;
  // The reason comes from the network and ends up in logs and error texts. It is cut to 64
  // characters, and anything but printable ASCII becomes a question mark, so a line break can't
  // forge a log line.
  for (char c : r.reason.substr(0, 64)) reason += (c >= 0x20 && c < 0x7f) ? c : '?';
  // A server may send no reason at all; the common codes then get their usual wording. A code
  // outside the list is given as its number alone, for example 418.
  if (reason.empty()) {
    switch (r.status) {
      case 200:
        reason = "OK";
        break;
      case 202:
        reason = "Accepted";
        break;
      case 400:
        reason = "Bad Request";
        break;
      case 401:
        reason = "Unauthorized";
        break;
      case 403:
        reason = "Forbidden";
        break;
      case 404:
        reason = "Not Found";
        break;
      case 500:
        reason = "Internal Server Error";
        break;
      case 502:
        reason = "Bad Gateway";
        break;
      case 503:
        reason = "Service Unavailable";
        break;
      default:
        break;
    }
  }
  return reason.empty() ? std::to_string(r.status) : std::to_string(r.status) + " " + reason;
}

std::string MaskedJson(std::string_view text) {
  auto parsed = json::Parse(text);
  // Text that doesn't parse can't be searched for secrets, so only its length is told.
  if (!parsed) return Sprintf("(%d bytes that are not JSON)", text.size());
  Mask(*parsed);
  return json::Encode(*parsed);
}

bool CheckError(std::string_view operation, std::string_view what, const Error& err) {
  if (!err) return false;
  // The failed step comes first and the exchange second, as in "[parse body] failed during
  // [connect]". Nothing else happens: the caller decides how to go on.
  logger::Errorf("[%s] failed during [%s]: %s", what, operation, err.Message());
  return true;
}

// Blocks until the exchange is over and returns the handler's result, or the error that kept it
// from being called. The handler runs at most once, on the caller's thread.
Error WaitForResponse(std::string_view operation, const std::string& body,
                      const ResponseHandler& handler, const Context& ctx) {
  logger::Info("waitForResponse");
  logger::Debugf("Request body: %s", MaskedJson(body));

  auto first = CloudClient().Do(ctx, CloudRequest("POST", Url("/wayspan"), body));
  if (!first) {
    CheckError(operation, "Request sending", first.error());
    return first.error();
  }
  if (first->status != 200) {
    std::string text = StatusText(*first);
    // A typed error, so that HandleIceConfig can tell a refused token from a cloud in trouble by
    // the status.
    Error err(std::make_shared<HttpStatusError>(first->status, text));
    CheckError(operation, text, err);
    return err;
  }
  InitialResponse initial;
  if (Error e = json::Decode(first->body, initial)) {
    // The decoder's message may quote the body.
    Error err = NewError("the cloud's first answer is not a request id");
    CheckError(operation, "parsing of initial response", err);
    return err;
  }
  logger::Infof("Response body is {%s}", PathSegmentEscape(initial.WayspanRequestId));

  // The id comes from outside: escaped, it stays one segment of the polling path.
  const std::string poll_url = Url("/wayspan/" + PathSegmentEscape(initial.WayspanRequestId));
  // There is no limit on the rounds. The loop ends with a status other than 202, a failed request
  // or the end of the context, so the caller's context must be one that can end.
  for (int n = 1;; ++n) {
    auto answer = CloudClient().Do(ctx, CloudRequest("GET", poll_url));
    if (!answer) return answer.error();
    if (answer->status == 200) {
      logger::Info("Status Okay");
      return handler(answer->body);
    }
    if (answer->status != 202) {
      // A plain error without the typed status: a 404 while polling doesn't count as an unknown
      // connection in HandleIceConfig, but as a failed ICE configuration.
      Error err = Errorf("unexpected HTTP code %s", StatusText(*answer));
      CheckError(operation, "Waiting for response", err);
      return err;
    }
    // Checked on both sides of the pause, because Pause doesn't react to a cancellation. Once a
    // pause has begun, a stop may take up to one poll interval to be noticed.
    if (Error e = ctx.Err()) {
      logger::Warningf("context cancelled during polling wait: %v", e.Message());
      return e;
    }
    Pause(ctx, kPollInterval);
    logger::Infof("Waiting for response for [%s] /%d", operation, n);
    if (Error e = ctx.Err()) {
      logger::Warningf("context cancelled stopping waitForResponse: %v", e.Message());
      return e;
    }
  }
}

Result<AccessGrant> HandleInviteSecret(const std::string& inviteSecret, const std::string& clientId,
                                       const std::string& clientName, const Context& ctx) {
  logger::Debugf("Getting the long term secret from %s for %s:%s", config::MaskSecret(inviteSecret),
                 clientId, clientName);
  // Checks the length only: 32 digits and four hyphens in the usual 8-4-4-4-12 form make 36.
  // Anything else is refused before a request is sent.
  if (inviteSecret.size() != 36) return ErrInvalidSecret();
  logger::Info("Invitation secret is valid");
  auto token = RequestToken(inviteSecret);
  if (!token) return token.error();
  Envelope<AccessPayload> envelope{*token, {clientId, clientName, inviteSecret}};

  AccessGrant grant;
  // Writing to grant by reference works because WaitForResponse calls the handler before it
  // returns, never later.
  auto handler = [&grant](std::string_view body) -> Error {
    AccessResponse answer;
    if (json::Decode(body, answer))
      CheckError("accept invitation", "parse body", NewError("the answer is not an access grant"));
    if (answer.ResponseType != kAccessGranted)
      CheckError("accept invitation", "access", Errorf("%q", answer.ResponseType));
    grant.Secret = answer.Secret;
    grant.Token = answer.Token;
    return {};
  };
  if (Error e = WaitForResponse("accept invitation", json::Encode(envelope), handler, ctx))
    return e;
  return grant;
}

Result<IceConfig> HandleIceConfig(const std::string& secret, const Context& ctx) {
  auto token = RequestToken(secret);
  if (!token) return token.error();
  Envelope<IcePayload> envelope{*token, {std::string(kGetIceConfiguration), secret}};
  logger::Info("Waiting for ice config");

  IceConfig list;
  auto handler = [&list](std::string_view body) -> Error {
    IceConfigResponse answer;
    if (json::Decode(body, answer))
      CheckError("ice config", "parse body", NewError("the answer is not an ICE configuration"));
    if (answer.ResponseType != kIceConfiguration)
      CheckError("ice config", "ice config", Errorf("%q", answer.ResponseType));
    list = std::move(answer.IceConfiguration);
    // The cloud names one outside STUN server without its transport; our server choice wants
    // it spelt out. Done on the JSON text, so exactly the quoted URL changes.
    const std::string fixed = FixedStunURL();
    if (fixed.empty() || list.empty()) return {};
    std::string text = json::Encode(list);
    // The encoded form includes the quotes, so only a complete URL matches. "stun:a:3478" becomes
    // "stun:a:3478?transport=udp", while one that already has the suffix has no quote at that
    // place and stays.
    const std::string from = json::Encode(fixed);
    const std::string to = json::Encode(fixed + "?transport=udp");
    bool changed = false;
    // Moves past the inserted text, so a replacement is never examined again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
      text.replace(at, from.size(), to);
      changed = true;
    }
    if (!changed) return {};
    IceConfig fixed_list;
    // If the changed text can't be decoded, the cloud's own list stays in use.
    if (Error e = json::Decode(text, fixed_list))
      CheckError("ice config", "unmarshal fixed ice config", e);
    else
      list = std::move(fixed_list);
    return {};
  };

  Error err = WaitForResponse("ice config", json::Encode(envelope), handler, ctx);
  // Passed on unchanged, so that the connect task recognises a stop and doesn't report it as a
  // failed configuration.
  if (err.Is(Canceled()) || err.Is(DeadlineExceeded())) return err;
  if (err) {
    logger::Infof("Error waiting for ice config: %v", err.Message());
    const auto* status = err.As<HttpStatusError>();
    // The cloud refuses a token it doesn't know with a 4xx status. This error makes the connect
    // task try once more with a fresh account secret; a 500 gives ErrIceConfigFailed and no second
    // try.
    if (status && status->status >= 400 && status->status <= 499) return ErrConnectionNotFound();
    return ErrIceConfigFailed();
  }
  // An answer that was delivered but holds no servers is of no use to the peer and counts as a
  // failure.
  if (list.empty()) return ErrIceConfigFailed();
  logger::Infof("ICE config success: %v", MaskedJson(json::Encode(list)));
  return list;
}

// Errors aren't translated here. As the handler does the whole connect step, this returns success
// only after the tunnel has been set up.
Error ConnectExchange(const std::string& secret, const std::string& clientName,
                      const ClientInfo& info, const ResponseHandler& handler, const Context& ctx) {
  auto token = RequestToken(secret);
  if (!token) return token.error();
  Envelope<ConnectPayload> envelope{*token, {std::string(kConnect), secret, clientName, info}};
  return WaitForResponse("connect", json::Encode(envelope), handler, ctx);
}

// Best effort: it returns no error in any case, so a console can be removed locally while the
// cloud is out of reach. Failures are only logged.
Error HandleRemove(const std::string& secret, const Context& ctx) {
  auto token = RequestToken(secret);
  if (!token) {
    logger::Warningf("connection remove request failed: %v", token.error().Message());
    return {};
  }
  Envelope<RemovePayload> envelope{*token, {}};
  https::Request request = CloudRequest("POST", Url("/wayspan"), json::Encode(envelope));
  // The request is moved and the context copied into the task, which outlives this call.
  // Cancelling the context ends the request early.
  Go([request = std::move(request), ctx] {
    auto answer = CloudClient().Do(ctx, request);
    if (!answer) {
      if (answer.error().Is(https::ErrBodyTooLarge()))
        logger::Warningf("failed to read remove response body: %v", answer.error().Message());
      else
        logger::Warningf("connection remove request failed: %v", answer.error().Message());
      return;
    }
    logger::Debugf("connection remove:: status code: %v, body: %v", answer->status,
                   MaskedJson(answer->body));
  });
  return {};
}

Error HandleConsoleMetadata(const std::string& token, const Context& ctx,
                            config::ConsoleMetadataResponse* response) {
  *response = config::ConsoleMetadataResponse();
  auto answer = CloudClient().Do(
      ctx, CloudRequest("GET", Url("/wayspan/metadata?token=" + QueryEscape(token))));
  if (!answer) return answer.error();
  // A context that ended meanwhile outweighs an answer that still arrived.
  if (Error e = ctx.Err()) return e;
  if (answer->status != 200) return Errorf("unexpected HTTP code %s", StatusText(*answer));
  // Decoded into a local record first: on failure the caller keeps the empty record set at the
  // start, never a half-filled one.
  config::ConsoleMetadataResponse decoded;
  if (json::Decode(answer->body, decoded))
    return NewError("the console metadata answer is not a metadata record");
  *response = std::move(decoded);
  return {};
}

}  // namespace tv::wayspan
