#pragma once
// The DER form of a DSA or ECDSA signature, SEQUENCE { INTEGER r, INTEGER s }.
#include "rtl/bytes.h"

namespace ovik {

// Reads the DER SEQUENCE of two INTEGERs strictly: definite lengths in their
// shortest form, minimal positive integers, nothing after the SEQUENCE.
// R and S receive the unsigned big-endian values (without the sign byte);
// on false they are left as they were.
bool DecodeSignaturePairDer(ByteSpan Der, ByteArray& R, ByteArray& S);
// The same reading, but zero is accepted and R and S receive the INTEGER
// contents as stored (a 0x00 sign byte kept).
bool DecodeSignaturePairDerContents(ByteSpan Der, ByteArray& R, ByteArray& S);

}  // namespace ovik
