// Test helpers: a UDP peer on loopback, a STUN server on it, a capture of the log lines, and the
// count of open file descriptors.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peer-link/logger/capture.h"
#include "peer-link/stun/addr.h"
#include "peer-link/stun/attributes.h"
#include "peer-link/stun/message.h"
#include "peer-link/wayspan/socket.h"

namespace tv::peerlink::wayspan::testing {

struct Datagram {
  std::vector<uint8_t> bytes;
  stun::UDPAddr from;
};

class FakeServer {
 public:
  explicit FakeServer(const stun::UDPAddr& at = *stun::UDPAddr::Parse("127.0.0.1:0")) {
    fd_ = *ListenUDP(at, nullptr);
    addr_ = *LocalAddr(fd_);
  }
  ~FakeServer() { close(fd_); }
  const stun::UDPAddr& addr() const { return addr_; }

  // The next datagram, waiting at most `ms` milliseconds of real time.
  std::optional<Datagram> Recv(int ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return std::nullopt;
    Datagram d;
    d.bytes.resize(2048);
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    ssize_t n =
        recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&ss), &len);
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<size_t>(n));
    d.from = *stun::UDPAddr::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
    return d;
  }

  void Send(const std::vector<uint8_t>& b, const stun::UDPAddr& to) {
    sockaddr_storage ss;
    socklen_t len = to.ToSockaddr(&ss);
    sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
  }

 private:
  int fd_ = -1;
  stun::UDPAddr addr_;
};

// A STUN server on loopback that answers every Binding request with the source address it saw,
// until destroyed.
class StunResponder {
 public:
  StunResponder() {
    thread_ = std::thread([this] {
      while (!stop_) {
        auto d = server_.Recv(20);
        if (!d) continue;
        auto m = stun::Decode(d->bytes);
        if (!m.ok() || m->type != stun::kBindingRequest) continue;
        ++requests_;
        stun::Message r;
        r.transaction_id = m->transaction_id;
        // An answer that cannot be built is not sent: the test then sees no answer.
        if (!r.Build({stun::kBindingSuccess, stun::XorMappedAddress(d->from)}))
          server_.Send(r.raw, d->from);
      }
    });
  }
  ~StunResponder() {
    stop_ = true;
    thread_.join();
  }
  const stun::UDPAddr& addr() const { return server_.addr(); }
  int requests() const { return requests_; }

 private:
  FakeServer server_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// The file descriptors this process has open: what a peer leaves behind shows here.
inline int OpenFds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Keeps the library's log lines while it lives, then puts the earlier logger back.
class LogCapture {
 public:
  LogCapture() = default;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Each line as "<LEVEL:> <message>".
  std::vector<std::string> Lines() { return log_->Lines(); }
  // Each message without its level.
  std::vector<std::string> Messages() { return log_->Messages(); }
  std::string All() { return log_->All(); }
  void Clear() { log_->Clear(); }
  bool Has(std::string_view text) { return log_->Has(text); }

 private:
  std::shared_ptr<logger::CaptureLogger> log_ = std::make_shared<logger::CaptureLogger>();
  logger::ScopedLogger installed_{log_};
};

}  // namespace tv::peerlink::wayspan::testing
