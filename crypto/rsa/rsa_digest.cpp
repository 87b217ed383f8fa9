#include "crypto/rsa/rsa_digest.h"

#include <algorithm>

#include "asn1/oid_tables.h"
#include "crypto/provider/builtin_hash.h"
#include "crypto/rsa/rsa_der.h"

namespace ovik {

int32_t RSADigestSize(int32_t Algorithm) noexcept {
  // Every fixed-length digest of the hash engine. Left out: the checksums,
  // the MD5 + SHA-1 pair of SSL, Poly1305, the pass-through id and the
  // extendable-output functions, which are no digests MGF1, a PSS hash or
  // a DigestInfo can be built on.
  if ((Algorithm & 0x7FFFFF00) != SB_ALGORITHM_DGST_BASE) return -1;
  switch (Algorithm) {
    case SB_ALGORITHM_DGST_CRC32:
    case SB_ALGORITHM_DGST_SSL3:
    case SB_ALGORITHM_DGST_POLY1305:
    case SB_ALGORITHM_DGST_SHAKE128:
    case SB_ALGORITHM_DGST_SHAKE256:
    case SB_ALGORITHM_DGST_SHAKE128_LEN:
    case SB_ALGORITHM_DGST_SHAKE256_LEN:
    case 0x711F:  // CRC-32C
    case 0x71FE:  // pass-through
      return -1;
    default: break;
  }
  if (!TElBuiltInHashFunction::IsAlgorithmSupported(Algorithm)) return -1;
  try {
    return TElBuiltInHashFunction::GetDigestSizeBits(Algorithm) / 8;
  } catch (const std::exception&) {
    return -1;
  }
}

ByteArray RSAComputeDigest(int32_t Algorithm, std::initializer_list<ByteSpan> Parts) {
  if (RSADigestSize(Algorithm) < 0) return {};
  TElBuiltInHashFunction h(Algorithm);
  for (ByteSpan p : Parts) {
    while (!p.empty()) {
      size_t n = std::min<size_t>(p.size(), size_t(1) << 30);
      h.Update(p.data(), int32_t(n));
      p = p.subspan(n);
    }
  }
  return h.Finish();
}

namespace {
using rsa_der::Tlv;

ByteArray EncodeDigestInfo(ByteSpan OID, ByteSpan Digest, bool WithNull) {
  ByteArray alg = Tlv(0x06, OID);
  if (WithNull) {
    alg.push_back(0x05);
    alg.push_back(0x00);
  }
  ByteArray body = Tlv(0x30, alg);
  ByteArray d = Tlv(0x04, Digest);
  body.insert(body.end(), d.begin(), d.end());
  return Tlv(0x30, body);
}
}  // namespace

ByteArray RSAEncodeDigestInfo(int32_t Algorithm, ByteSpan Digest, bool WithNull) {
  int32_t size = RSADigestSize(Algorithm);
  ByteArray oid = GetOIDByHashAlgorithm(Algorithm);
  if (size < 0 || oid.empty() || Digest.size() != size_t(size)) return {};
  return EncodeDigestInfo(oid, Digest, WithNull);
}

bool RSAParseDigestInfo(ByteSpan Block, int32_t& Algorithm, ByteArray& Digest) {
  Algorithm = SB_ALGORITHM_UNKNOWN;
  Digest.clear();
  // Every DigestInfo we know is short: one-byte lengths throughout.
  if (Block.size() < 2 + 2 + 2 + 2 || Block[0] != 0x30 || Block[1] != Block.size() - 2) return false;
  if (Block[2] != 0x30 || Block[4] != 0x06) return false;
  size_t oidLen = Block[5];
  if (size_t(6) + oidLen > Block.size()) return false;
  ByteSpan oid = Block.subspan(6, oidLen);
  int32_t alg = GetHashAlgorithmByOID(oid);
  int32_t size = RSADigestSize(alg);
  if (size < 0) return false;
  size_t tail = size_t(size);
  if (Block.size() < tail) return false;
  ByteSpan digest = Block.subspan(Block.size() - tail);
  // Re-encode both permitted forms and demand a byte-exact match: this
  // rejects BER, garbage parameters and trailing data alike.
  bool ok = false;
  for (bool withNull : {true, false}) {
    ByteArray expect = EncodeDigestInfo(oid, digest, withNull);
    if (expect.size() == Block.size() && std::equal(expect.begin(), expect.end(), Block.begin())) ok = true;
  }
  if (!ok) return false;
  Algorithm = alg;
  Digest.assign(digest.begin(), digest.end());
  return true;
}

bool IsWeakSignatureDigest(int32_t Algorithm) noexcept {
  return Algorithm == SB_ALGORITHM_DGST_MD2 || Algorithm == SB_ALGORITHM_DGST_MD5 ||
         Algorithm == SB_ALGORITHM_DGST_SHA1;
}

bool IsRefusedSignatureDigest(int32_t Algorithm) noexcept {
  return Algorithm == SB_ALGORITHM_DGST_MD2 || Algorithm == SB_ALGORITHM_DGST_MD5;
}

}  // namespace ovik
