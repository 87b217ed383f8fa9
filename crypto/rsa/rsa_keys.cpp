#include "crypto/rsa/rsa_keys.h"

#include <algorithm>
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/rsa/lint_holder.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/local_helpers.h"
#include "crypto/math/fixed_width.h"
#include "crypto/random/random.h"

namespace ovik {

using namespace rsa_der;

ByteArray LIntBytes(PLInt A, size_t Width) {
  ByteArray out(size_t(LIntDigitCount(A)) * 4 + 4);
  size_t n = out.size();
  LIntToPointerTrunc(A, out.data(), n);
  out.resize(n);
  if (Width > n) out.insert(out.begin(), Width - n, 0);
  return out;
}

namespace {

const uint8_t kRSAEncryptionOID[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

using crypto_local::Span;

// otherPrimeInfos: one or more SEQUENCE { prime, exponent, coefficient }.
bool ReadOtherPrimes(const TElASN1ConstrainedTag* Infos, std::vector<TRSAOtherPrime>& Others) {
  if (!Infos || Infos->GetCount() < 1) return false;
  for (int32_t i = 0; i < Infos->GetCount(); ++i) {
    const TElASN1ConstrainedTag* info = Constructed(Infos, i, 0x30);
    if (!info || info->GetCount() != 3) return false;
    const TElASN1SimpleTag *r = Simple(info, 0, 0x02), *d = Simple(info, 1, 0x02), *t = Simple(info, 2, 0x02);
    if (!r || !d || !t) return false;
    Others.push_back({r->GetContent(), d->GetContent(), t->GetContent()});
  }
  return true;
}

// The widths the private operations hold the key's integers at: no prime
// and no d wider than the modulus, no exponent or coefficient of a prime
// wider than that prime. c holds n, e, d, p, q, dp, dq, qInv as far as the
// form has them. The lengths are public; the bytes of the secrets are not
// read by a branch.
//
// The primes, when the form has them, have the widths of factors of n: k
// primes of L1..Lk bytes multiply to a number of sum(L) - (k - 1) to
// sum(L) bytes, and k is at most RSAMaxPrimes of n's width. The check and
// a private operation cost about the sum of the cubes of the primes'
// widths, at most the cube of their total, n's width and k - 1 bytes: no
// more than the operation with d of a key of n's size, however the primes
// split n (genuine keys come with every split openssl accepts).
bool ComponentsFit(std::span<const ByteSpan> c, const std::vector<TRSAOtherPrime>* Others) {
  const ByteArray modulus = StripZeros(c[0]);
  const size_t n = modulus.size();
  auto len = [&](size_t i) { return i < c.size() ? mpn::SecretByteLength(c[i]) : 0; };
  const size_t p = len(3), q = len(4);
  if (len(2) > n || p > n || q > n || len(5) > p || len(6) > q || len(7) > p) return false;
  std::vector<size_t> primes{p, q};
  if (Others) {
    if (2 + Others->size() > RSAMaxPrimes(modulus)) return false;
    for (const TRSAOtherPrime& o : *Others) {
      const size_t r = mpn::SecretByteLength(o.R);
      if (r > n || mpn::SecretByteLength(o.D) > r || mpn::SecretByteLength(o.T) > r) return false;
      primes.push_back(r);
    }
  }
  if (c.size() < 5 || std::find(primes.begin(), primes.end(), size_t(0)) != primes.end()) return true;
  size_t sum = 0;
  for (size_t r : primes) sum += r;
  return sum >= n && sum - (primes.size() - 1) <= n;
}

// The RSAPrivateKey SEQUENCE. Version 0x00: MinChildren..MaxChildren
// primitive INTEGERs. Version 0x01 (multi-prime), read only when Others is
// given: the nine INTEGERs of the full form and otherPrimeInfos. Returns the
// INTEGER contents after the version.
bool ReadPrivateKey(ByteSpan Blob, int32_t MinChildren, int32_t MaxChildren, std::vector<ByteArray>& Out,
                    std::vector<TRSAOtherPrime>* Others = nullptr) {
  Out.clear();
  if (Others) Others->clear();
  auto tree = Parse(Blob);
  if (!tree || tree->GetCount() < 1) return false;
  const TElASN1ConstrainedTag* seq = Constructed(tree.get(), 0, 0x30);
  if (!seq || seq->GetCount() < 1 || !Simple(seq, 0, 0x02)) return false;
  ByteArray version = Simple(seq, 0, 0x02)->GetContent();
  if (version.size() != 1 || version[0] > 1) return false;
  bool multi = version[0] == 1;
  if (multi && (!Others || MaxChildren < 9 || seq->GetCount() != 10)) return false;
  int32_t integers = multi ? 9 : seq->GetCount();
  if (!multi && (integers < MinChildren || integers > MaxChildren)) return false;
  for (int32_t i = 0; i < integers; ++i)
    if (!Simple(seq, i, 0x02)) return false;
  if (multi && !ReadOtherPrimes(Constructed(seq, 9, 0x30), *Others)) return false;
  for (int32_t i = 1; i < integers; ++i) Out.push_back(Simple(seq, i, 0x02)->GetContent());
  const std::vector<ByteSpan> parts(Out.begin(), Out.end());
  return RSAPublicPartsUsable(Out[0], Out[1]) && ComponentsFit(parts, Others);
}

// Stores every size; copies only when all fit.
bool PutAll(std::initializer_list<std::pair<const ByteArray*, std::pair<void*, int32_t*>>> Items) {
  bool fit = true;
  for (auto& it : Items)
    if (!it.second.first || *it.second.second < int32_t(it.first->size())) fit = false;
  for (auto& it : Items) {
    if (fit && !it.first->empty()) std::memcpy(it.second.first, it.first->data(), it.first->size());
    *it.second.second = int32_t(it.first->size());
  }
  return fit;
}

bool WriteOut(const ByteArray& Der, void* Out, int32_t& OutSize) { return PutBytes(Der, Out, OutSize); }

ByteArray PublicPlain(ByteSpan N, ByteSpan E) { return Seq({UInt(N), UInt(E)}); }

}  // namespace

bool RSADecodePrivateKey(const void* Blob, int32_t BlobSize, void* N, int32_t& NSize, void* E,
                         int32_t& ESize, void* D, int32_t& DSize) {
  std::vector<ByteArray> c;
  std::vector<TRSAOtherPrime> others;
  if (!ReadPrivateKey(Span(Blob, BlobSize), 4, 9, c, &others)) return false;
  return PutAll({{&c[0], {N, &NSize}}, {&c[1], {E, &ESize}}, {&c[2], {D, &DSize}}});
}

bool RSADecodePrivateKeyEx(const void* Blob, int32_t BlobSize, void* N, int32_t& NSize, void* E,
                           int32_t& ESize, void* D, int32_t& DSize, void* P, int32_t& PSize,
                           void* Q, int32_t& QSize, void* DP, int32_t& DPSize, void* DQ,
                           int32_t& DQSize, void* QInv, int32_t& QInvSize) {
  std::vector<ByteArray> c;
  if (!ReadPrivateKey(Span(Blob, BlobSize), 9, 9, c)) return false;
  return PutAll({{&c[0], {N, &NSize}},
                 {&c[1], {E, &ESize}},
                 {&c[2], {D, &DSize}},
                 {&c[3], {P, &PSize}},
                 {&c[4], {Q, &QSize}},
                 {&c[5], {DP, &DPSize}},
                 {&c[6], {DQ, &DQSize}},
                 {&c[7], {QInv, &QInvSize}}});
}

bool RSADecodePrivateKeyComponents(ByteSpan Blob, TRSAKeyComponents& Key) {
  std::vector<ByteArray> c;
  std::vector<TRSAOtherPrime> others;
  Key = TRSAKeyComponents{};
  if (ReadPrivateKey(Blob, 9, 9, c, &others)) {
    Key = {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], std::move(others)};
    return true;
  }
  if (!ReadPrivateKey(Blob, 4, 9, c)) return false;
  Key.N = c[0];
  Key.E = c[1];
  Key.D = c[2];
  return true;
}

bool RSAEncodePrivateKey(const void* N, int32_t NSize, const void* E, int32_t ESize, const void* D,
                         int32_t DSize, const void* P, int32_t PSize, const void* Q, int32_t QSize,
                         const void* DP, int32_t DPSize, const void* DQ, int32_t DQSize,
                         const void* QInv, int32_t QInvSize, void* Out, int32_t& OutSize) {
  const uint8_t zero = 0;
  ByteArray der = Seq({Tlv(0x02, ByteSpan(&zero, 1)), UInt(Span(N, NSize)), UInt(Span(E, ESize)),
                       UInt(Span(D, DSize)), UInt(Span(P, PSize)), UInt(Span(Q, QSize)),
                       UInt(Span(DP, DPSize)), UInt(Span(DQ, DQSize)), UInt(Span(QInv, QInvSize))});
  return WriteOut(der, Out, OutSize);
}

bool RSAEncodePrivateKeyShort(const void* N, int32_t NSize, const void* E, int32_t ESize,
                              const void* D, int32_t DSize, void* Out, int32_t& OutSize) {
  const uint8_t zero = 0;
  ByteArray der = Seq({Tlv(0x02, ByteSpan(&zero, 1)), UInt(Span(N, NSize)), UInt(Span(E, ESize)),
                       UInt(Span(D, DSize))});
  return WriteOut(der, Out, OutSize);
}

namespace {
bool ReadPublicPlain(ByteSpan Blob, ByteArray& N, ByteArray& E) {
  auto tree = Parse(Blob);
  if (!tree || tree->GetCount() != 1) return false;
  const TElASN1ConstrainedTag* seq = Constructed(tree.get(), 0, 0x30);
  if (!seq || seq->GetCount() != 2) return false;
  const TElASN1SimpleTag* n = Simple(seq, 0, 0x02);
  const TElASN1SimpleTag* e = Simple(seq, 1, 0x02);
  if (!n || !e) return false;
  N = n->GetContent();
  E = e->GetContent();
  return RSAPublicPartsUsable(N, E);
}

bool ReadPublic(ByteSpan Blob, ByteArray& N, ByteArray& E, ByteArray& AlgID, bool Plain) {
  if (Plain) return ReadPublicPlain(Blob, N, E);
  auto tree = Parse(Blob);
  if (!tree || tree->GetCount() != 1) return false;
  const TElASN1ConstrainedTag* spki = Constructed(tree.get(), 0, 0x30);
  if (!spki || spki->GetCount() != 2) return false;
  const TElASN1ConstrainedTag* alg = Constructed(spki, 0, 0x30);
  const TElASN1SimpleTag* bits = Simple(spki, 1, 0x03);
  if (!alg || !bits) return false;
  const TElASN1SimpleTag* oid = Simple(alg, 0, 0x06);
  if (!oid) return false;
  ByteArray o = oid->GetContent();
  if (o != ByteArray(std::begin(kRSAEncryptionOID), std::end(kRSAEncryptionOID))) return false;
  ByteArray content = bits->GetContent();
  if (content.empty()) return false;
  if (!ReadPublicPlain(ByteSpan(content).subspan(1), N, E)) return false;
  AlgID = o;
  return true;
}
}  // namespace

size_t RSAMaxPrimes(ByteSpan N) {
  const ByteArray n = StripZeros(N);
  size_t bits = 8 * n.size();
  for (uint8_t top = n.empty() ? 0x80 : n[0]; !(top & 0x80); top = uint8_t(top << 1)) --bits;
  return bits < 1024 ? 2 : bits < 4096 ? 3 : bits < 8192 ? 4 : 5;
}

bool RSAPublicPartsUsable(ByteSpan N, ByteSpan E) {
  auto significant = [](ByteSpan v) {
    size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    return v.subspan(i);
  };
  const ByteSpan n = significant(N), e = significant(E);
  if (n.empty() || e.empty() || !(n.back() & 1) || !(e.back() & 1) || (e.size() == 1 && e[0] < 3)) return false;
  // Above 3,072 bits e is at most 64 bits wide, as openssl has it: every
  // public operation costs e's width in squarings of n.
  if (n.size() > 384 && e.size() > 8) return false;
  // e < n: fewer significant bytes, or as many and smaller at the first difference.
  return e.size() < n.size() ||
         (e.size() == n.size() && std::lexicographical_compare(e.begin(), e.end(), n.begin(), n.end()));
}

bool RSAPrivatePartsFit(ByteSpan N, ByteSpan E, ByteSpan D, ByteSpan P, ByteSpan Q) {
  const ByteSpan parts[] = {N, E, D, P, Q};
  return RSAPublicPartsUsable(N, E) && ComponentsFit(parts, nullptr);
}

bool RSADecodePublicKey(const void* Blob, int32_t BlobSize, void* N, int32_t& NSize, void* E,
                        int32_t& ESize, ByteArray& AlgID, bool Plain) {
  ByteArray n, e;
  if (!ReadPublic(Span(Blob, BlobSize), n, e, AlgID, Plain)) return false;
  return PutAll({{&n, {N, &NSize}}, {&e, {E, &ESize}}});
}

bool RSADecodePublicKeyComponents(ByteSpan Blob, ByteArray& N, ByteArray& E, bool Plain) {
  ByteArray alg;
  return ReadPublic(Blob, N, E, alg, Plain);
}

ByteArray RSAEncodePublicKeyBytes(ByteSpan N, ByteSpan E, bool Plain) {
  ByteArray plain = PublicPlain(N, E);
  if (Plain) return plain;
  ByteArray bits{0};
  bits.insert(bits.end(), plain.begin(), plain.end());
  const uint8_t null[] = {0x05, 0x00};
  return Seq({Seq({Tlv(0x06, kRSAEncryptionOID), null}), Tlv(0x03, bits)});
}

bool RSAEncodePublicKey(const void* N, int32_t NSize, const void* E, int32_t ESize, ByteSpan AlgID,
                        void* Out, int32_t& OutSize, bool Plain) {
  ByteArray plain = PublicPlain(Span(N, NSize), Span(E, ESize));
  if (Plain) return WriteOut(plain, Out, OutSize);
  ByteArray bits{0};
  bits.insert(bits.end(), plain.begin(), plain.end());
  const uint8_t null[] = {0x05, 0x00};
  return WriteOut(Seq({Seq({Tlv(0x06, AlgID), null}), Tlv(0x03, bits)}), Out, OutSize);
}

// --- generation ------------------------------------------------------------------

namespace {

bool SizesFit(int32_t Bits, void* N, int32_t& NSize, void* E, int32_t& ESize, void* D,
              int32_t& DSize, void* Blob, int32_t& BlobSize) {
  int32_t L = Bits / 8;
  int32_t B = 4 * L + L / 2 + 70;
  if (!N || !E || !D || !Blob || NSize < L || DSize < L || ESize < 4 || BlobSize < B) {
    NSize = ESize = DSize = L;
    BlobSize = B;
    return false;
  }
  return true;
}

// The public exponent of every generated key. It is prime, which lets the
// generator test and invert against it without a GCD on secret values.
constexpr uint32_t kPublicExponent = 65537;

using mpn::limb;
using mpn::SecureLimbs;

SecureLimbs Small(size_t n, limb v) {
  SecureLimbs r(n, 0);
  r[0] = v;
  return r;
}

// A prime's limbs as the source handed it: its record's length is public.
SecureLimbs PrimeLimbs(PLInt A, size_t n) { return mpn::LimbsOf(A, n); }

// r mod e = 1, the one case where gcd(e, r - 1) != 1 for the prime e; only
// this verdict is public.
bool OneModE(const SecureLimbs& r) {
  const SecureLimbs e = Small(1, kPublicExponent);
  limb rem = 0;
  mpn::ReduceBits(&rem, r.data(), r.size(), e.data(), 1);
  limb one = CTMaskEqual(rem, 1);
  CTDeclassify(&one, sizeof one);
  return one != 0;
}

// The minimal big-endian bytes of a secret: their count is public (the
// key's encoding shows it), the bytes are not looked at.
SecureBytes SecretBytes(const SecureLimbs& v) {
  SecureBytes full(8 * v.size());
  mpn::StoreBE(full.data(), full.size(), v.data(), v.size());
  const size_t len = mpn::SecretByteLength(full);
  return SecureBytes(full.end() - long(len), full.end());
}

// INTEGER of a secret's minimal bytes. Whether it takes a leading zero
// octet shows in its length, so that bit is declassified.
ByteArray SecretUInt(const SecureBytes& b) {
  uint8_t top = b.empty() ? 1 : uint8_t(b[0] >> 7);
  CTDeclassify(&top, 1);
  ByteArray content;
  if (top) content.push_back(0);
  content.insert(content.end(), b.begin(), b.end());
  return Tlv(0x02, content);
}

// e^-1 mod 2^(64 w) for an odd public e, by Newton's iteration (each step
// doubles the correct low bits).
SecureLimbs InverseModLimbs(const SecureLimbs& e, size_t w) {
  SecureLimbs x = Small(w, 0 - mpn::NegInverse64(e[0])), ee(w, 0), ex(2 * w), y(w), t(2 * w);
  std::copy(e.begin(), e.begin() + long(std::min(w, e.size())), ee.begin());
  const SecureLimbs two = Small(w, 2);
  for (size_t bits = 64; bits < 64 * w; bits *= 2) {
    mpn::Mul(ex.data(), ee.data(), w, x.data(), w);
    mpn::SubN(y.data(), two.data(), ex.data(), w);
    mpn::Mul(t.data(), x.data(), w, y.data(), w);
    std::copy(t.begin(), t.begin() + long(w), x.begin());
  }
  return x;
}

}  // namespace

bool RSACompletePrivateParts(ByteSpan N, ByteSpan E, ByteSpan P, ByteSpan Q, SecureBytes& D, SecureBytes& DP,
                             SecureBytes& DQ, SecureBytes& QInv) {
  // The widths first: the work below grows with the cube of p's width.
  if (!RSAPrivatePartsFit(N, E, D, P, Q)) return false;
  const SecureLimbs e = mpn::PublicLimbs(E), p = mpn::SecretLimbs(P, 0), q = mpn::SecretLimbs(Q, 0);
  if (e.empty() || p.empty() || q.empty() || (D.empty() && !(e[0] & 1))) return false;
  const size_t pn = p.size(), qn = q.size(), en = e.size();
  SecureLimbs pm1(pn), qm1(qn);
  mpn::Sub(pm1.data(), p.data(), pn, Small(1, 1).data(), 1);
  mpn::Sub(qm1.data(), q.data(), qn, Small(1, 1).data(), 1);
  limb fail = mpn::EqualMask(pm1.data(), Small(pn, 0).data(), pn) | mpn::EqualMask(qm1.data(), Small(qn, 0).data(), qn);
  SecureLimbs d;
  if (D.empty()) {
    // d = (1 + k phi) / e with k = -phi^-1 mod e, the inverse by Fermat for
    // the prime e: it lies below phi, and the secret phi is never inverted.
    // The division is exact, so it is a product with e^-1 modulo a power of
    // two.
    SecureLimbs phi(pn + qn), a(en), inv(en), k(en), em2(en);
    mpn::Mul(phi.data(), pm1.data(), pn, qm1.data(), qn);
    mpn::ReduceBits(a.data(), phi.data(), phi.size(), e.data(), en);
    fail |= mpn::EqualMask(a.data(), Small(en, 0).data(), en);
    CTDeclassify(&fail, sizeof fail);
    if (fail) return false;
    const mpn::Montgomery me(e.data(), en, true);
    mpn::Sub(em2.data(), e.data(), en, Small(1, 2).data(), 1);
    mpn::PublicExponentModExp(me, inv.data(), a.data(), em2.data(), en);
    mpn::SubN(k.data(), e.data(), inv.data(), en);
    const size_t tn = pn + qn + en;
    SecureLimbs t(tn), dt(2 * tn);
    mpn::Mul(t.data(), phi.data(), phi.size(), k.data(), en);
    mpn::Add(t.data(), t.data(), tn, Small(1, 1).data(), 1);
    mpn::Mul(dt.data(), t.data(), tn, InverseModLimbs(e, tn).data(), tn);
    d.assign(dt.begin(), dt.begin() + long(pn + qn));
  } else {
    CTDeclassify(&fail, sizeof fail);
    if (fail) return false;
    d = mpn::SecretLimbs(D, 0);
  }
  SecureLimbs dp(pn), dq(qn), qm(pn), pm2(pn), qinv(pn);
  mpn::ReduceBits(dp.data(), d.data(), d.size(), pm1.data(), pn);
  mpn::ReduceBits(dq.data(), d.data(), d.size(), qm1.data(), qn);
  // qInv = q^(p - 2) mod p for the prime p.
  const mpn::Montgomery mp(p.data(), pn);
  mp.Mod(qm.data(), q.data(), qn);
  mpn::Sub(pm2.data(), p.data(), pn, Small(1, 2).data(), 1);
  mpn::SecretModExp(mp, qinv.data(), qm.data(), pm2.data(), pn);
  D = SecretBytes(d);
  DP = SecretBytes(dp);
  DQ = SecretBytes(dq);
  QInv = SecretBytes(qinv);
  return true;
}

namespace {

bool Generate(int32_t Bits, void* N, int32_t& NSize, void* E, int32_t& ESize, void* D,
              int32_t& DSize, void* Blob, int32_t& BlobSize, const TRSAPrimeSource& Primes) {
  if (!SizesFit(Bits, N, NSize, E, ESize, D, DSize, Blob, BlobSize)) return false;
  int32_t digits = Bits / 64;
  if (digits < 1) return false;  // no prime of zero digits
  const size_t w = (size_t(digits) + 1) / 2;  // the primes' width in limbs
  TLIntHolder pl, ql;
  SecureLimbs p, q;
  try {
    // Draw each prime until e is invertible modulo p - 1; q must also differ
    // from p. Only these verdicts on the drawn primes are public.
    for (;;) {
      Primes(pl, digits);
      p = PrimeLimbs(pl, w);
      if (!OneModE(p)) break;
    }
    for (;;) {
      Primes(ql, digits);
      q = PrimeLimbs(ql, w);
      limb same = mpn::EqualMask(p.data(), q.data(), w);
      CTDeclassify(&same, sizeof same);
      if (!same && !OneModE(q)) break;
    }
  } catch (const std::exception& ex) {
    if (IsFatalException(ex)) throw;
    return false;
  }
  // p > q keeps qInv's customary meaning and the CRT step simple: a masked
  // exchange.
  const limb swap = mpn::LessMask(p.data(), q.data(), w);
  for (size_t i = 0; i < w; i++) {
    const limb t = (p[i] ^ q[i]) & swap;
    p[i] ^= t;
    q[i] ^= t;
  }
  SecureLimbs nl(2 * w);
  mpn::Mul(nl.data(), p.data(), w, q.data(), w);
  CTDeclassify(nl.data(), nl.size() * sizeof(limb));  // the modulus is public
  ByteArray bn(8 * nl.size());
  mpn::StoreBE(bn.data(), bn.size(), nl.data(), nl.size());
  bn = StripZeros(bn);
  const uint8_t e32[4] = {0, 1, 0, 1};
  const ByteArray be = StripZeros(ByteSpan(e32, 4));
  const SecureBytes bp = SecretBytes(p), bq = SecretBytes(q);
  SecureBytes bd, bdp, bdq, bqi;
  if (!RSACompletePrivateParts(bn, be, bp, bq, bd, bdp, bdq, bqi)) return false;  // unreachable after the redraws
  const uint8_t zero = 0;
  ByteArray der = Seq({Tlv(0x02, ByteSpan(&zero, 1)), MinUInt(bn), MinUInt(be), SecretUInt(bd), SecretUInt(bp),
                       SecretUInt(bq), SecretUInt(bdp), SecretUInt(bdq), SecretUInt(bqi)});
  int32_t nn = NSize, ne = ESize, nd = DSize;
  PutBytes(bn, N, nn);
  PutBytes(be, E, ne);
  PutBytes(ByteSpan(bd.data(), bd.size()), D, nd);
  NSize = nn;
  ESize = ne;
  DSize = nd;
  bool ok = PutBytes(der, Blob, BlobSize);
  SecureZero(der.data(), der.size());
  return ok;
}

}  // namespace

bool RSAGenerate(int32_t Bits, void* N, int32_t& NSize, void* E, int32_t& ESize, void* D,
                 int32_t& DSize, void* Blob, int32_t& BlobSize, const LIntProgressCallback& Callback,
                 void* Data) {
  return Generate(Bits, N, NSize, E, ESize, D, DSize, Blob, BlobSize, [&](PLInt P, int32_t Digits) {
    LIntGeneratePrime(P, Digits, true, Callback, Data, true);
  });
}

bool RSAGenerateEx(int32_t Bits, void* N, int32_t& NSize, void* E, int32_t& ESize, void* D,
                   int32_t& DSize, void* Blob, int32_t& BlobSize, const TRSAPrimeSource& Primes) {
  return Generate(Bits, N, NSize, E, ESize, D, DSize, Blob, BlobSize, Primes);
}

bool RSAExternalGenerate(int32_t Bits, void* N, int32_t& NSize, void* E, int32_t& ESize, void* D,
                         int32_t& DSize, void* Blob, int32_t& BlobSize) {
  if (!SizesFit(Bits, N, NSize, E, ESize, D, DSize, Blob, BlobSize)) return false;
  // No external generator exists on this platform.
  return false;
}

bool RSAExternalGenerationSupported() noexcept { return false; }

ByteArray RSAGenerateKeyBlob(int32_t Bits) {
  int32_t L = Bits / 8 + 8;
  ByteArray n(static_cast<size_t>(L)), e(8), d(static_cast<size_t>(L)), blob(static_cast<size_t>(4 * L + L / 2 + 80));
  int32_t ns = L, es = 8, ds = L, bs = int32_t(blob.size());
  if (!RSAGenerate(Bits, n.data(), ns, e.data(), es, d.data(), ds, blob.data(), bs)) return {};
  std::fill(d.begin(), d.end(), 0);
  blob.resize(size_t(bs));
  return blob;
}

namespace {

using mpn::limb;
using mpn::SecureLimbs;

// Miller-Rabin rounds of the check, as many as the long-integer primality
// test runs.
constexpr int kPrimeRounds = 8;

// One prime of the key, its exponent and its coefficient (the inverse of the
// primes before it), at the widths the private operations take them.
struct TCheckedPrime {
  SecureLimbs R, D, T;
};

SecureLimbs One(size_t n) {
  SecureLimbs v(n, 0);
  v[0] = 1;
  return v;
}

// All ones when e x v = 1 modulo rm1 (a prime less one).
limb InvertsE(const SecureLimbs& e, const SecureLimbs& v, const SecureLimbs& rm1) {
  const size_t rn = rm1.size();
  SecureLimbs ev(e.size() + v.size()), res(rn);
  mpn::Mul(ev.data(), e.data(), e.size(), v.data(), v.size());
  mpn::ReduceBits(res.data(), ev.data(), ev.size(), rm1.data(), rn);
  return mpn::EqualMask(res.data(), One(rn).data(), rn);
}

// All ones when v < m, whatever the widths of the two.
limb Below(const SecureLimbs& v, const SecureLimbs& m) {
  const size_t w = std::max(v.size(), m.size());
  SecureLimbs a(w, 0), b(w, 0);
  std::copy(v.begin(), v.end(), a.begin());
  std::copy(m.begin(), m.end(), b.begin());
  return mpn::LessMask(a.data(), b.data(), w);
}

// All ones when r is an odd prime (to the rounds' certainty).
limb IsOddPrime(const mpn::Montgomery& mont) {
  const size_t rn = mont.Size();
  const limb* r = mont.Modulus();
  limb ok = (0 - (r[0] & 1)) & (rn > 1 ? ~limb(0) : CTMaskLess(2, r[0]));
  for (int i = 0; i < kPrimeRounds; i++) {
    const ByteArray bytes = RandomGenerate(8 * rn);
    SecureLimbs a(rn), pass(1);
    mpn::LoadBE(a.data(), rn, bytes);
    mont.Mod(a.data(), a.data(), rn);
    mpn::MillerRabinRound(mont, a.data(), pass[0], nullptr, nullptr);
    ok &= pass[0];
  }
  return ok;
}

// The parts of a key with primes agree: every prime is prime, they multiply
// to n, d and each prime's exponent invert e modulo the prime less one, and
// each coefficient inverts the product of the primes before it. Exponents
// and coefficients are reduced (below the prime less one, below the prime):
// any other value is no part of the key, as openssl's check has it. No branch
// and no address depends on a secret; only the verdict is public.
bool KeyPartsAgree(const TRSAKeyComponents& k) {
  const SecureLimbs n = mpn::PublicLimbs(k.N), e = mpn::PublicLimbs(k.E);
  const size_t nn = n.size();
  if (nn == 0 || e.empty()) return false;
  std::vector<TCheckedPrime> f;
  auto add = [&](ByteSpan r, ByteSpan d, ByteSpan t) {
    TCheckedPrime x;
    x.R = mpn::SecretLimbs(r, 0);
    if (x.R.empty()) return false;
    x.D = mpn::SecretLimbs(d, x.R.size());
    x.T = mpn::SecretLimbs(t, x.R.size());
    f.push_back(std::move(x));
    return true;
  };
  // In the order of Garner's recombination: q, p, then the further primes.
  if (!add(k.Q, k.DQ, {}) || !add(k.P, k.DP, k.QInv)) return false;
  for (const TRSAOtherPrime& o : k.Others)
    if (!add(o.R, o.D, o.T)) return false;
  const SecureLimbs d = mpn::SecretLimbs(k.D, nn);
  limb ok = ~limb(0);
  SecureLimbs before = f[0].R;  // the product of the primes so far
  for (size_t i = 0; i < f.size(); i++) {
    const TCheckedPrime& r = f[i];
    const size_t rn = r.R.size();
    const mpn::Montgomery mont(r.R.data(), rn);
    SecureLimbs rm1(rn);
    mpn::Sub(rm1.data(), r.R.data(), rn, One(1).data(), 1);
    ok &= IsOddPrime(mont) & InvertsE(e, d, rm1) & InvertsE(e, r.D, rm1) & Below(r.D, rm1);
    if (i == 0) continue;
    ok &= Below(r.T, r.R);
    SecureLimbs b(rn), t(rn), bt(rn);
    mont.Mod(b.data(), before.data(), before.size());
    mont.Mod(t.data(), r.T.data(), r.T.size());
    mont.MulMod(bt.data(), t.data(), b.data());
    ok &= mpn::EqualMask(bt.data(), One(rn).data(), rn);
    SecureLimbs next(before.size() + rn);
    mpn::Mul(next.data(), before.data(), before.size(), r.R.data(), rn);
    before = std::move(next);
  }
  const size_t w = std::max(before.size(), nn);
  SecureLimbs product(w, 0), modulus(w, 0);
  std::copy(before.begin(), before.end(), product.begin());
  std::copy(n.begin(), n.end(), modulus.begin());
  ok &= mpn::EqualMask(product.data(), modulus.data(), w);
  CTDeclassify(&ok, sizeof ok);
  return ok != 0;
}

}  // namespace

bool RSAIsValidPrivateKeyBlob(const void* Blob, int32_t BlobSize) {
  TRSAKeyComponents k;
  if (!RSADecodePrivateKeyComponents(Span(Blob, BlobSize), k)) return false;
  if (!k.HasCRT() || k.P.empty() || k.Q.empty()) return !StripZeros(k.N).empty();
  return KeyPartsAgree(k);
}

}  // namespace ovik
