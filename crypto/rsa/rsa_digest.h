#pragma once
// Digests used by the RSA and DSA paddings (MGF1, OAEP label hash, PSS M'
// digest, DSA seed expansion) and the DigestInfo structure of PKCS#1 v1.5
// signatures. Works on the digest contexts directly so that the public-key
// code needs no provider.
#include <cstdint>
#include <initializer_list>

#include "rtl/bytes.h"

namespace ovik {

// Digest size in bytes of a digest id (any fixed-length digest of the hash
// engine), -1 when the id is not one.
int32_t RSADigestSize(int32_t Algorithm) noexcept;
// Digest of the parts joined; empty for an unknown id.
ByteArray RSAComputeDigest(int32_t Algorithm, std::initializer_list<ByteSpan> Parts);

// DER DigestInfo { { digest OID, NULL }, OCTET STRING digest } (the NULL
// left out when WithNull is false, as some signers do); empty when
// the id has no OID or Digest has the wrong size.
ByteArray RSAEncodeDigestInfo(int32_t Algorithm, ByteSpan Digest, bool WithNull = true);
// Strict reader: the bytes must be exactly the DER DigestInfo of a known
// digest (parameters NULL or absent, digest of the digest's size, nothing
// after it). False and Algorithm 0x7FFF otherwise.
bool RSAParseDigestInfo(ByteSpan Block, int32_t& Algorithm, ByteArray& Digest);
// MD2, MD5 and SHA-1: flagged weak when a signature names them; new
// signatures must not use MD2 or MD5.
bool IsWeakSignatureDigest(int32_t Algorithm) noexcept;
bool IsRefusedSignatureDigest(int32_t Algorithm) noexcept;

}  // namespace ovik
