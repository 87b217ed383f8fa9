/*
 * Turns text into socket address records and back, and puts name questions to the platform
 * resolver. Forward lookups, numeric or by name, pass through one helper that keeps the first
 * fitting result. The routines for port, length and loopback read the record by its family field,
 * so that field must be set before they are called.
 */
#include "net/socket/addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "net/socket/socket.h"
#include "rtl/text.h"

namespace ovik {

bool IPv6Available() {
  // The sockets are opened once, at the first call, and the answer then holds for the life of the
  // process.
  static const bool available = [] {
    int s1 = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    int s2 = ::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    bool ok = s1 >= 0 && s2 >= 0;
    if (s1 >= 0) ::close(s1);
    if (s2 >= 0) ::close(s2);
    return ok;
  }();
  return available;
}

namespace {

bool FirstAddress(std::string_view host, int family, int flags, TSockAddr& address) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_flags = flags;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // getaddrinfo needs a terminated string, which a string_view does not promise.
  std::string h(host);
  if (getaddrinfo(h.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  bool found = false;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if ((family == AF_UNSPEC || p->ai_family == family) && p->ai_addrlen <= sizeof(TSockAddr)) {
      // An IPv4 address fills just 16 of the 128 bytes; clearing first leaves no old data behind
      // it.
      std::memset(&address, 0, sizeof address);
      std::memcpy(&address, p->ai_addr, p->ai_addrlen);
      found = true;
      break;
    }
  }
  freeaddrinfo(res);
  return found;
}

}  // namespace

bool StringToAddress(std::string_view text, TSockAddr& address) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  return FirstAddress(text, AF_UNSPEC, AI_NUMERICHOST, address);
}

bool AddressToString(const TSockAddr& address, std::string& text) {
  char buf[1025];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), AddressLength(address), buf, sizeof buf,
                  nullptr, 0, NI_NUMERICHOST) != 0)
    return false;
  text = buf;
  return true;
}

bool ReverseLookup(const TSockAddr& address, std::string& name) {
  char buf[1025];
  // NI_NAMEREQD makes an address without a name fail instead of coming back as digits.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), AddressLength(address), buf, sizeof buf,
                  nullptr, 0, NI_NAMEREQD) != 0)
    return false;
  name = buf;
  return true;
}

bool IsNumericIPv6Address(std::string_view text) {
  TSockAddr a;
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  return FirstAddress(text, AF_INET6, AI_NUMERICHOST, a);
}

bool ResolveHostName(std::string_view host, bool ipv6, TSockAddr& address) {
  std::string h = Trim(host);
  if (h.empty()) return false;
  if (StringToAddress(h, address)) return address.ss_family == AF_INET || ipv6;
  // IPv6 is tried first; when it gives nothing, the IPv4 question below still runs.
  if (IPv6Available() && ipv6 && FirstAddress(h, AF_INET6, 0, address)) return true;
  return FirstAddress(h, AF_INET, 0, address);
}

std::string GetLocalDNSName() {
  TElSocket s;
  if (s.Bind() != 0) return {};
  return s.GetLocalHostName();
}

std::string GetLocalIP(bool ipv6) {
  TElSocket s;
  return s.ResolveToIP(GetLocalDNSName(), ipv6);
}

void GetLocalIPs(TStringList* list, bool ipv4, bool ipv6) {
  if (!list) return;
  std::string name = GetLocalDNSName();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // Nothing has been allocated on this path, so there is no list to free. Entries already in the
  // caller's list are kept.
  if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if ((p->ai_family == AF_INET && ipv4) || (p->ai_family == AF_INET6 && ipv6)) {
      TSockAddr a{};
      std::memcpy(&a, p->ai_addr, std::min<size_t>(p->ai_addrlen, sizeof a));
      std::string t;
      if (AddressToString(a, t)) list->Add(t);
    }
  }
  freeaddrinfo(res);
}

uint16_t AddressPort(const TSockAddr& a) noexcept {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return 0;
}

void SetAddressPort(TSockAddr& a, uint16_t port) noexcept {
  if (a.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(a).sin_port = htons(port);
  if (a.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(a).sin6_port = htons(port);
}

socklen_t AddressLength(const TSockAddr& a) noexcept {
  if (a.ss_family == AF_INET) return sizeof(sockaddr_in);
  if (a.ss_family == AF_INET6) return sizeof(sockaddr_in6);
  // A family not known here gets the full record size.
  return sizeof(TSockAddr);
}

bool IsLoopbackAddress(const TSockAddr& a) noexcept {
  if (a.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
  if (a.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace ovik
