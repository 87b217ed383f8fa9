#pragma once
// The RC2-CBC parameters of RFC 2268 (SEQUENCE { version INTEGER OPTIONAL,
// iv OCTET STRING }), where the version encodes the effective key bits.
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

// True when the DER is exactly one SEQUENCE holding an optional INTEGER
// version (160 = 40 bits, 120 = 64, 58 = 128, 256 and above the bit count
// itself; without it 32 bits) and then an OCTET STRING IV. On false neither
// output is set.
bool RC2ReadParameters(ByteSpan params, ByteArray& iv, int32_t& effectiveBits);
// The DER of those parameters; the version is left out for 32 bits.
void RC2WriteParameters(ByteSpan iv, int32_t effectiveBits, ByteArray& der);

}  // namespace ovik
