// Optional TCP socket options applied to every connection a dialer opens; an absent option
// leaves the system's setting.
#pragma once

#include <optional>

#include "kit/error.h"

namespace tv::speedtest::tcp {

struct SocketOptions {
  std::optional<int> linger;  // seconds
  std::optional<bool> noDelay;
  std::optional<int> buffWrite;  // SO_SNDBUF bytes
  std::optional<int> buffRead;   // SO_RCVBUF bytes

  SocketOptions& SetTcpLinger(int seconds) {
    linger = seconds;
    return *this;
  }
  SocketOptions& SetTcpNoDelay(bool on) {
    noDelay = on;
    return *this;
  }
  SocketOptions& SetTcpBufferWriteSize(int bytes) {
    buffWrite = bytes;
    return *this;
  }
  SocketOptions& SetTcpBufferReadSize(int bytes) {
    buffRead = bytes;
    return *this;
  }
};

// Applies the options that are set to the socket `fd`, in the order linger, no-delay, receive
// buffer, send buffer. A failure does not stop the others (each is logged on W when TCP is on).
// A socket that is not a TCP stream socket is left unchanged: "unknown connection type ...".
Error ApplySocketOptions(int fd, const SocketOptions& options);

}  // namespace tv::speedtest::tcp
