#pragma once
// Free address routines of the socket layer: numeric conversion, the
// platform resolver, reverse lookup and the local host's names.
#include <sys/socket.h>

#include <string>
#include <string_view>

#include "rtl/string_list.h"

namespace ovik {

// A socket address record (family, port, address), 128 bytes.
using TSockAddr = sockaddr_storage;

// True when the machine can make IPv6 stream and datagram sockets (probed once).
bool IPv6Available();

bool StringToAddress(std::string_view text, TSockAddr& address);
bool AddressToString(const TSockAddr& address, std::string& text);
bool ReverseLookup(const TSockAddr& address, std::string& name);
bool IsNumericIPv6Address(std::string_view text);
// The platform resolver; a numeric host is taken as it is (an IPv6 one only
// when IPv6 is wanted).
bool ResolveHostName(std::string_view host, bool ipv6, TSockAddr& address);

std::string GetLocalDNSName();
std::string GetLocalIP(bool ipv6);
void GetLocalIPs(TStringList* list, bool ipv4, bool ipv6);

// Port of an address record, and setting it.
uint16_t AddressPort(const TSockAddr& address) noexcept;
void SetAddressPort(TSockAddr& address, uint16_t port) noexcept;
socklen_t AddressLength(const TSockAddr& address) noexcept;
bool IsLoopbackAddress(const TSockAddr& address) noexcept;

}  // namespace ovik
