#include "crypto/dsa/dsa.h"

#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/math/fixed_width.h"
#include "crypto/pubkey/dsa_sig_der.h"
#include "crypto/random/random.h"
#include "crypto/rsa/lint_holder.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/rsa/rsa_digest.h"

namespace ovik {

using namespace rsa_der;

namespace {

ByteSpan Span(const void* p, int32_t n) {
  if (!p || n <= 0) return {};
  return ByteSpan(static_cast<const uint8_t*>(p), size_t(n));
}

size_t ByteLen(ByteSpan v) { return StripZeros(v).size(); }

bool Cancelled(const LIntProgressCallback& Callback, void* Data) { return Callback && !Callback(Data); }

int32_t SeedHash(int32_t QBits) {
  if (QBits == 160) return SB_ALGORITHM_DGST_SHA1;
  if (QBits <= 224) return SB_ALGORITHM_DGST_SHA224;
  if (QBits <= 256) return SB_ALGORITHM_DGST_SHA256;
  if (QBits <= 384) return SB_ALGORITHM_DGST_SHA384;
  return SB_ALGORITHM_DGST_SHA512;
}

using mpn::limb;
using mpn::SecureLimbs;

// Uniform value in [1, Q - 1]: 64 extra random bits make the bias negligible.
// The reduction runs in time that depends on Q's width only, and K keeps
// Q's digit count whatever its value.
void DefaultNonce(PLInt K, PLInt Q) {
  const size_t qlen = (size_t(LIntBitCount(Q)) + 7) / 8, qn = (qlen + 7) / 8;
  SecureBytes b(qlen + 8);
  RandomGenerate(b.data(), b.size());
  SecureLimbs r((b.size() + 7) / 8, 0), qm1 = mpn::LimbsOf(Q, qn), k(qn);
  for (size_t i = 0; i < b.size(); i++) r[i / 8] |= limb(b[i]) << (8 * (i % 8));  // little-endian
  mpn::Sub(qm1.data(), qm1.data(), qn, SecureLimbs{1}.data(), 1);
  mpn::ReduceBits(k.data(), r.data(), r.size(), qm1.data(), qn);
  SecureLimbs one(qn, 0);
  one[0] = 1;
  mpn::AddN(k.data(), k.data(), one.data(), qn);
  LIntZero(K);
  for (size_t i = 0; i < 2 * qn; i++) K->Digits[i] = uint32_t(k[i / 2] >> (32 * (i % 2)));
  K->Length = int32_t(2 * qn);
  K->Sign = 1;
}

// The hash's leftmost bytes, as many as Q has.
void HashToInt(ByteSpan Hash, size_t QLen, PLInt H) {
  if (Hash.size() > QLen) Hash = Hash.first(QLen);
  ByteArray h = StripZeros(Hash);
  LIntFromPointer(H, h.data(), h.size());
}

bool PutSizes(std::initializer_list<std::pair<ByteSpan, std::pair<void*, int32_t*>>> Items) {
  bool fit = true;
  for (auto& it : Items)
    if (!it.second.first || *it.second.second < int32_t(it.first.size())) fit = false;
  for (auto& it : Items) {
    if (fit && !it.first.empty()) std::memcpy(it.second.first, it.first.data(), it.first.size());
    *it.second.second = int32_t(it.first.size());
  }
  return fit;
}

ByteArray DropOneZero(ByteArray v) {
  if (!v.empty() && v[0] == 0 && v.size() > 1) v.erase(v.begin());
  return v;
}

}  // namespace

// --- generation ----------------------------------------------------------------------

bool GenerateDSAKey(int32_t PBits, int32_t QBits, void* P, int32_t& PSize, void* Q, int32_t& QSize, void* G,
                    int32_t& GSize, void* Y, int32_t& YSize, void* X, int32_t& XSize,
                    const LIntProgressCallback& Callback, void* Data) {
  if (QBits < 160 || QBits > 512 || QBits % 8 != 0 || PBits % 32 != 0) return false;
  // Below Q + 64 bits no P = 1 mod 2Q of PBits bits exists often enough to
  // be found; the search would never end.
  if (PBits < QBits + 64) return false;
  int32_t pLen = PBits / 8, qLen = QBits / 8;
  if (!P || !Q || !G || !Y || !X || PSize < pLen || GSize < pLen || YSize < pLen || QSize < qLen || XSize < qLen) {
    PSize = GSize = YSize = pLen;
    QSize = XSize = qLen;
    return false;
  }
  int32_t alg = SeedHash(QBits);
  size_t outlen = size_t(RSADigestSize(alg));
  TLIntHolder q, p, o, w, xp, c, twoq, g, e, h, hm, x, rem;
  size_t n = (size_t(PBits) + 8 * outlen - 1) / (8 * outlen);
  for (;;) {
    ByteArray seed;
    for (;;) {
      seed = RandomGenerate(outlen);
      ByteArray d = RSAComputeDigest(alg, {seed});
      LIntFromPointer(q, d.data(), d.size());
      if (8 * outlen > size_t(QBits)) LIntShr(q, int32_t(8 * outlen) - QBits);
      LIntSetBit(q, 0, true);
      LIntSetBit(q, QBits - 1, true);
      if (Cancelled(Callback, Data)) return false;
      if (LIntIsPrime(q)) break;
    }
    LIntCopy(twoq, q);
    LIntShlOne(twoq);
    ByteArray ob = seed;  // o as outlen big-endian bytes, counting modulo 2^(8 outlen)
    bool found = false;
    for (int32_t counter = 0; counter < 4096 && !found; ++counter) {
      ByteArray wb;
      for (size_t j = 0; j < n; ++j) {
        for (size_t i = outlen; i-- > 0;)
          if (++ob[i] != 0) break;
        ByteArray v = RSAComputeDigest(alg, {ob});
        wb.insert(wb.end(), v.begin(), v.end());
      }
      LIntFromPointer(w, wb.data(), wb.size());
      LIntShr(w, int32_t(8 * outlen * n) - PBits + 1);
      LIntSetBit(w, PBits - 1, true);
      LIntCopy(xp, w);
      LIntMod(xp, twoq, c);
      LIntDecrement(c);
      LIntSub(xp, c, p);
      if (LIntBitCount(p) == PBits) {
        if (LIntIsPrime(p)) {
          found = true;
          break;
        }
        if (Cancelled(Callback, Data)) return false;
      }
    }
    if (found) break;
  }
  // G = h^((p - 1) / q) mod p, redrawn until it is neither 0 nor 1.
  LIntDivMod(p, q, e, rem);
  do {
    RandomGenerateLInt(h, pLen);
    LIntMod(h, p, hm);
    LIntModPowerMontgomery(hm, e, p, g);
  } while (LIntBitCount(g) < 2);
  DefaultNonce(x, q);
  // Y = G^x mod P with x, secret, at Q's width.
  const size_t pn = (size_t(pLen) + 7) / 8, qn = (size_t(qLen) + 7) / 8;
  const SecureLimbs pl = mpn::LimbsOf(p, pn), xl = mpn::LimbsOf(x, qn);
  SecureLimbs yl(pn);
  mpn::SecretModExp(mpn::Montgomery(pl.data(), pn, true), yl.data(), mpn::LimbsOf(g, pn).data(), xl.data(), qn);
  ByteArray bp = LIntBytes(p, size_t(pLen)), bq = LIntBytes(q, size_t(qLen)), bg = LIntBytes(g, size_t(pLen)),
            by(static_cast<size_t>(pLen)), bx(static_cast<size_t>(qLen));
  mpn::StoreBE(by.data(), by.size(), yl.data(), pn);
  mpn::StoreBE(bx.data(), bx.size(), xl.data(), qn);
  bool ok = PutSizes({{bp, {P, &PSize}}, {bq, {Q, &QSize}}, {bg, {G, &GSize}}, {by, {Y, &YSize}}, {bx, {X, &XSize}}});
  std::fill(bx.begin(), bx.end(), 0);
  return ok;
}

bool GenerateDSAKeyAndBlob(int32_t PBits, void* P, int32_t& PSize, void* Q, int32_t& QSize, void* G, int32_t& GSize,
                           void* Y, int32_t& YSize, void* X, int32_t& XSize, void* Blob, int32_t& BlobSize,
                           const LIntProgressCallback& Callback, void* Data) {
  int32_t pLen = PBits / 8, blobLen = 4 * pLen + 85;
  if (!P || !Q || !G || !Y || !X || !Blob || PSize < pLen || YSize < pLen || GSize < pLen || XSize < 20 ||
      QSize < 20 || BlobSize < blobLen) {
    PSize = YSize = GSize = XSize = pLen;
    QSize = 20;
    BlobSize = blobLen;
    return false;
  }
  if (!GenerateDSAKey(PBits, 160, P, PSize, Q, QSize, G, GSize, Y, YSize, X, XSize, Callback, Data)) return false;
  return DSAEncodePrivateKey(P, PSize, Q, QSize, G, GSize, Y, YSize, X, XSize, Blob, BlobSize);
}

// --- signing and verification ------------------------------------------------------------

bool SignDSAEx(const void* Hash, int32_t HashSize, const void* P, int32_t PSize, const void* Q, int32_t QSize,
               const void* G, int32_t GSize, const void* X, int32_t XSize, void* R, int32_t& RSize, void* S,
               int32_t& SSize, const TDSANonceSource& Nonces) {
  size_t qLen = ByteLen(Span(Q, QSize));
  if (!R || !S || RSize < int32_t(qLen) || SSize < int32_t(qLen)) {
    RSize = SSize = int32_t(qLen);
    return false;
  }
  size_t pLen = ByteLen(Span(P, PSize));
  if (pLen > 3072 || qLen > pLen || ByteLen(Span(G, GSize)) > pLen) return false;
  TLIntHolder p(Span(P, PSize)), q(Span(Q, QSize)), g(Span(G, GSize)), h, k;
  if (qLen == 0 || LIntBitCount(q) < 2 || !LIntGreater(p, q) || !LIntGreater(p, g) || LIntBitCount(g) < 2 ||
      LIntIsEven(p) || LIntIsEven(q))
    return false;
  // x and the nonces are secret: they are held at q's width and every step
  // on them runs in time that depends on the widths only; r and s are
  // public once made.
  const SecureLimbs pl = mpn::PublicLimbs(Span(P, PSize)), ql = mpn::PublicLimbs(Span(Q, QSize));
  const size_t pn = pl.size(), qn = ql.size();
  const SecureLimbs gl = mpn::LimbsOf(g, pn);
  // 0 < x < q, found at x's own width.
  auto inRange = [&](const SecureLimbs& v) {
    SecureLimbs wide(v.size(), 0), zero(v.size(), 0);
    std::copy(ql.begin(), ql.end(), wide.begin());
    limb ok = mpn::LessMask(v.data(), wide.data(), v.size()) & ~mpn::EqualMask(v.data(), zero.data(), v.size());
    CTDeclassify(&ok, sizeof ok);
    return ok != 0;
  };
  SecureLimbs x = mpn::SecretLimbs(Span(X, XSize), qn);
  if (!inRange(x)) return false;
  x.resize(qn);
  const mpn::Montgomery montP(pl.data(), pn, true), montQ(ql.data(), qn, true);
  SecureLimbs hq(qn), qm2 = ql;
  HashToInt(Span(Hash, HashSize), qLen, h);
  const SecureLimbs hl = mpn::LimbsOf(h, (size_t(h->Length) + 1) / 2);
  montQ.Mod(hq.data(), hl.data(), hl.size());
  mpn::Sub(qm2.data(), qm2.data(), qn, SecureLimbs{2}.data(), 1);
  for (int attempt = 0; attempt < 64; ++attempt) {
    Nonces(k, q);
    SecureLimbs kl = mpn::LimbsOf(k, std::max(qn, (size_t(std::max(k->Length, 0)) + 1) / 2));
    if (!inRange(kl)) continue;
    kl.resize(qn);
    SecureLimbs t(pn), r(qn), s(qn), kinv(qn), u(qn), fix(qn);
    mpn::SecretModExp(montP, t.data(), gl.data(), kl.data(), qn);
    montQ.Mod(r.data(), t.data(), pn);
    CTDeclassify(r.data(), qn * sizeof(limb));
    if (mpn::Normalized(r.data(), qn) == 0) continue;
    // k^-1 = k^(q - 2) mod q, q being prime.
    mpn::PublicExponentModExp(montQ, kinv.data(), kl.data(), qm2.data(), qn);
    // s := k^-1 (h + x r) mod q.
    montQ.MulMod(u.data(), x.data(), r.data());
    const limb carry = mpn::AddN(u.data(), u.data(), hq.data(), qn);
    const limb borrow = mpn::SubN(fix.data(), u.data(), ql.data(), qn);
    mpn::CondCopy(0 - (carry | (borrow ^ 1)), u.data(), fix.data(), qn);
    montQ.MulMod(s.data(), u.data(), kinv.data());
    CTDeclassify(s.data(), qn * sizeof(limb));
    if (mpn::Normalized(s.data(), qn) == 0) continue;
    ByteArray br(qLen), bs(qLen);
    mpn::StoreBE(br.data(), qLen, r.data(), qn);
    mpn::StoreBE(bs.data(), qLen, s.data(), qn);
    PutBytes(br, R, RSize);
    PutBytes(bs, S, SSize);
    return true;
  }
  return false;  // a nonce source that keeps giving unusable values
}

bool SignDSA(const void* Hash, int32_t HashSize, const void* P, int32_t PSize, const void* Q, int32_t QSize,
             const void* G, int32_t GSize, const void* X, int32_t XSize, void* R, int32_t& RSize, void* S,
             int32_t& SSize) {
  return SignDSAEx(Hash, HashSize, P, PSize, Q, QSize, G, GSize, X, XSize, R, RSize, S, SSize, DefaultNonce);
}

bool VerifyDSA(const void* Hash, int32_t HashSize, const void* P, int32_t PSize, const void* Q, int32_t QSize,
               const void* G, int32_t GSize, const void* Y, int32_t YSize, const void* R, int32_t RSize,
               const void* S, int32_t SSize) {
  ByteSpan qs = Span(Q, QSize);
  size_t qLen = ByteLen(qs);
  ByteArray rb = StripZeros(Span(R, RSize)), sb = StripZeros(Span(S, SSize));
  if (qLen == 0 || rb.empty() || sb.empty() || rb.size() > qLen || sb.size() > qLen) return false;
  // Values longer than P cannot be below it: refuse them before they reach
  // the long integers (which hold at most 3072 bytes).
  size_t pLen = ByteLen(Span(P, PSize));
  if (pLen > 3072 || ByteLen(Span(G, GSize)) > pLen || ByteLen(Span(Y, YSize)) > pLen || qLen > pLen) return false;
  TLIntHolder p(Span(P, PSize)), q(qs), g(Span(G, GSize)), y(Span(Y, YSize)), r(rb), s(sb), h, w, gcd, u1, u2, t, a,
      b, v;
  if (!LIntGreater(q, r) || !LIntGreater(q, s) || !LIntGreater(p, q) || !LIntGreater(p, g) || !LIntGreater(p, y) ||
      LIntBitCount(g) < 2 || LIntBitCount(y) < 2)
    return false;
  HashToInt(Span(Hash, HashSize), qLen, h);
  LIntExtendedGCD(s, q, gcd, w);
  if (!LIntIsOne(gcd)) return false;
  LIntMult(h, w, t);
  LIntMod(t, q, u1);
  LIntMult(r, w, t);
  LIntMod(t, q, u2);
  LIntModPowerMontgomery(g, u1, p, a);
  LIntModPowerMontgomery(y, u2, p, b);
  LIntMult(a, b, t);
  LIntMod(t, p, a);
  LIntMod(a, q, v);
  return LIntEqual(v, r);
}

bool ValidateDSAKey(const void* P, int32_t PSize, const void* Q, int32_t QSize, const void* G, int32_t GSize,
                    const void* Y, int32_t YSize, const void* X, int32_t XSize, bool HasPrivateKey, bool Strict) {
  TLIntHolder p(Span(P, PSize)), q(Span(Q, QSize)), g(Span(G, GSize)), y(Span(Y, YSize)), x(Span(X, XSize)), t, qq, r;
  if (LIntIsZero(q) || LIntIsZero(p)) return false;
  if (Strict && (!LIntIsPrime(p) || !LIntIsPrime(q))) return false;
  int32_t pb = LIntBitCount(p), qb = LIntBitCount(q);
  if (qb % 8 != 0 || pb <= 511 || pb % 64 != 0) return false;
  LIntMod(p, q, r);
  if (!LIntIsOne(r)) return false;
  if (!LIntGreater(p, g) || LIntBitCount(g) < 2) return false;
  if (Strict) {
    LIntModPowerMontgomery(g, q, p, t);
    if (!LIntIsOne(t)) return false;
  }
  if (!LIntGreater(p, y)) return false;
  if (HasPrivateKey) {
    if (!LIntGreater(q, x) || LIntIsZero(x)) return false;
    if (Strict) {
      LIntModPowerMontgomery(g, x, p, t);
      if (!LIntEqual(t, y)) return false;
    }
  }
  return true;
}

// --- encodings -------------------------------------------------------------------------------

bool DSAEncodePrivateKey(const void* P, int32_t PSize, const void* Q, int32_t QSize, const void* G, int32_t GSize,
                         const void* Y, int32_t YSize, const void* X, int32_t XSize, void* Blob, int32_t& BlobSize) {
  const uint8_t zero = 0;
  ByteArray der = Seq({Tlv(0x02, ByteSpan(&zero, 1)), UInt(Span(P, PSize)), UInt(Span(Q, QSize)),
                       UInt(Span(G, GSize)), UInt(Span(Y, YSize)), UInt(Span(X, XSize))});
  bool ok = PutBytes(der, Blob, BlobSize);
  std::fill(der.begin(), der.end(), 0);
  return ok;
}

namespace {
std::unique_ptr<TElASN1ConstrainedTag> ParseOrRaise(ByteSpan Blob) {
  auto t = Parse(Blob);
  if (!t || t->GetCount() < 1) throw ERozozuRazivuzeError(515, "");
  return t;
}
}  // namespace

bool DSADecodePrivateKeyPlain(const void* Blob, int32_t BlobSize, void* P, int32_t& PSize, void* Q, int32_t& QSize,
                              void* G, int32_t& GSize, void* Y, int32_t& YSize, void* X, int32_t& XSize) {
  auto tree = ParseOrRaise(Span(Blob, BlobSize));
  const TElASN1ConstrainedTag* seq = Constructed(tree.get(), 0, 0x30);
  if (!seq || seq->GetCount() != 6) throw ERozozuRazivuzeError(516, "");
  for (int32_t i = 0; i < 6; ++i)
    if (!Simple(seq, i, 0x02)) throw ERozozuRazivuzeError(516, "");
  ByteArray v = Simple(seq, 0, 0x02)->GetContent();
  if (v.size() != 1 || v[0] != 0) throw ERozozuRazivuzeError(516, "");
  ByteArray c[5];
  for (int32_t i = 0; i < 5; ++i) c[i] = DropOneZero(Simple(seq, i + 1, 0x02)->GetContent());
  bool ok = PutSizes({{c[0], {P, &PSize}}, {c[1], {Q, &QSize}}, {c[2], {G, &GSize}}, {c[3], {Y, &YSize}},
                      {c[4], {X, &XSize}}});
  std::fill(c[4].begin(), c[4].end(), 0);
  return ok;
}

bool DSADecodePrivateKeyPKCS8(const void* Blob, int32_t BlobSize, void* P, int32_t& PSize, void* Q, int32_t& QSize,
                              void* G, int32_t& GSize, void* Y, int32_t& YSize, void* X, int32_t& XSize) {
  static const uint8_t kIdDsa[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
  auto tree = ParseOrRaise(Span(Blob, BlobSize));
  const TElASN1ConstrainedTag* seq = Constructed(tree.get(), 0, 0x30);
  if (!seq || seq->GetCount() != 3 || !Simple(seq, 0, 0x02) || !Simple(seq, 2, 0x04))
    throw ERozozuRazivuzeError(516, "");
  const TElASN1ConstrainedTag* alg = Constructed(seq, 1, 0x30);
  if (!alg || alg->GetCount() != 2 || !Simple(alg, 0, 0x06) || !Constructed(alg, 1, 0x30) ||
      Simple(alg, 0, 0x06)->GetContent() != ByteArray(std::begin(kIdDsa), std::end(kIdDsa)))
    throw ERozozuRazivuzeError(516, "");
  const TElASN1ConstrainedTag* params = Constructed(alg, 1, 0x30);
  if (params->GetCount() != 3 || !Simple(params, 0, 0x02) || !Simple(params, 1, 0x02) || !Simple(params, 2, 0x02))
    throw ERozozuRazivuzeError(0, "Invalid DSA parameters");
  ByteArray inner = Simple(seq, 2, 0x04)->GetContent();
  auto xt = Parse(inner);
  if (!xt || xt->GetCount() != 1 || !Simple(xt.get(), 0, 0x02)) throw ERozozuRazivuzeError(516, "");
  ByteArray p = DropOneZero(Simple(params, 0, 0x02)->GetContent());
  ByteArray q = DropOneZero(Simple(params, 1, 0x02)->GetContent());
  ByteArray g = DropOneZero(Simple(params, 2, 0x02)->GetContent());
  ByteArray x = DropOneZero(Simple(xt.get(), 0, 0x02)->GetContent());
  std::fill(inner.begin(), inner.end(), 0);
  // Y is computed, and sized by its real length (that of p).
  TLIntHolder pl(p), gl(g), xl(x), yl;
  if (LIntIsZero(pl)) throw ERozozuRazivuzeError(516, "");
  LIntModPowerMontgomery(gl, xl, pl, yl);
  ByteArray y = LIntBytes(yl, StripZeros(p).size());
  bool ok = PutSizes({{p, {P, &PSize}}, {q, {Q, &QSize}}, {g, {G, &GSize}}, {y, {Y, &YSize}}, {x, {X, &XSize}}});
  std::fill(x.begin(), x.end(), 0);
  return ok;
}

bool DSADecodePrivateKey(const void* Blob, int32_t BlobSize, void* P, int32_t& PSize, void* Q, int32_t& QSize,
                         void* G, int32_t& GSize, void* Y, int32_t& YSize, void* X, int32_t& XSize) {
  try {
    return DSADecodePrivateKeyPlain(Blob, BlobSize, P, PSize, Q, QSize, G, GSize, Y, YSize, X, XSize);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  try {
    return DSADecodePrivateKeyPKCS8(Blob, BlobSize, P, PSize, Q, QSize, G, GSize, Y, YSize, X, XSize);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  PSize = QSize = GSize = YSize = XSize = 0;
  return false;
}

bool EncodeSignature(const void* R, int32_t RSize, const void* S, int32_t SSize, void* Blob, int32_t& BlobSize) {
  if (RSize <= 0 || SSize <= 0 || !R || !S) {
    BlobSize = 0;
    return false;
  }
  if (!Blob || BlobSize < RSize + SSize + 16) {
    BlobSize = RSize + SSize + 16;
    return false;
  }
  // Minimal INTEGERs: fixed-width r and s start with zero bytes now and
  // then, and DER readers such as OpenSSL refuse non-minimal encodings.
  return PutBytes(Seq({MinUInt(Span(R, RSize)), MinUInt(Span(S, SSize))}), Blob, BlobSize);
}

bool DecodeSignature(const void* Blob, int32_t BlobSize, void* R, int32_t& RSize, void* S, int32_t& SSize) {
  ByteArray r, s;
  if (!DecodeSignaturePairDerContents(Span(Blob, BlobSize), r, s)) return false;
  if (!R || !S || RSize < int32_t(r.size()) || SSize < int32_t(s.size())) {
    RSize = int32_t(r.size());
    SSize = int32_t(s.size());
    return false;
  }
  PutBytes(r, R, RSize);
  PutBytes(s, S, SSize);
  return true;
}

bool IsExternalDSAGenerationAvailable() noexcept { return false; }

bool ExternalGenerateDSAKey(int32_t PBits, int32_t QBits, void* P, int32_t& PSize, void* Q, int32_t& QSize, void* G,
                            int32_t& GSize, void* Y, int32_t& YSize, void* X, int32_t& XSize) {
  if (QBits < 160 || QBits > 512 || QBits % 8 != 0 || PBits % 32 != 0) return false;
  int32_t pLen = PBits / 8, qLen = QBits / 8;
  if (!P || !Q || !G || !Y || !X || PSize < pLen || GSize < pLen || YSize < pLen || QSize < qLen || XSize < qLen) {
    PSize = GSize = YSize = pLen;
    QSize = XSize = qLen;
  }
  return false;  // no external generator on this platform
}

}  // namespace ovik
