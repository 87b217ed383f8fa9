// Small helpers that many files of the crypto library need; kept here so
// that each file does not carry its own copy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "crypto/provider/provider_errors.h"
#include "rtl/bytes.h"

namespace ovik::crypto_local {

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// True when the identifier octets equal the table entry.
inline bool Is(ByteSpan a, const ByteArray& b) {
  return a.size() == b.size() && std::equal(b.begin(), b.end(), a.begin());
}

inline ByteSpan Span(const void* p, int32_t n) {
  if (!p || n <= 0) return {};
  return ByteSpan(static_cast<const uint8_t*>(p), size_t(n));
}

[[noreturn]] inline void Err(int32_t Code, const std::string& Message) {
  throw EElBuiltInCryptoProviderError(Code, Message);
}

}  // namespace ovik::crypto_local
