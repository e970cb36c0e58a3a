/*
 * Reads the module's host settings and does the HTTP fetching for its probes. The two host getters
 * call GetEnvOr anew on each call, with a built-in fallback. GetBody runs one request through
 * whatever client its caller passes in, such as one from NewLanProbeClient, and reduces the
 * outcome to a body or nothing, with the reason logged through LogAt.
 */
#include "tivoran-discovery/config/config.h"

#include "kit/env.h"
#include "kit/format.h"

namespace tv::discovery::config {

std::string StaticHost() {
  return GetEnvOr("TIVORAN_STATIC_HOST", "static.tivoran.example");
}

std::string ConsoleHostName() {
  return GetEnvOr("TIVORAN_CONSOLE_HOST", "varno.home.arpa");
}

std::unique_ptr<https::Client> NewLanProbeClient(Duration timeout, size_t max_body) {
  https::Options o;
  o.verify = false;
  o.max_redirects = 0;
  o.timeout = timeout;
  o.connect_timeout = timeout;
  o.max_body = max_body;
  return std::make_unique<https::Client>(o);
}

void LogAt(logger::Level level, std::string_view message) {
  auto& log = logger::Logger();
  switch (level) {
    case logger::kError:
      return log.Error(message);
    case logger::kWarn:
      return log.Warn(message);
    case logger::kInfo:
      return log.Info(message);
    case logger::kDebug:
      return log.Debug(message);
    default:
      return log.Trace(message);
  }
}

std::optional<std::string> GetBody(https::Client& client, const Context& ctx,
                                   const std::string& url, std::string_view what,
                                   logger::Level level) {
  https::Request req;
  req.url = url;
  auto answer = client.Do(ctx, req);
  if (!answer) {
    // Only a body past the client's bound gets the reading message; a failure of another kind is
    // logged as an error opening the connection, at whatever stage it came.
    bool large = answer.error().Is(https::ErrBodyTooLarge());
    LogAt(level, Sprintf(large ? "%s error reading: %s" : "%s error opening connection: %s", what,
                         answer.error().Message()));
    return std::nullopt;
  }
  if (answer->status != 200) {
    LogAt(level, Sprintf("%s request status code was %d", what, answer->status));
    return std::nullopt;
  }
  return std::move(answer->body);
}

}  // namespace tv::discovery::config
