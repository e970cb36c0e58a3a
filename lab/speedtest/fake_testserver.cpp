// A fake speed-test server on loopback: /hello, /ping, /download?size=N and /upload (raw or
// multipart bodies are taken alike and counted).
//   --version V      /hello answers {"version":"V"}; without it /hello answers 404
//   --status N       every route answers N with the body of --body (default "x")
//   --delay-ms N     wait before answering
//   --record FILE    one JSON line per request: head, body length, first and last body bytes
//   --tls-cert F --tls-key F   serve HTTPS
//   --bind ADDR --port N       listen there (default 127.0.0.1, a port of the system's choice)
//   --prefix P       the routes lie below the path P (a gateway's "/speedtest/lan")
// Faults of the evaluation's routes:
//   --jitter-ms N    every second /ping waits N ms more (0, N, 0, N, ...)
//   --hello-hang     /hello never answers (the connection stays open and silent)
//   --garbage        every request is answered with bytes that are not HTTP, then closed
//   --cut-pings N    the first N /ping requests are cut: half a status line, then the connection
//                    closes
// Faults of the transfers (/download and /upload), for the first --faults K of them (default all):
//   --stall-after N  after N body bytes the transfer stalls: silent, the connection kept open
//   --reset-after N  after N body bytes the connection is reset (RST)
//   --transfer-status N  the transfer is answered N (body "busy"), uploads after their body
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fakehttp.h"

using namespace tv::lab;

namespace {

// Keeps a stalled connection open and silent until the client goes or a minute has passed.
void Stall(Conn& c) {
  pollfd p{c.fd(), POLLRDHUP, 0};
  poll(&p, 1, 60000);
}

// Resets the connection when the handler returns: no FIN, an RST.
void ArmReset(Conn& c) {
  linger l{1, 0};
  setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags(argc, argv);
  const bool has_version = flags.Has("version");
  const std::string version = flags.Get("version");
  const int status = std::atoi(flags.Get("status", "200").c_str());
  const std::string error_body = flags.Get("body", "x");
  const int delay_ms = std::atoi(flags.Get("delay-ms", "0").c_str());
  const int jitter_ms = std::atoi(flags.Get("jitter-ms", "0").c_str());
  const bool hello_hang = flags.Has("hello-hang");
  const bool garbage = flags.Has("garbage");
  const long cut_pings = std::atol(flags.Get("cut-pings", "0").c_str());
  auto bytes_flag = [&](const char* name) {
    return flags.Has(name) ? std::atoll(flags.Get(name).c_str()) : -1;
  };
  const long long stall_after = bytes_flag("stall-after");
  const long long reset_after = bytes_flag("reset-after");
  const int transfer_status = std::atoi(flags.Get("transfer-status", "0").c_str());
  const long long faults = bytes_flag("faults");

  static std::vector<char> block(1 << 20);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : block) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  static std::atomic<long> pings{0};
  static std::atomic<long long> transfers{0};

  const std::string prefix = flags.Get("prefix");

  ServerOptions opts{flags.Get("record"), flags.Get("tls-cert"), flags.Get("tls-key"),
                     std::atoi(flags.Get("port", "0").c_str()), flags.Get("bind", "127.0.0.1")};
  return Serve(opts, [&](Conn& c, const HttpRequest& full, BodyRecord& body) {
    HttpRequest req = full;
    if (!prefix.empty()) {
      if (!req.path.starts_with(prefix + "/")) {
        if (!ReadBody(c, full, body)) return false;
        return c.WriteAll(Answer(404, "text/plain", "404 page not found"));
      }
      req.path.erase(0, prefix.size());
    }
    const bool transfer = req.path == "/download" || req.path == "/upload";
    const bool faulty = transfer && (faults < 0 || transfers.fetch_add(1) < faults);
    // Bytes after which a faulty transfer stalls or is reset; -1: it runs to its end.
    const long long cut_at = !faulty ? -1 : stall_after >= 0 ? stall_after : reset_after;
    auto cut = [&] {
      if (stall_after >= 0) {
        Stall(c);
      } else {
        ArmReset(c);
      }
      return false;
    };

    if (req.path == "/upload" && cut_at >= 0) {
      static thread_local std::vector<char> buf(64 << 10);
      long long got = 0;
      while (got < cut_at && got < req.content_length) {
        long r = c.Read(buf.data(), static_cast<size_t>(std::min<long long>(
                                        cut_at - got, static_cast<long long>(buf.size()))));
        if (r <= 0) return false;
        body.Add(buf.data(), static_cast<size_t>(r));
        got += r;
      }
      return cut();
    }
    if (!ReadBody(c, req, body)) return false;
    if (garbage) {
      c.WriteAll("\x16\x03\x01 garbage \xff\xfe\r\n\r\n");
      return false;
    }
    if (req.path == "/hello" && hello_hang) {
      Stall(c);
      return false;
    }
    int wait_ms = delay_ms;
    long ping = 0;
    if (req.path == "/ping") {
      ping = pings.fetch_add(1) + 1;
      if (jitter_ms > 0 && ping % 2 == 0) wait_ms += jitter_ms;
    }
    if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    if (status != 200) return c.WriteAll(Answer(status, "text/plain", error_body));
    if (faulty && transfer_status != 0) return c.WriteAll(Answer(transfer_status, "", "busy"));
    if (req.path == "/hello") {
      if (!has_version) return c.WriteAll(Answer(404, "text/plain", "404 page not found"));
      return c.WriteAll(Answer(200, "application/json", "{\"version\":\"" + version + "\"}"));
    }
    if (req.path == "/ping") {
      if (ping <= cut_pings) {
        c.WriteAll("HTTP/1.1 20");
        return false;
      }
      return c.WriteAll(Answer(200, "text/plain", "pong"));
    }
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
        long long limit = cut_at >= 0 ? std::min(size, cut_at) : size;
        if (sent >= limit) return cut();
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
