/*
 * Finds a connection's console secret: GetConnectionSecret decrypts the stored one or, for an
 * account console without one, calls AwsGetSecret and stores the answer. AwsGetSecret connects to
 * the broker with a signed URL, subscribes, publishes one request and waits on a one-slot channel
 * that the MQTT callbacks fill from the client's thread. ConnectionsMu is not held while the
 * exchange waits, so the connection and the key are looked up again before storing.
 */
#include "daemon/wayspan/secret.h"

#include <mutex>
#include <shared_mutex>

#include "daemon/logger/log.h"
#include "daemon/secrets/crypto.h"
#include "daemon/wayspan/account.h"
#include "daemon/wayspan/errors.h"
#include "daemon/wayspan/frames.h"
#include "daemon/wayspan/mqtt.h"
#include "daemon/wayspan/sigv4.h"
#include "kit/format.h"

namespace tv::wayspan {
namespace {

// Offset, sixteen bytes in hexadecimal and their printable characters, a line each.
std::string HexDump(std::string_view data) {
  std::string out;
  for (size_t at = 0; at < data.size(); at += 16) {
    out += Sprintf("%08x ", at);
    // Positions past the end print as three blanks, which keeps the text column of a short last
    // line aligned.
    for (size_t i = at; i < at + 16; ++i)
      out += i < data.size() ? Sprintf(" %02x", static_cast<uint8_t>(data[i])) : "   ";
    out += "  |";
    for (size_t i = at; i < at + 16 && i < data.size(); ++i)
      out += (data[i] >= 0x20 && data[i] < 0x7f) ? data[i] : '.';
    out += "|\n";
  }
  return out;
}

using Outcome = Result<std::string>;

}  // namespace

std::string ReplyTopic(const std::string& identity, const std::string& device,
                       const std::string& request) {
  return "client/" + identity + "/" + device + "/vcp4/" + request;
}

std::string RequestTopic(const std::string& identity, const std::string& device,
                         const std::string& request) {
  return "client/" + identity + "/device/" + device + "/vcp4/" + request;
}

std::string NewRequestId() {
  auto bytes = secrets::RandomBytes(16);
  std::string b = bytes ? *bytes : std::string(16, '\0');
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10, as the UUID format
  // requires: 0xab turns into 0x4b, 0xff into 0xbf.
  b[6] = char((b[6] & 0x0f) | 0x40);
  b[8] = char((b[8] & 0x3f) | 0x80);
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += Sprintf("%02x", static_cast<uint8_t>(b[i]));
  }
  return out;
}

