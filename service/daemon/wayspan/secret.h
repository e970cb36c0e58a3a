// The console secret of a stored connection: decrypted from storage, or, for an account
// console that has none yet, asked of the console itself over the cloud's MQTT gateway (one
// framed access request, one framed reply) and stored encrypted.
#pragma once

#include <string>

#include "daemon/config/config.h"
#include "daemon/secrets/secrets.h"
#include "kit/context.h"
#include "kit/error.h"

namespace tv::wayspan {

// How long the exchange waits for the console's reply, beyond the session context.
inline constexpr Duration kSecretReplyLimit = std::chrono::seconds(30);

// "client/<identity>/<device>/vcp4/<request>" (the replies) and
// "client/<identity>/device/<device>/vcp4/<request>" (the request).
std::string ReplyTopic(const std::string& identity, const std::string& device,
                       const std::string& request);
std::string RequestTopic(const std::string& identity, const std::string& device,
                         const std::string& request);

// A random version 4 UUID in its 36-character form.
std::string NewRequestId();

// The secret exchange with the console `deviceId` over MQTT on a presigned secure WebSocket.
// Ends with the console's reply, a failure, kSecretReplyLimit, or the end of `ctx`.
Result<std::string> AwsGetSecret(config::Config& conf, const secrets::Secrets& secrets,
                                 const std::string& deviceId, const Context& ctx);

// The console secret of the stored connection under `key`: for an account console without a
// stored secret the exchange runs and its answer is stored and saved; otherwise the stored
// secret decrypted. An empty secret is an error. Takes ConnectionsMu.
Result<std::string> GetConnectionSecret(config::Config& conf, const secrets::Secrets& secrets,
                                        const std::string& key, const Context& ctx);

}  // namespace tv::wayspan
