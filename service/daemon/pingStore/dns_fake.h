// A resolver on 127.0.0.1 for tests: UDP answers in a chosen way, and a TCP listener on the
// same port that accepts and closes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tv::pingstore::dns {

class FakeResolver {
 public:
  enum Mode { kAnswer, kServfail, kEmpty, kGarbage, kTruncated, kOtherId, kSilent };

  explicit FakeResolver(Mode mode = kAnswer) : mode_(mode) {
    // The port the system picks for UDP may be taken for TCP (by another test's connection):
    // then both sockets try again, so the TCP listener never silently misses.
    for (int attempt = 0; attempt < 50 && !BindBoth(); ++attempt) {
    }
    if (port_ == 0) ADD_FAILURE() << "FakeResolver: no port free for both UDP and TCP";
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeResolver() { Stop(); }

  void SetMode(Mode m) { mode_ = m; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int queries() const { return queries_; }

  void Stop() {
    if (!thread_.joinable()) return;
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    close(udp_);
    close(tcp_);
    close(stop_[0]);
    close(stop_[1]);
  }

 private:
  // Binds UDP on a port of the system's choice and TCP on the same port; false (both closed)
  // when either fails.
  bool BindBoth() {
    udp_ = socket(AF_INET, SOCK_DGRAM, 0);
    tcp_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    int one = 1;
    if (udp_ >= 0 && tcp_ >= 0 && bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
        setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0 &&
        bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(tcp_, 8) == 0) {
      port_ = ntohs(a.sin_port);
      return true;
    }
    if (udp_ >= 0) close(udp_);
    if (tcp_ >= 0) close(tcp_);
    udp_ = tcp_ = -1;
    return false;
  }

  void Serve() {
    std::mt19937 rng(1);
    for (;;) {
      pollfd p[3] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 3, -1) < 0) continue;
      if (p[2].revents) return;
      if (p[1].revents) close(accept(tcp_, nullptr, nullptr));
      if (!p[0].revents) continue;
      uint8_t q[512];
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = recvfrom(udp_, q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 12) continue;
      ++queries_;
      std::vector<uint8_t> r(q, q + n);
      r[2] = 0x81;
      r[3] = 0x80;
      switch (mode_.load()) {
        case kSilent:
          continue;
        case kAnswer:
          r[7] = 1;
          r.insert(r.end(), {0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 198, 19, 0, 53});
          break;
        case kServfail:
          r[3] = 0x82;
          break;
        case kEmpty:
          break;
        case kGarbage:
          for (auto& b : r) b = uint8_t(rng());
          break;
        case kTruncated:
          r[2] = 0x83;
          r[7] = 1;
          r.insert(r.end(), {0xc0, 12, 0, 1, 0});
          break;
        case kOtherId:
          r[0] ^= 0xff;
          break;
      }
      sendto(udp_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  std::atomic<Mode> mode_;
  std::atomic<int> queries_{0};
  int udp_ = -1, tcp_ = -1;
  int stop_[2];
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace tv::pingstore::dns
