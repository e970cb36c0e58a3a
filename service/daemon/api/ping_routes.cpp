/*
 * Serves the /ping routes on top of pingstore: one handler decodes and stores the list of targets,
 * the other two ask for ping results. The handlers build their JSON text themselves and pass it to
 * Plain, which sets the JSON content type only on request.
 */
#include "daemon/api/networking_routes.h"
#include "daemon/logger/log.h"
#include "daemon/pingStore/ping_store.h"

namespace tv::api {
namespace {

// With json false no Content-Type is set, which leaves Finish to add text/plain to a body.
Response Plain(unsigned status, std::string body, bool json) {
  Response r{status, std::move(body), {}};
  if (json) r.Set("Content-Type", "application/json");
  return r;
}

}  // namespace

Error pingRouter(Router& router) {
  auto set = [](const Request& r) {
    std::vector<util::PingTarget> targets;
    if (Error e = json::Decode(r.body(), targets, /*allow_trailing=*/true)) {
      // The error text is escaped: it quotes field names, and the pages read this as JSON.
      std::string text;
      // AppendQuoted writes the surrounding quotes too, so the text goes into the object below
      // without any of its own.
      json::AppendQuoted(text, e.Message());
      return Plain(500, "{\"result\": " + text + "}", false);
    }
    logger::Info("API: Syncing ping targets");
    pingstore::SetTargets(std::move(targets));
    return Plain(200, R"({"result": "ok"})", true);
  };
  auto dnsPing = [](const Request&) {
    return Plain(200, pingstore::DnsPing(Context::Background()) ? "true" : "false", true);
  };
  auto combined = [](const Request&) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
    auto response = pingstore::GetCombinedPing(ctx);
    cancel();
    // An empty result is reported as a timeout, and this check must come before the dereference
    // below.
    if (!response) return Plain(408, "{\"error\":\"Ping timeout\"}\n", false);
    return Plain(200, json::Encode(*response) + "\n", true);
  };
  return Join({
      router.Handle("POST", "/ping/set", set),
      router.Handle("GET", "/ping/dns_ping", dnsPing),
      router.Handle("GET", "/ping/combined", combined),
  });
}

}  // namespace tv::api
