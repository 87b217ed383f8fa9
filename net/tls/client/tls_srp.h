#pragma once
// The client's half of the SRP key exchange (RFC 5054 2.6), SHA-1 based.
#include <string>

#include "rtl/bytes.h"

namespace ovik {

// From the server's N, g, salt and B, the user's name and password and the
// secret exponent a: the client value A (padded to the size of N) and the
// premaster secret (leading zero bytes stripped). False when B mod N is
// zero or a value does not fit.
bool SRPClientPremaster(ByteSpan N, ByteSpan G, ByteSpan Salt, ByteSpan B, const std::string& User,
                        const std::string& Password, ByteSpan A_, ByteArray& A, SecureBytes& Premaster);

}  // namespace ovik
