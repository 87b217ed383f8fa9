// EC key generation, ECDSA and the ECPrivateKey encoding.
#include "crypto/pubkey/ecdsa.h"

#include <cstring>

#include "crypto/pubkey/ec_engine.h"
#include "crypto/pubkey/ec_p256_field.h"
#include "crypto/pubkey/ec_p256_table.h"
#include "crypto/pubkey/ec_random.h"
#include "crypto/random/random.h"
#include "crypto/rsa/lint_holder.h"

namespace ovik {

namespace {

struct Curve {
  TElECCurveContext ctx;
  TElECScalarField n;
  ByteArray gx, gy;
  size_t nLen, qLen;
  Curve(ByteSpan A, ByteSpan B, ByteSpan X, ByteSpan Y, ByteSpan N, ByteSpan P, uint32_t FieldType)
      : ctx(Check(FieldType), P, A, B), n(N), gx(ToByteArray(X)), gy(ToByteArray(Y)) {
    nLen = n.Bytes();
    qLen = size_t(ECBitLength(P) + 7) / 8;
  }
  static bool Check(uint32_t FieldType) {
    if (FieldType != SB_EC_FLD_TYPE_FP && FieldType != SB_EC_FLD_TYPE_F2MP) throw EElECError("Unsupported field");
    return FieldType == SB_EC_FLD_TYPE_F2MP;
  }
};

size_t QLen(ByteSpan P, uint32_t FieldType) {
  const int bits = ECBitLength(P);
  return size_t(FieldType == SB_EC_FLD_TYPE_F2MP ? bits + 6 : bits + 7) / 8;
}

void WriteTrunc(ByteSpan v, uint8_t* out, size_t& size) {
  ByteArray t = ECTrimLeadingZeros(v);
  if (!t.empty()) std::memcpy(out, t.data(), t.size());
  size = t.size();
}

// A key value at its full width: a scalar or coordinate whose top byte happens
// to be zero keeps it, so the length of what is stored and exported never
// depends on the value.
void WriteFixed(ByteSpan v, size_t width, uint8_t* out, size_t& size) {
  ByteArray t = ECTrimLeadingZeros(v);
  const size_t pad = width > t.size() ? width - t.size() : 0;
  std::memset(out, 0, pad);
  if (!t.empty()) std::memcpy(out + pad, t.data(), t.size());
  size = pad + t.size();
  SecureZero(t.data(), t.size());
}

// A uniform scalar in [1, N-1]: nLen + 8 random bytes reduced mod N (the
// bias is below 2^-64), drawn again on zero.
ByteArray RandomScalar(const TElECScalarField& n) {
  for (;;) {
    SecureBytes raw(n.Bytes() + 8);
    ECRandomBytes(raw.data(), raw.size());
    ByteArray k = n.Reduce(raw);
    if (!n.IsZero(k)) return k;
  }
}

// e: the hash as an integer, cut to the leftmost bits of N's length unless
// the whole hash is asked for.
ByteArray HashInteger(ByteSpan hash, int nBits, uint32_t flags) {
  ByteArray e = ToByteArray(hash);
  const int t = int(8 * hash.size()) - nBits;
  if (!(flags & ECDSA_FLAG_WHOLE_HASH) && t > 0) {
    const int bytes = t / 8, bits = t % 8;
    e.erase(e.end() - bytes, e.end());
    if (bits) {
      for (size_t i = e.size(); i-- > 0;) {
        e[i] = uint8_t(e[i] >> bits);
        if (i) e[i] |= uint8_t(e[i - 1] << (8 - bits));
      }
    }
  }
  return e;
}

// Whether the curve may hold points outside the subgroup of order N. Binary
// curves always have an even order. On a prime curve #E <= p + 1 + 2 sqrt(p)
// (Hasse), so a cofactor of 2 or more needs 2 N <= p + 1 + 2^(ceil(bits/2) + 1).
bool MayHaveCofactor(bool Binary, ByteSpan P, ByteSpan N) {
  if (Binary) return true;
  TLIntHolder p(P), n(N), bound;
  LIntZero(bound);
  LIntSetBit(bound, (LIntBitCount(p) + 1) / 2 + 1, true);
  LIntAdd(bound, p, bound);
  LIntIncrement(bound);
  LIntShlOne(n);
  return !LIntGreater(n, bound);
}

// P-256 with its standard generator: signing and verification then run
// on fixed-width limbs, without long integers or the heap.
bool IsP256(ByteSpan A, ByteSpan B, ByteSpan X, ByteSpan Y, ByteSpan N, ByteSpan P, uint32_t FieldType) {
  if (FieldType != SB_EC_FLD_TYPE_FP) return false;
  const uint64_t a3[4] = {kP256Prime[0] - 3, kP256Prime[1], kP256Prime[2], kP256Prime[3]};
  auto is = [](ByteSpan v, const uint64_t* want) {
    uint64_t w[4];
    return ECBytesToLimbs(v, w, 4) && std::memcmp(w, want, sizeof w) == 0;
  };
  uint64_t x[4], y[4];
  return is(P, kP256Prime) && is(A, a3) && is(B, kP256B) && is(N, kP256Order) && ECBytesToLimbs(X, x, 4) &&
         ECBytesToLimbs(Y, y, 4) && P256IsGenerator(x, y);
}

// e as HashInteger gives it, reduced mod n; false for a whole hash longer
// than n, which the general path takes.
bool P256HashScalar(ByteSpan hash, uint32_t flags, uint64_t* e) {
  if (hash.size() > 32) {
    if (flags & ECDSA_FLAG_WHOLE_HASH) return false;
    hash = hash.first(32);  // the leftmost 256 bits
  }
  uint64_t v[5] = {};
  ECBytesToLimbs(hash, v, 4);
  P256ReduceScalar(e, v);
  return true;
}

// 32 big-endian bytes of a value below 2^256, leading zeros left out.
void WriteP256Trunc(const uint64_t* v, uint8_t* out, size_t& size) {
  uint8_t be[32];
  for (int i = 0; i < 32; ++i) be[i] = uint8_t(v[3 - i / 8] >> (56 - 8 * (i % 8)));
  size_t skip = 0;
  while (skip < 32 && be[skip] == 0) ++skip;
  std::memcpy(out, be + skip, 32 - skip);
  size = 32 - skip;
}

// The P-256 form of SignECDSA: the same draws of the nonce (nLen + 8 random
// bytes reduced mod n, again on zero), all of it in constant time.
bool SignP256(const uint64_t* e, ByteSpan D, uint8_t* R, size_t& RSize, uint8_t* S, size_t& SSize) {
  uint64_t d[5] = {}, dn[4], k[5], kn[4], r[4], s[4];
  uint8_t raw[40];
  ECBytesToLimbs(D, d, 4);
  P256ReduceScalar(dn, d);
  const bool fast = P256FastKernels();
  bool done = false;
  while (!done) {
    ECRandomBytes(raw, sizeof raw);
    ECBytesToLimbs(ByteSpan(raw, sizeof raw), k, 5);
    P256ReduceScalar(kn, k);
    if ((kn[0] | kn[1] | kn[2] | kn[3]) == 0) continue;
    done = P256SignDigest(fast, e, dn, kn, r, s);
  }
  WriteP256Trunc(r, R, RSize);
  WriteP256Trunc(s, S, SSize);
  SecureZero(d, sizeof d);
  SecureZero(dn, sizeof dn);
  SecureZero(k, sizeof k);
  SecureZero(kn, sizeof kn);
  SecureZero(raw, sizeof raw);
  return true;
}

}  // namespace

bool GenerateECKey(ByteSpan A, ByteSpan B, ByteSpan X, ByteSpan Y, ByteSpan N, ByteSpan P, uint32_t FieldType,
                   uint32_t Field, uint8_t* D, size_t& DSize, uint8_t* QX, size_t& QXSize, uint8_t* QY,
                   size_t& QYSize) {
  const size_t nLen = size_t(ECBitLength(N) + 7) / 8, qLen = QLen(P, FieldType);
  if (!D || !QX || !QY || DSize < nLen || QXSize < qLen || QYSize < qLen) {
    DSize = nLen;
    QXSize = QYSize = qLen;
    return false;
  }
  Curve c(A, B, X, Y, N, P, FieldType);
  ByteArray d = RandomScalar(c.n);
  ByteArray qx, qy;
  c.ctx.BaseMult(c.gx, c.gy, d, c.n.Bits(), qx, qy);
  WriteFixed(d, nLen, D, DSize);
  WriteFixed(qx, qLen, QX, QXSize);
  WriteFixed(qy, qLen, QY, QYSize);
  SecureZero(d.data(), d.size());
  return true;
}

bool SignECDSA(ByteSpan Hash, ByteSpan D, ByteSpan A, ByteSpan B, ByteSpan X, ByteSpan Y, ByteSpan N, ByteSpan P,
               uint32_t FieldType, uint32_t Field, uint32_t Flags, uint8_t* R, size_t& RSize, uint8_t* S,
               size_t& SSize) {
  const size_t nLen = size_t(ECBitLength(N) + 7) / 8;
  if (D.size() > nLen) throw EElECError("Invalid EC parameter");
  if (!R || !S || RSize < nLen || SSize < nLen) {
    RSize = SSize = nLen;
    return false;
  }
  if (uint64_t e4[4]; IsP256(A, B, X, Y, N, P, FieldType) && P256HashScalar(Hash, Flags, e4))
    return SignP256(e4, D, R, RSize, S, SSize);
  Curve c(A, B, X, Y, N, P, FieldType);
  const ByteArray e = c.n.Reduce(HashInteger(Hash, c.n.Bits(), Flags));
  ByteArray d = c.n.Reduce(D);
  for (;;) {
    ByteArray k = RandomScalar(c.n);
    ByteArray x1, y1;
    if (!c.ctx.BaseMult(c.gx, c.gy, k, c.n.Bits(), x1, y1)) continue;
    ByteArray r = c.n.Reduce(x1);
    if (c.n.IsZero(r)) continue;
    // s = k^-1 (e + d r) mod n
    ByteArray s = c.n.Mul(c.n.Inverse(k), c.n.Add(e, c.n.Mul(d, r)));
    SecureZero(k.data(), k.size());
    if (c.n.IsZero(s)) continue;
    WriteTrunc(r, R, RSize);
    WriteTrunc(s, S, SSize);
    SecureZero(d.data(), d.size());
    return true;
  }
}

bool VerifyECDSA(ByteSpan Hash, ByteSpan QX, ByteSpan QY, ByteSpan R, ByteSpan S, ByteSpan A, ByteSpan B, ByteSpan X,
                 ByteSpan Y, ByteSpan N, ByteSpan P, uint32_t FieldType, uint32_t Field, uint32_t Flags) {
  const size_t qLen = size_t(ECBitLength(P) + 7) / 8;
  if (QX.size() > qLen || QY.size() > qLen) return false;
  if (uint64_t e4[4]; IsP256(A, B, X, Y, N, P, FieldType) && P256HashScalar(Hash, Flags, e4)) {
    uint64_t qx[4], qy[4], r[4], s[4];
    // r or s of 2^256 or more is not below n
    if (!ECBytesToLimbs(R, r, 4) || !ECBytesToLimbs(S, s, 4)) return false;
    ECBytesToLimbs(QX, qx, 4);
    ECBytesToLimbs(QY, qy, 4);
    return P256VerifyDigest(P256FastKernels(), e4, qx, qy, r, s);
  }
  Curve c(A, B, X, Y, N, P, FieldType);
  if (c.n.IsZero(R) || c.n.IsZero(S) || !c.n.Less(R) || !c.n.Less(S)) return false;
  // A public key off the curve never verifies, nor one outside the subgroup
  // of order N: with a point of small order a forger picks u2 as a multiple
  // of that order and u2 Q vanishes.
  if (!c.ctx.IsOnCurve(QX, QY)) return false;
  if (MayHaveCofactor(FieldType == SB_EC_FLD_TYPE_F2MP, P, N)) {
    ByteArray ox, oy;
    if (c.ctx.ScalarMult(QX, QY, N, c.n.Bits(), ox, oy)) return false;
  }
  const ByteArray e = c.n.Reduce(HashInteger(Hash, c.n.Bits(), Flags));
  const ByteArray r = c.n.Reduce(R), w = c.n.Inverse(c.n.Reduce(S));
  const ByteArray u1 = c.n.Mul(e, w), u2 = c.n.Mul(r, w);
  ByteArray x, y;
  if (!c.ctx.DoubleMult(c.gx, c.gy, u1, QX, QY, u2, c.n.Bits(), x, y)) return false;
  return c.n.Reduce(x) == r;
}

// ---------------- ECPrivateKey ----------------

namespace {
void DerAppend(ByteArray& out, uint8_t tag, ByteSpan body) {
  out.push_back(tag);
  const size_t len = body.size();
  if (len < 0x80) {
    out.push_back(uint8_t(len));
  } else if (len < 0x100) {
    out.push_back(0x81);
    out.push_back(uint8_t(len));
  } else {
    out.push_back(0x82);
    out.push_back(uint8_t(len >> 8));
    out.push_back(uint8_t(len));
  }
  out.insert(out.end(), body.begin(), body.end());
}
}  // namespace

bool EncodeECPrivateKey(ByteSpan D, ByteSpan QX, ByteSpan QY, uint32_t Curve, uint8_t* Buffer, size_t& Size) {
  ByteArray body, oid, params, bits, pub;
  const uint8_t version = 1;
  DerAppend(body, 0x02, ByteSpan(&version, 1));
  DerAppend(body, 0x04, D);
  // Every curve of the table is named by its OID; explicit curves get an
  // empty identifier.
  DerAppend(oid, 0x06, GetOIDByCurve(Curve));
  DerAppend(body, 0xA0, oid);
  bits.push_back(0x00);
  bits.push_back(0x04);
  bits.insert(bits.end(), QX.begin(), QX.end());
  bits.insert(bits.end(), QY.begin(), QY.end());
  DerAppend(pub, 0x03, bits);
  DerAppend(body, 0xA1, pub);
  ByteArray der;
  DerAppend(der, 0x30, body);
  SecureZero(body.data(), body.size());
  const bool fits = Buffer && Size >= der.size();
  if (fits) std::memcpy(Buffer, der.data(), der.size());
  Size = der.size();
  SecureZero(der.data(), der.size());
  return fits;
}

// ---------------- external generation ----------------

bool IsExternalGenerationAvailable() { return false; }

namespace {
void IntExternalGenerate(ByteArray& d, ByteArray& qx, ByteArray& qy) {
  d.clear();
  qx.clear();
  qy.clear();
  throw EElNotImplementedError("Method not implemented for the active platform: SBECDSA.IntExternalGenerate()");
}
}  // namespace

bool ExternalGenerateECKey(ByteSpan A, ByteSpan B, ByteSpan X, ByteSpan Y, ByteSpan N, ByteSpan P, uint32_t Curve,
                           ByteSpan CurveOID, uint32_t FieldType, uint32_t Field, uint8_t* D, size_t& DSize,
                           uint8_t* QX, size_t& QXSize, uint8_t* QY, size_t& QYSize) {
  const size_t nLen = size_t(ECBitLength(N) + 7) / 8, qLen = QLen(P, FieldType);
  if (!D || !QX || !QY || DSize < nLen || QXSize < qLen || QYSize < qLen) {
    DSize = nLen;
    QXSize = QYSize = qLen;
    return false;
  }
  try {
    ByteArray d, qx, qy;
    IntExternalGenerate(d, qx, qy);
    return false;
  } catch (...) {
    DefaultExceptionHandler();  // rethrows only what is fatal
    return false;
  }
}

}  // namespace ovik
