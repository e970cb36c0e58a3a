/*
 * Opens UDP sockets in a fixed order, socket, control hook, bind, and closes the handle again when
 * a later step fails. LocalAddr reads the bound address back, which is how a caller learns the
 * port the kernel picked for port 0.
 */
#include "peer-link/wayspan/socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "peer-link/logger/log.h"

namespace tv::peerlink::wayspan {

Error SetSocketOptions(std::string_view /*network*/, std::string_view address, int fd) {
  int one = 1;
  Error err;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    err = ErrnoError("setsockopt", errno);
  if (err) logger::Warningf("setting socket options for %v failed with error %v", address, err);
  return err;
}

Result<int> ListenUDP(const stun::UDPAddr& local, const SocketControl& control) {
  sockaddr_storage ss;
  socklen_t len = local.ToSockaddr(&ss);
  if (len == 0) return NewError("listen udp: no local address");
  int fd = socket(local.IsV4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ErrnoError("socket", errno);
  // Runs before bind because SO_REUSEADDR takes effect there; an empty function skips the step.
  if (control) {
    if (Error err = control(local.IsV4() ? "udp4" : "udp6", local.String(), fd)) {
      close(fd);
      return err;
    }
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    // Built before close, which may overwrite errno.
    Error err = ErrnoError("bind " + local.String(), errno);
    close(fd);
    return err;
  }
  return fd;
}

Result<stun::UDPAddr> LocalAddr(int fd) {
  sockaddr_storage ss;
  // Goes in as the buffer's capacity and comes back as the length of the address written.
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
    return ErrnoError("getsockname", errno);
  auto a = stun::UDPAddr::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
  if (!a) return NewError("getsockname: not an IP address");
  return *a;
}

}  // namespace tv::peerlink::wayspan
