// A fake speed-test directory on loopback: tokens, public address, servers and results.
//   --answer PATH=STATUS:BODY   replaces the answer of one path (repeatable); BODY may be empty
//   --servers-url URL           the "url" of the one default server entry
//   --record FILE  --tls-cert F --tls-key F
#include <cstdlib>
#include <map>

#include "fakehttp.h"

using namespace tv::lab;

int main(int argc, char** argv) {
  Flags flags(argc, argv);
  struct Canned {
    int status;
    std::string body;
  };
  std::map<std::string, Canned> answers = {
      {"/api/v1/tokens", {200, R"({"token":"tok-1","ttl":60})"}},
      {"/api/v1/ip",
       {200,
        R"({"ip":"127.0.0.1","isp":"Lab ISP","org":"Lab","country":"Czechia","countryCode":"CZ","lat":50.0755,"lon":-122.4194,"timezone":"UTC"})"}},
      {"/api/v2/servers",
       {200,
        R"([{"url":")" + flags.Get("servers-url", "http://127.0.0.1:9") +
            R"(","latitude":50.1,"longitude":14.4,"provider":"Lab","city":"Prague","country":"Czechia","countryCode":"CZ","speedMbps":10000}])"}},
      {"/api/v2/results", {201, R"({"id":"result-1"})"}},
  };
  for (const std::string& a : flags.All("answer")) {
    size_t eq = a.find('='), colon = a.find(':', eq);
    if (eq == std::string::npos || colon == std::string::npos) return 2;
    answers[a.substr(0, eq)] = {std::atoi(a.substr(eq + 1, colon - eq - 1).c_str()),
                                a.substr(colon + 1)};
  }
  ServerOptions opts{flags.Get("record"), flags.Get("tls-cert"), flags.Get("tls-key"),
                     std::atoi(flags.Get("port", "0").c_str())};
  return Serve(opts, [&](Conn& c, const HttpRequest& req, BodyRecord& body) {
    if (!ReadBody(c, req, body)) return false;
    auto it = answers.find(req.path);
    if (it == answers.end()) return c.WriteAll(Answer(404, "text/plain", "404 page not found"));
    return c.WriteAll(Answer(it->second.status, "application/json", it->second.body));
  });
}
