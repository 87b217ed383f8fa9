#include "crypto/rsa/rsa_keys.h"

#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/rsa/lint_holder.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/local_helpers.h"
#include "crypto/math/fixed_width.h"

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
bool ComponentsFit(const std::vector<ByteArray>& c, const std::vector<TRSAOtherPrime>* Others) {
  const size_t n = StripZeros(c[0]).size();
  auto len = [&](size_t i) { return i < c.size() ? mpn::SecretByteLength(c[i]) : 0; };
  const size_t p = len(3), q = len(4);
  if (len(2) > n || p > n || q > n || len(5) > p || len(6) > q || len(7) > p) return false;
  if (Others)
    for (const TRSAOtherPrime& o : *Others) {
      const size_t r = mpn::SecretByteLength(o.R);
      if (r > n || mpn::SecretByteLength(o.D) > r || mpn::SecretByteLength(o.T) > r) return false;
    }
  return true;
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
  return ComponentsFit(Out, Others);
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
  return true;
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

// A in word form (four bytes per digit), in memory that is wiped.
SecureBytes SecretWords(PLInt A) {
  SecureBytes out(size_t(LIntDigitCount(A)) * 4 + 4);
  size_t n = out.size();
  LIntToPointer(A, out.data(), n);
  out.resize(n);
  return out;
}

// Long division of a big-endian number by e, in place; the remainder is
// returned. The divisor is a constant, so each step is multiplications and
// shifts whatever the bytes are.
uint32_t DivideByE(SecureBytes& V) {
  uint32_t rem = 0;
  for (uint8_t& b : V) {
    uint32_t cur = (rem << 8) | b;
    b = uint8_t(cur / kPublicExponent);
    rem = cur % kPublicExponent;
  }
  return rem;
}

// r mod e; gcd(e, r - 1) = 1 exactly when this is not 1.
uint32_t ModE(PLInt R) {
  SecureBytes v = SecretWords(R);
  return DivideByE(v);
}

// D := e^-1 mod Phi without inverting the secret Phi: with
// k = -Phi^-1 mod e (Fermat's little theorem, e prime), 1 + k x Phi is a
// multiple of e and D = (1 + k x Phi) / e lies below Phi. False when
// gcd(e, Phi) != 1.
bool InvertPublicExponent(PLInt Phi, PLInt D) {
  uint64_t a = ModE(Phi), inv = 1;
  // The exponent e - 2 is public: the same squarings and multiplications run
  // for every a.
  for (uint32_t x = kPublicExponent - 2; x; x >>= 1) {
    if (x & 1) inv = inv * a % kPublicExponent;
    a = a * a % kPublicExponent;
  }
  uint32_t k = uint32_t((kPublicExponent - inv) % kPublicExponent);
  TLIntHolder t;
  LIntMultWord(Phi, k, t);
  LIntIncrement(t);
  SecureBytes v = SecretWords(t);
  if (DivideByE(v) != 0) return false;
  size_t lead = 0;
  while (lead < v.size() && v[lead] == 0) ++lead;  // shows only the byte length of d
  LIntFromPointer(D, v.data() + lead, v.size() - lead);
  return !LIntIsZero(D);
}

bool Generate(int32_t Bits, void* N, int32_t& NSize, void* E, int32_t& ESize, void* D,
              int32_t& DSize, void* Blob, int32_t& BlobSize, const TRSAPrimeSource& Primes) {
  if (!SizesFit(Bits, N, NSize, E, ESize, D, DSize, Blob, BlobSize)) return false;
  int32_t digits = Bits / 64;
  if (digits < 1) return false;  // no prime of zero digits
  TLIntHolder p, q, e, pm1, qm1, phi, pm2, d, n, dp, dq, qinv, tmp;
  LIntFromHex(e, "00010001");
  try {
    // Draw each prime until e is invertible modulo p - 1; q must also differ from p.
    for (;;) {
      Primes(p, digits);
      if (ModE(p) != 1) break;
    }
    for (;;) {
      Primes(q, digits);
      if (!LIntEqual(p, q) && ModE(q) != 1) break;
    }
  } catch (const std::exception& ex) {
    if (IsFatalException(ex)) throw;
    return false;
  }
  // p > q keeps qInv's customary meaning and the CRT step simple.
  if (LIntGreater(q, p)) {
    LIntCopy(tmp, p);
    LIntCopy(p, q);
    LIntCopy(q, tmp);
  }
  LIntCopy(pm1, p);
  LIntDecrement(pm1);
  LIntCopy(qm1, q);
  LIntDecrement(qm1);
  LIntMult(p, q, n);
  LIntMult(pm1, qm1, phi);
  // No extended GCD on secrets here: it runs in variable time.
  if (!InvertPublicExponent(phi, d)) return false;  // unreachable after the redraws above
  LIntMod(d, pm1, dp);
  LIntMod(d, qm1, dq);
  // qInv = q^(p - 2) mod p, p prime; the exponentiation is constant-time.
  LIntSubWord(p, 2, pm2);
  LIntModPowerMontgomery(q, pm2, p, qinv);
  ByteArray bn = LIntBytes(n), be = LIntBytes(e), bd = LIntBytes(d), bp = LIntBytes(p),
            bq = LIntBytes(q), bdp = LIntBytes(dp), bdq = LIntBytes(dq), bqi = LIntBytes(qinv);
  const uint8_t zero = 0;
  ByteArray der = Seq({Tlv(0x02, ByteSpan(&zero, 1)), MinUInt(bn), MinUInt(be), MinUInt(bd),
                       MinUInt(bp), MinUInt(bq), MinUInt(bdp), MinUInt(bdq), MinUInt(bqi)});
  SecureBytes wipe(bd.begin(), bd.end());
  std::fill(bd.begin(), bd.end(), 0);
  int32_t nn = NSize, ne = ESize, nd = DSize;
  PutBytes(bn, N, nn);
  PutBytes(be, E, ne);
  PutBytes(ByteSpan(wipe.data(), wipe.size()), D, nd);
  NSize = nn;
  ESize = ne;
  DSize = nd;
  bool ok = PutBytes(der, Blob, BlobSize);
  std::fill(der.begin(), der.end(), 0);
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

bool RSAIsValidPrivateKeyBlob(const void* Blob, int32_t BlobSize) {
  TRSAKeyComponents k;
  if (!RSADecodePrivateKeyComponents(Span(Blob, BlobSize), k)) return false;
  if (!k.HasCRT() || k.P.empty() || k.Q.empty()) return !StripZeros(k.N).empty();
  std::vector<ByteArray> primes{k.P, k.Q};
  for (const TRSAOtherPrime& o : k.Others) primes.push_back(o.R);
  // phi = product of (r - 1), lambda = their least common multiple; the
  // primes multiply to n.
  TLIntHolder n(k.N), e(k.E), d(k.D), prod, phi, lambda, t, u, rm1, g, x, quo, ed, r;
  LIntZero(lambda);
  for (const ByteArray& pb : primes) {
    TLIntHolder pr(pb);
    if (!LIntIsPrime(pr)) return false;
    LIntMult(prod, pr, t);
    LIntCopy(prod, t);
    LIntCopy(rm1, pr);
    LIntDecrement(rm1);
    LIntMult(phi, rm1, t);
    LIntCopy(phi, t);
    if (LIntIsZero(lambda)) {
      LIntCopy(lambda, rm1);
      continue;
    }
    LIntExtendedGCD(lambda, rm1, g, x);
    LIntMult(lambda, rm1, t);
    LIntDivMod(t, g, lambda, quo);
  }
  if (!LIntEqual(prod, n)) return false;
  LIntMult(e, d, ed);
  LIntMod(ed, phi, r);
  if (LIntIsOne(r)) return true;
  LIntMod(ed, lambda, r);
  return LIntIsOne(r);
}

}  // namespace ovik
