// A fake speed-test directory: tokens, public address, servers and results.
//   --answer PATH=STATUS:BODY   replaces the answer of one path (repeatable); BODY may be empty
//   --servers-url URL           the "url" of the one default server entry
//   --server URL,PROVIDER,CITY,COUNTRY  a server entry (repeatable; replaces the default entry)
//   --delay-ms N                every answer waits N ms
//   --cut PATH                  the answer of PATH stops halfway through its body; the connection
//                               closes
//   --huge PATH=N               PATH answers a JSON array of N bytes
//   --redirect PATH=LOCATION    PATH answers 302 to LOCATION
//   --record FILE  --tls-cert F --tls-key F  --bind ADDR  --port N
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "fakehttp.h"

using namespace tv::lab;

namespace {

// "a,b,c" split at commas.
std::vector<std::string> Fields(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags(argc, argv);
  struct Canned {
    int status;
    std::string body;
  };
  std::string servers;
  for (const std::string& s : flags.All("server")) {
    auto f = Fields(s);
    f.resize(4);
    servers += (servers.empty() ? "" : ",") + std::string("{\"url\":") + Quoted(f[0]) +
               ",\"latitude\":50.1,\"longitude\":14.4,\"provider\":" + Quoted(f[1]) +
               ",\"city\":" + Quoted(f[2]) + ",\"country\":" + Quoted(f[3]) +
               ",\"countryCode\":\"CZ\",\"speedMbps\":10000}";
  }
  if (servers.empty())
    servers =
        R"({"url":")" + flags.Get("servers-url", "http://127.0.0.1:9") +
        R"(","latitude":50.1,"longitude":14.4,"provider":"Lab","city":"Prague","country":"Czechia","countryCode":"CZ","speedMbps":10000})";
  std::map<std::string, Canned> answers = {
      {"/api/v1/tokens", {200, R"({"token":"tok-1","ttl":60})"}},
      {"/api/v1/ip",
       {200,
        R"({"ip":"127.0.0.1","isp":"Lab ISP","org":"Lab","country":"Czechia","countryCode":"CZ","lat":50.0755,"lon":-122.4194,"timezone":"UTC"})"}},
      {"/api/v2/servers", {200, "[" + servers + "]"}},
      {"/api/v2/results", {201, R"({"id":"result-1"})"}},
  };
  for (const std::string& a : flags.All("answer")) {
    size_t eq = a.find('='), colon = a.find(':', eq);
    if (eq == std::string::npos || colon == std::string::npos) return 2;
    answers[a.substr(0, eq)] = {std::atoi(a.substr(eq + 1, colon - eq - 1).c_str()),
                                a.substr(colon + 1)};
  }
  for (const std::string& a : flags.All("huge")) {
    size_t eq = a.find('=');
    if (eq == std::string::npos) return 2;
    std::string body =
        "[" + std::string(std::max(0L, std::atol(a.substr(eq + 1).c_str()) - 2), ' ') + "]";
    answers[a.substr(0, eq)] = {200, std::move(body)};
  }
  std::map<std::string, std::string> redirects;
  for (const std::string& a : flags.All("redirect")) {
    size_t eq = a.find('=');
    if (eq == std::string::npos) return 2;
    redirects[a.substr(0, eq)] = a.substr(eq + 1);
  }
  const auto cuts = flags.All("cut");
  const int delay_ms = std::atoi(flags.Get("delay-ms", "0").c_str());
  ServerOptions opts{flags.Get("record"), flags.Get("tls-cert"), flags.Get("tls-key"),
                     std::atoi(flags.Get("port", "0").c_str()), flags.Get("bind", "127.0.0.1")};
  return Serve(opts, [&](Conn& c, const HttpRequest& req, BodyRecord& body) {
    if (!ReadBody(c, req, body)) return false;
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    if (auto r = redirects.find(req.path); r != redirects.end())
      return c.WriteAll(StatusLine(302) + "Location: " + r->second +
                        "\r\nContent-Length: 0\r\n\r\n");
    auto it = answers.find(req.path);
    if (it == answers.end()) return c.WriteAll(Answer(404, "text/plain", "404 page not found"));
    std::string answer = Answer(it->second.status, "application/json", it->second.body);
    if (std::find(cuts.begin(), cuts.end(), req.path) != cuts.end()) {
      c.WriteAll(answer.substr(0, answer.size() - it->second.body.size() / 2 - 1));
      return false;
    }
    return c.WriteAll(answer);
  });
}
