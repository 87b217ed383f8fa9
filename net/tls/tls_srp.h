#pragma once
// The SRP key exchange of TLS (RFC 5054 2.6), SHA-1 based: the client's
// half, and the server's from a stored verifier.
#include <string>

#include "rtl/bytes.h"

namespace ovik {

// From the server's N, g, salt and B, the user's name and password and the
// secret exponent a: the client value A (padded to the size of N) and the
// premaster secret (leading zero bytes stripped). False when B mod N is
// zero or a value does not fit.
bool SRPClientPremaster(ByteSpan N, ByteSpan G, ByteSpan Salt, ByteSpan B, const std::string& User,
                        const std::string& Password, ByteSpan A_, ByteArray& A, SecureBytes& Premaster);

// The 2048-bit group of RFC 5054 appendix A (g = 2).
ByteArray SRPGroup2048Prime();
// v = g^x mod N with x = SHA1(s | SHA1(I ":" P)), padded to the size of N.
ByteArray SRPVerifier(ByteSpan N, ByteSpan G, ByteSpan Salt, const std::string& User, const std::string& Password);
// B = (k v + g^b) mod N, padded to the size of N.
ByteArray SRPServerValue(ByteSpan N, ByteSpan G, ByteSpan Verifier, ByteSpan B_);
// S = (A v^u)^b mod N (leading zero bytes stripped), u from A and B. False
// when A mod N is zero (RFC 5054 2.5.4) or a value does not fit.
bool SRPServerPremaster(ByteSpan N, ByteSpan Verifier, ByteSpan A, ByteSpan B, ByteSpan B_, SecureBytes& Premaster);

}  // namespace ovik
