#pragma once
// The forms a token's DSA and ECDSA signatures travel in: tokens answer r||s,
// the rest of the system speaks DER SEQUENCE { INTEGER r, INTEGER s }.
#include <cstddef>
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

// The DER form of what a token returned. With a known half size n (the
// group order's byte length) an answer of exactly 2n bytes is r||s; else a
// strict DER signature passes unchanged; with n unknown (0) any other
// even-length answer is split in halves. Anything else raises 88094.
ByteArray PKCS11SignatureToDER(ByteSpan TokenOutput, size_t HalfSize);
// r||s with each half exactly HalfSize bytes, for C_Verify. Raises 88110
// when Der is no strict DER signature or r or s does not fit HalfSize bytes;
// with HalfSize 0 both values are sent without leading zero bytes.
ByteArray PKCS11SignatureFromDER(ByteSpan Der, size_t HalfSize);

// The digest mechanism and the MGF1 identifier PKCS#11 names a digest by in
// PSS and OAEP parameters; false for a digest it does not name.
bool PKCS11HashMechanisms(int32_t hash, uint64_t& mech, uint64_t& mgf);

}  // namespace ovik
