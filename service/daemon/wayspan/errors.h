// The VPN's error ids: each is the whole text of a fixed error, found again with Is.
#pragma once

#include "kit/error.h"

namespace tv::wayspan {

const Error& ErrConnectionNotFound();    // WAYSPAN_CONNECTION_NOT_FOUND
const Error& ErrConnectionTimeout();     // WAYSPAN_CONNECTION_TIMEOUT
const Error& ErrContextCancelled();      // WAYSPAN_CONTEXT_CANCELLED
const Error& ErrOperationTimeout();      // WAYSPAN_OPERATION_TIMEOUT
const Error& ErrInvalidSecret();         // WAYSPAN_INVALID_SECRET
const Error& ErrIceConfigFailed();       // WAYSPAN_ICE_CONFIG_FAILED
const Error& ErrPeerConnectionFailed();  // WAYSPAN_PEER_CONNECTION_FAILED
const Error& ErrWgStartFailed();         // WAYSPAN_WG_START_FAILED
const Error& ErrUdpEchoFailed();         // WAYSPAN_UDP_ECHO_FAILED

}  // namespace tv::wayspan