Result<std::string> AwsGetSecret(config::Config& conf, const secrets::Secrets& secrets,
                                 const std::string& deviceId, const Context& ctx) {
  logger::Debugf("awsGetSecret for %s", deviceId);
  aws::AWSCredentials creds;
  if (Error e = AwsGetCredentials(conf, secrets, &creds)) return e;
  auto host = AwsGetIoTHost(conf);
  if (!host) return host.error();
  std::string clientId, clientName;
  {
    // The lock is taken here, so a caller must not hold ConnectionsMu already.
    std::shared_lock lock(*conf.ConnectionsMu);
    clientId = conf.ClientId;
    clientName = conf.ClientName;
  }

  MqttOptions options;
  options.url = AwsIotWsUrl(*host, creds, SystemClock().Now());
  options.clientId = clientId;
  auto client = MqttClient::Create(options);
  if (!client) return client.error();

  // The id is part of both topics and of the header, so a late reply to an earlier request arrives
  // on another topic and is ignored.
  const std::string requestId = NewRequestId();
  const std::string replyTopic = ReplyTopic(creds.IdentityId, deviceId, requestId);
  // One slot: the first reply decides; duplicates and later ones are dropped, never waited on.
  Chan<Outcome> outcome(1);
  (*client)->OnMessage([outcome, replyTopic](const std::string& topic, const std::string& payload) {
    // The callback works on its own copies of the channel and topic. The locals are declared after
    // the client and so destroyed before it, while callbacks can still run until the client's
    // destructor is done.
    logger::Infof("MQTT message arrived on topic %s", topic);
    if (topic != replyTopic) {
      logger::Infof("MQTT message on an unexpected topic ignored: %s", topic);
      return;
    }
    Outcome result =
        payload.size() > kMaxMessagePayload
            ? Outcome(Errorf("the console's reply is larger than %d bytes", kMaxMessagePayload))
            : SecretFromReply(payload);
    if (!outcome.TrySend(std::move(result))) logger::Info("MQTT reply beyond the first ignored");
  });
  (*client)->OnConnectionLost([outcome](const std::string& cause) {
    // A connection lost before the reply ends the wait at once instead of at the time limit.
    outcome.TrySend(Outcome(Errorf("mqtt: connection lost: %s", cause)));
  });

  if (Error e = (*client)->Connect(ctx)) {
    logger::Debugf("new connection error: %v", e.Message());
    return e;
  }
  // Subscribing comes before publishing: a quick reply would otherwise reach the broker with
  // nobody listening and be lost.
  if (Error e = (*client)->Subscribe(replyTopic, 0, ctx)) {
    logger::Infof("Error subscribing to topic: %s", e.Message());
    return e;
  }
  logger::Infof("Subscribed to topic: %s", replyTopic);

  MQTTHeader header{
      "POST", std::string(kAccessRequestPath), requestId, "httpRequest", {"application/json"}};
  auto message = EncodeMessage(header, MQTTBody{clientId, clientName});
  if (!message) return message.error();
  logger::Infof("MQTT message:\n%s", HexDump(*message));
  const std::string requestTopic = RequestTopic(creds.IdentityId, deviceId, requestId);
  if (Error e = (*client)->Publish(requestTopic, *message, 0, false, ctx)) return e;
  logger::Infof("Published to topic %s", requestTopic);

  auto [wait, cancel] = WithTimeout(ctx, kSecretReplyLimit);
  Error waitErr;
  std::optional<Outcome> reply = outcome.Recv(wait, &waitErr);
  cancel();
  if (waitErr) {
    // The wait ends at the earlier of two limits. If `ctx` is still alive, the 30 seconds ran out
    // and the error says so; if `ctx` ended, its own error goes back unchanged, so callers can
    // test for it.
    if (waitErr.Is(DeadlineExceeded()) && !ctx.Err())
      return Errorf("no reply from the console within %v", kSecretReplyLimit);
    return waitErr;
  }
  // A reply came: leave the topic and the connection as the console's answer ends the exchange.
  auto [leave, leaveCancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
  // The context for leaving does not derive from `ctx`, so a session ending just after the reply
  // still unsubscribes. A failure here is only logged, as the reply is already in hand.
  if (Error e = (*client)->Unsubscribe(replyTopic, leave))
    logger::Infof("Error unsubscribing from topic %s: %s", replyTopic, e.Message());
  leaveCancel();
  (*client)->Disconnect(250);
  return *reply;
}

Result<std::string> GetConnectionSecret(config::Config& conf, const secrets::Secrets& secrets,
                                        const std::string& key, const Context& ctx) {
  if (Error e = secrets.CheckEncryption()) {
    logger::Errorf("encryption error: %v", e.Message());
    return e;
  }
  // The key and the stored secret are read together: a password change re-encrypts the
  // secrets and changes the key holding ConnectionsMu for writing.
  Result<std::string> encrKey = std::string();
  config::Connection connection;
  {
    std::shared_lock lock(*conf.ConnectionsMu);
    encrKey = secrets.EncryptionKey();
    if (!encrKey) return encrKey.error();
    auto it = conf.Connections.find(key);
    if (it == conf.Connections.end()) return ErrConnectionNotFound();
    // A copy, so the lock can be released before a slow exchange.
    connection = it->second;
  }

  Result<std::string> secret = std::string();
  if (connection.Console.Source == config::kConsoleSourceSso && connection.Secret.empty()) {
    secret = AwsGetSecret(conf, secrets, connection.Console.InvitationSecret, ctx);
    if (!secret) return secret.error();
    if (secret->empty()) return NewError("the console answered an empty secret");
    std::unique_lock lock(*conf.ConnectionsMu);
    // The earlier iterator cannot be reused, since the map may have changed while the lock was
    // free.
    auto it = conf.Connections.find(key);
    // A connection removed meanwhile keeps nothing; the secret still serves this caller.
    // Sealed with the key in force now: the password may have changed during the fetch.
    if (auto current = secrets.EncryptionKey(); it != conf.Connections.end() && current) {
      (void)it->second.SetSecret(*secret, *current);
      // The file is written under the exclusive lock. If that fails, the caller gets the error and
      // not the secret.
      if (Error e = conf.SaveConfig()) {
        logger::Errorf("Failed to save AWS secret to configuration: %s", e.Message());
        return Wrap(e, "failed to save configuration: " + e.Message());
      }
    }
    return secret;
  }
  // Opens with the key read under the same lock as the copied connection, so the two match.
  secret = connection.GetSecret(*encrKey);
  if (!secret) return secret.error();
  if (secret->empty()) return NewError("the connection has no console secret");
  return secret;
}

}  // namespace tv::wayspan
