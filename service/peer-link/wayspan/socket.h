// UDP sockets of the STUN workers: created, given their options by a control hook, then bound.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "kit/error.h"
#include "peer-link/stun/addr.h"

namespace tv::peerlink::wayspan {

// Called on a new socket before it is bound: network name ("udp4", "udp6"), the address that
// is to be bound, and the socket's handle.
using SocketControl =
    std::function<Error(std::string_view network, std::string_view address, int fd)>;

// Sets SO_REUSEADDR; on failure logs "setting socket options for <address> failed with error
// <error>" at warning level and answers the error.
Error SetSocketOptions(std::string_view network, std::string_view address, int fd);

// A UDP socket bound to `local` (port 0 for any), after `control`; answers the socket handle
// (owned by the caller), or the error with no socket left open.
Result<int> ListenUDP(const stun::UDPAddr& local, const SocketControl& control = SetSocketOptions);
// The address a socket is bound to.
Result<stun::UDPAddr> LocalAddr(int fd);

}  // namespace tv::peerlink::wayspan
