/*
 * Translates POSIX errno values into Winsock numbers through one fixed switch, which
 * LastSocketError applies to the current errno.
 */
#include "net/socket/socket_errors.h"

#include <cerrno>

namespace ovik {

int32_t WinsockErrorFromErrno(int err) noexcept {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    // EWOULDBLOCK has no case of its own: on Linux it equals EAGAIN, and a duplicate label would
    // not compile.
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    // Writing to a connection the peer has closed is reported like a reset, so both give 10054.
    case EPIPE: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    default: return err;
  }
}

// Call it straight after the failing operation, since a later library call may overwrite errno.
int32_t LastSocketError() noexcept { return WinsockErrorFromErrno(errno); }

}  // namespace ovik
