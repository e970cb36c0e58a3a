// A fake speed-test server on loopback: /hello, /ping, /download?size=N and /upload (raw or
// multipart bodies are taken alike and counted).
//   --version V      /hello answers {"version":"V"}; without it /hello answers 404
//   --status N       every route answers N with the body of --body (default "x")
//   --delay-ms N     wait before answering
//   --stall-after N  a download sends N bytes, then stalls (keeps the connection open, silent)
//   --record FILE    one JSON line per request: head, body length, first and last body bytes
//   --tls-cert F --tls-key F   serve HTTPS
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fakehttp.h"

using namespace tv::lab;

int main(int argc, char** argv) {
  Flags flags(argc, argv);
  const bool has_version = flags.Has("version");
  const std::string version = flags.Get("version");
  const int status = std::atoi(flags.Get("status", "200").c_str());
  const std::string error_body = flags.Get("body", "x");
  const int delay_ms = std::atoi(flags.Get("delay-ms", "0").c_str());
  const long long stall_after =
      flags.Has("stall-after") ? std::atoll(flags.Get("stall-after").c_str()) : -1;

  static std::vector<char> block(1 << 20);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : block) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }

  ServerOptions opts{flags.Get("record"), flags.Get("tls-cert"), flags.Get("tls-key"),
                     std::atoi(flags.Get("port", "0").c_str())};
  return Serve(opts, [&](Conn& c, const HttpRequest& req, BodyRecord& body) {
    if (!ReadBody(c, req, body)) return false;
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    if (status != 200) return c.WriteAll(Answer(status, "text/plain", error_body));
    if (req.path == "/hello") {
      if (!has_version) return c.WriteAll(Answer(404, "text/plain", "404 page not found"));
      return c.WriteAll(Answer(200, "application/json", "{\"version\":\"" + version + "\"}"));
    }
    if (req.path == "/ping") return c.WriteAll(Answer(200, "text/plain", "pong"));
    if (req.path == "/upload") return c.WriteAll(Answer(200, "text/plain", "ok"));
    if (req.path == "/download") {
      long long size = std::atoll(req.Param("size").c_str());
      if (size < 0) size = 0;
      std::string head =
          StatusLine(200) +
          "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
          "\r\n\r\n";
      if (!c.WriteAll(head)) return false;
      long long sent = 0;
      while (sent < size) {
        long long limit = stall_after >= 0 ? std::min(size, stall_after) : size;
        if (sent >= limit) {
          std::this_thread::sleep_for(std::chrono::seconds(60));
          return false;
        }
        size_t n = static_cast<size_t>(
            std::min<long long>(limit - sent, static_cast<long long>(block.size())));
        if (!c.WriteAll(block.data(), n)) return false;
        sent += static_cast<long long>(n);
      }
      return true;
    }
    return c.WriteAll(Answer(404, "text/plain", "404 page not found"));
  });
}
