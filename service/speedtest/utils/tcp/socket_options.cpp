/*
 * Applies the options present in a SocketOptions to an open socket. ApplySocketOptions first has
 * IsTcpStream ask the system what the descriptor is, then passes each value through SetOpt, which
 * turns a failure into an Error. The results are joined at the end, so a later option is still
 * tried after an earlier one fails.
 */
#include "speedtest/utils/tcp/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kit/format.h"
#include "speedtest/log/log.h"

namespace tv::speedtest::tcp {
namespace {

Error SetOpt(int fd, int level, int name, const void* value, socklen_t len, const char* op,
             const std::string& asked) {
  if (setsockopt(fd, level, name, value, len) == 0) return {};
  // errno is read first, as the log call below may overwrite it.
  Error err = ErrnoError(op, errno);
  // Two switches guard this line: TCP, which SetDebugLogEnabled does not set, and W, which
  // discards text while logging is off.
  if (log::TCP) log::W.Print(Sprintf("TCP Socket Option Set FAILED: %s -> %s", op, asked));
  return err;
}

bool IsTcpStream(int fd, std::string* kind) {
  int type = 0, proto = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
    *kind = "invalid socket";
    return false;
  }
  // getsockopt wrote the returned size into len, so it is set again before the second call.
  len = sizeof proto;
  if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &proto, &len) != 0) proto = -1;
  if (type == SOCK_STREAM && proto == IPPROTO_TCP) return true;
  *kind = Sprintf("socket(type=%d, protocol=%d)", type, proto);
  return false;
}

}  // namespace

Error ApplySocketOptions(int fd, const SocketOptions& o) {
  std::string kind;
  if (!IsTcpStream(fd, &kind)) return Errorf("unknown connection type %s", kind);
  std::vector<Error> errs;
  // 5 gives {1, 5}; 0 gives {1, 0}, where close drops unsent data and resets the connection; -1
  // gives {0, 0}.
  if (o.linger) {
    // A negative value means "leave it to the system": linger off.
    ::linger l{*o.linger >= 0 ? 1 : 0, *o.linger >= 0 ? *o.linger : 0};
    errs.push_back(
        SetOpt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l, "SetLinger", std::to_string(*o.linger)));
  }
  if (o.noDelay) {
    int v = *o.noDelay ? 1 : 0;
    errs.push_back(SetOpt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v, "SetNoDelay",
                          *o.noDelay ? "true" : "false"));
  }
  if (o.buffRead) {
    int v = *o.buffRead;
    errs.push_back(
        SetOpt(fd, SOL_SOCKET, SO_RCVBUF, &v, sizeof v, "SetReadBuffer", std::to_string(v)));
  }
  if (o.buffWrite) {
    int v = *o.buffWrite;
    errs.push_back(
        SetOpt(fd, SOL_SOCKET, SO_SNDBUF, &v, sizeof v, "SetWriteBuffer", std::to_string(v)));
  }
  return Join(std::move(errs));
}

}  // namespace tv::speedtest::tcp
