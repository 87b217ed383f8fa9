#pragma once
// Punycode (RFC 3492) host names with the "xn--" prefix, and the tests that
// tell numeric IPv4 and IPv6 addresses apart from host names.
#include <string>
#include <string_view>

#include "rtl/exceptions.h"

namespace ovik {

// Codes: 1 invalid input, 2 input or output too large, 3 arithmetic overflow.
OVIK_DECLARE_EXCEPTION(EElPunycodeError, ERozozuRazivuzeError);

std::string PunycodeEncode(std::string_view label);
std::string PunycodeDecode(std::string_view label);
std::string HostNameToPunycode(std::string_view host);
std::string PunycodeToHostName(std::string_view host);

bool IsIPv4Address(std::string_view text);
bool IsIPv6Address(std::string_view text);
bool IsIPAddress(std::string_view text);
bool IsPlainLabel(std::string_view label);

}  // namespace ovik
