/*
 * Generates one accessor for each fixed error, returning a reference to the same object on every
 * call.
 */
#include "daemon/wayspan/errors.h"

namespace tv::wayspan {

// The static inside the function is built on the first call, once even when threads race, so an
// accessor also works during the static initialization of other files.
#define TV_WAYSPAN_ERROR(fn, text)         \
  const Error& fn() {                      \
    static const Error e = NewError(text); \
    return e;                              \
  }

TV_WAYSPAN_ERROR(ErrConnectionNotFound, "WAYSPAN_CONNECTION_NOT_FOUND")
TV_WAYSPAN_ERROR(ErrConnectionTimeout, "WAYSPAN_CONNECTION_TIMEOUT")
TV_WAYSPAN_ERROR(ErrContextCancelled, "WAYSPAN_CONTEXT_CANCELLED")
TV_WAYSPAN_ERROR(ErrOperationTimeout, "WAYSPAN_OPERATION_TIMEOUT")
TV_WAYSPAN_ERROR(ErrInvalidSecret, "WAYSPAN_INVALID_SECRET")
TV_WAYSPAN_ERROR(ErrIceConfigFailed, "WAYSPAN_ICE_CONFIG_FAILED")
TV_WAYSPAN_ERROR(ErrPeerConnectionFailed, "WAYSPAN_PEER_CONNECTION_FAILED")
TV_WAYSPAN_ERROR(ErrWgStartFailed, "WAYSPAN_WG_START_FAILED")
TV_WAYSPAN_ERROR(ErrUdpEchoFailed, "WAYSPAN_UDP_ECHO_FAILED")

#undef TV_WAYSPAN_ERROR

}  // namespace tv::wayspan
