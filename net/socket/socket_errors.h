#pragma once
// Error classes and numeric codes of the socket layer. Operations return the
// Winsock numbering of errors (10035 would block, 10060 timed out, ...) so
// that callers and stored settings keep the codes they know.
#include <cstdint>

#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElSocketError, ERozozuRazivuzeError);
OVIK_DECLARE_EXCEPTION(EElTCPServerError, ERozozuRazivuzeError);
OVIK_DECLARE_EXCEPTION(EElDNSError, ERozozuRazivuzeError);
OVIK_DECLARE_EXCEPTION(EElDNSTimeoutError, EElDNSError);
OVIK_DECLARE_EXCEPTION(EElDNSClientError, EElDNSError);
OVIK_DECLARE_EXCEPTION(EElDNSSECSecurityFailureError, EElDNSError);

constexpr int32_t SB_SOCKET_ERROR_WINSOCK_INIT_FAILED = 96257;
constexpr int32_t SB_SOCKET_ERROR_WRONG_SOCKET_STATE = 96258;
constexpr int32_t SB_SOCKET_ERROR_NOT_A_SOCKET = 96259;
constexpr int32_t SB_SOCKET_ERROR_INVALID_ADDRESS = 96260;
constexpr int32_t SB_SOCKET_ERROR_ACCEPT_FAILED = 96261;
constexpr int32_t SB_SOCKET_ERROR_ADDRESS_FAMILY_MISMATCH = 96262;
constexpr int32_t SB_SOCKET_ERROR_SOCKS_NEGOTIATION_FAILED = 96264;
constexpr int32_t SB_SOCKET_ERROR_WEB_TUNNEL_FAILED = 96269;
constexpr int32_t SB_SOCKET_ERROR_NO_PROXY_HEADER = 96271;
constexpr int32_t SB_SOCKET_ERROR_INVALID_PROXY_HEADER = 96272;
constexpr int32_t SB_TCP_SERVER_ERROR_BIND_FAILED = 96274;
constexpr int32_t SB_SOCKET_ERROR_INVALID_DNS_RULES = 96275;
constexpr int32_t SB_TCP_SERVER_ERROR_LISTEN_FAILED = 96276;

// Result codes of a name resolution.
constexpr int32_t SB_DNS_ERROR_GENERAL = 42752;
constexpr int32_t SB_DNS_ERROR_NOT_RESOLVED = 42754;
constexpr int32_t SB_DNS_ERROR_TIMEOUT = 42755;
constexpr int32_t SB_DNS_ERROR_DOT_FAILED = 42756;
constexpr int32_t SB_DNS_ERROR_NO_SERVERS = 42758;
constexpr int32_t SB_DNS_ERROR_KEY_VALIDATION_HANDLER = 42832;
constexpr int32_t SB_DNS_ERROR_DOT_CLIENT = 42837;

// Winsock codes used by name.
constexpr int32_t WSAEINTR = 10004;
constexpr int32_t WSAEWOULDBLOCK = 10035;
constexpr int32_t WSAEINPROGRESS = 10036;
constexpr int32_t WSAEADDRINUSE = 10048;
constexpr int32_t WSAEISCONN = 10056;
constexpr int32_t WSAETIMEDOUT = 10060;
constexpr int32_t WSAECONNREFUSED = 10061;

// The Winsock code of a POSIX errno value (the errno itself when there is
// no Winsock counterpart).
int32_t WinsockErrorFromErrno(int err) noexcept;
// Winsock code of the calling thread's last socket failure.
int32_t LastSocketError() noexcept;

}  // namespace ovik
