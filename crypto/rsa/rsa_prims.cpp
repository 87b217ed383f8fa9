#include "crypto/rsa/rsa_prims.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

#include "asn1/oid_tables.h"
#include "crypto/random/random.h"
#include "crypto/rsa/lint_holder.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/rsa_keys.h"
#include "crypto/local_helpers.h"
#include "crypto/math/fixed_width.h"

namespace ovik {

namespace {

using crypto_local::Span;

// Modulus length without leading zero bytes.
size_t ModLen(ByteSpan n) {
  size_t i = 0;
  while (i < n.size() && n[i] == 0) ++i;
  return n.size() - i;
}

std::atomic<int32_t> gMaxModulusBits{16384};

// True when the modulus is wider than the operations work with.
bool ModulusTooWide(ByteSpan n) {
  const int32_t max = gMaxModulusBits.load(std::memory_order_relaxed);
  const size_t k = ModLen(n);
  if (max <= 0 || k == 0) return false;
  size_t bits = 8 * k;
  for (uint8_t top = n[n.size() - k]; !(top & 0x80); top = uint8_t(top << 1)) --bits;
  return bits > size_t(max);
}

bool Put(ByteSpan v, void* Out, int32_t& OutSize) { return rsa_der::PutBytes(v, Out, OutSize); }

// A signature leaves the private operation as public data.
bool PutSignature(ByteSpan v, void* Out, int32_t& OutSize) {
  CTDeclassify(v.data(), v.size());
  return Put(v, Out, OutSize);
}

// A ciphertext is at most k bytes (shorter ones come from peers that drop
// leading zero bytes and are read as numbers). Longer ones are refused even
// when they only add zeros. A signature is exactly k bytes (RFC 8017 8.2.2
// and 8.1.2, step 1): every signer writes it at the modulus's width.
bool FitsModulus(ByteSpan In, size_t k) { return In.size() <= k; }

using mpn::limb;
using mpn::SecureLimbs;

using mpn::LimbsOf;
using mpn::PublicLimbs;
using mpn::SecretLimbs;

// A's digits := the limbs of v, all of them: the width is public, the
// leading digits of a secret are not looked at.
void SetLimbs(PLInt A, const SecureLimbs& v) {
  for (size_t i = 0; i < v.size(); i++) {
    A->Digits[2 * i] = uint32_t(v[i]);
    A->Digits[2 * i + 1] = uint32_t(v[i] >> 32);
  }
  A->Length = int32_t(2 * v.size());
  A->Sign = 1;
}

// The limbs of a public number held in a long integer, without leading zeros.
SecureLimbs PublicLimbsOf(PLInt A) {
  SecureLimbs v = LimbsOf(A, (size_t(std::max(LIntDigitCount(A), 0)) + 1) / 2);
  v.resize(mpn::Normalized(v.data(), v.size()));
  return v;
}

}  // namespace

bool RSABlindingInverse(PLInt N, PLInt E, PLInt Vf, PLInt Vi) {
  const SecureLimbs n = PublicLimbsOf(N), e = PublicLimbsOf(E);
  const size_t nn = n.size();
  if (nn == 0 || !(n[0] & 1) || e.empty()) return false;
  const mpn::Montgomery mont(n.data(), nn, true);
  TLIntHolder r;
  LIntGenerateRandom(r, std::max(LIntDigitCount(N) - 1, 1));
  const SecureLimbs vf = LimbsOf(Vf, nn), rl = LimbsOf(r, nn);
  SecureLimbs u(nn), inv(nn);
  mont.MulMod(u.data(), vf.data(), rl.data());
  CTDeclassify(u.data(), nn * sizeof(limb));
  if (!mpn::InverseOddPublic(inv.data(), u.data(), n.data(), nn)) return false;
  SecureLimbs y(nn), z(nn);
  mont.MulMod(y.data(), inv.data(), rl.data());
  mpn::PublicExponentModExp(mont, z.data(), y.data(), e.data(), e.size());
  SetLimbs(Vi, z);
  return true;
}

namespace {

// Fresh blinding pair for one operation: Vf at random, Vi = Vf^-e mod n.
// An even modulus belongs to no RSA key and takes no blinding (1 and 1).
// A factor of a genuine key fails to invert only by a negligible chance, so
// the draws are bounded: a key that fails them all (e = 0, or a modulus
// with small factors) ends in false, never in an endless loop. Draws
// receives the number of factors drawn.
bool FreshPair(PLInt N, PLInt E, PLInt Vi, PLInt Vf, uint32_t& Draws) {
  Draws = 0;
  const SecureLimbs n = PublicLimbsOf(N);
  if (n.empty() || !(n[0] & 1)) {
    SecureLimbs one(1, 1);
    SetLimbs(Vi, one);
    SetLimbs(Vf, one);
    return true;
  }
  const int32_t digits = std::max(LIntDigitCount(N) - 1, 1);
  while (Draws < TElRSAAntiTimingParams::BlindingDraws) {
    ++Draws;
    LIntGenerateRandom(Vf, digits);
    if (RSABlindingInverse(N, E, Vf, Vi)) return true;
  }
  return false;
}

// --- private operations -----------------------------------------------------------
// The key's secret integers are held at fixed widths (a prime at its own,
// an exponent or coefficient at least at its prime's or the modulus's) and
// every step on them, the reductions modulo the secret primes included,
// runs in time that depends on those widths only.

// Out := x^d mod n as k bytes, for an odd n (false for any other), d at
// least at the modulus's width; blinded when Blinding is given.
bool PrivateExponent(PLInt X, ByteSpan N, ByteSpan D, TElRSAAntiTimingParams* Blinding, size_t k, uint8_t* Out) {
  const SecureLimbs n = PublicLimbs(N);
  const size_t nn = n.size();
  if (nn == 0 || !(n[0] & 1)) return false;
  const SecureLimbs d = SecretLimbs(D, nn);
  const mpn::Montgomery mont(n.data(), nn, true);
  SecureLimbs x = LimbsOf(X, nn), y(nn);
  // The pair in Montgomery form, as the CRT route takes it: none from an
  // object initialised with another modulus.
  SecureLimbs viR(nn), vfR(nn);
  if (Blinding) {
    if (!Blinding->GetNextBlindingPairMont(n.data(), nn, viR.data(), vfR.data())) return false;
    mont.Mul(x.data(), x.data(), viR.data());
  }
  mpn::SecretModExp(mont, y.data(), x.data(), d.data(), d.size());
  if (Blinding) mont.Mul(y.data(), y.data(), vfR.data());
  mpn::StoreBE(Out, k, y.data(), nn);
  return true;
}

// Out := x^d mod n as k bytes, blinded when Blinding is given. An even
// modulus (no RSA key has one) takes the general routine; an odd one never
// does, not even when its blinding fails.
bool Exponentiate(PLInt X, ByteSpan N, ByteSpan D, TElRSAAntiTimingParams* Blinding, size_t k, uint8_t* Out) {
  if (!N.empty() && (N.back() & 1)) return PrivateExponent(X, N, D, Blinding, k, Out);
  TLIntHolder n(N), d(D), y;
  if (LIntIsZero(n)) return false;
  LIntModPowerMontgomery(X, d, n, y);
  ByteArray b = LIntBytes(y, k);
  std::memcpy(Out, b.data(), k);
  return true;
}

// One prime of the key with its exponent and the coefficient of its step of
// Garner's recombination (the inverse, modulo the prime, of the product of
// the primes before it), that coefficient in the prime's Montgomery form.
}  // namespace

struct TRSAPrivateFactor {
  mpn::SecureLimbs R, D, T;
};

// A private key made ready for its operations: its decoded parts and, for
// an odd modulus with the CRT parts, the fixed-width primes, exponents and
// coefficients with the Montgomery contexts of n and of every prime, and the
// products of the primes before each one.
struct TRSAPrivateSetup {
  TRSAKeyComponents K;
  size_t k = 0;  // the modulus length without leading zero bytes
  bool CRT = false;     // the prepared route below
  bool Broken = false;  // CRT parts that cannot serve (an even modulus, a prime of no width)
  SecureLimbs n, e;
  std::optional<mpn::Montgomery> Mont;
  std::vector<TRSAPrivateFactor> F;
  std::vector<mpn::Montgomery> MR;
  std::vector<SecureLimbs> Before;  // entry i: the product of the primes before prime i (i >= 1)

  TRSAPrivateSetup() = default;
  TRSAPrivateSetup(const TRSAPrivateSetup&) = delete;
  TRSAPrivateSetup& operator=(const TRSAPrivateSetup&) = delete;
  ~TRSAPrivateSetup() {
    for (ByteArray* b : {&K.D, &K.P, &K.Q, &K.DP, &K.DQ, &K.QInv}) SecureZero(b->data(), b->size());
    for (TRSAOtherPrime& o : K.Others)
      for (ByteArray* b : {&o.R, &o.D, &o.T}) SecureZero(b->data(), b->size());
  }
};

namespace {

// The set-up of a decoded key.
std::shared_ptr<const TRSAPrivateSetup> MakeSetup(TRSAKeyComponents&& K) {
  auto s = std::make_shared<TRSAPrivateSetup>();
  s->K = std::move(K);
  s->k = ModLen(s->K.N);
  if (!s->K.HasCRT()) return s;
  s->n = PublicLimbs(s->K.N);
  s->e = PublicLimbs(s->K.E);
  const size_t nn = s->n.size();
  s->Broken = true;
  if (nn == 0 || !(s->n[0] & 1)) return s;
  auto add = [&](ByteSpan r, ByteSpan d, ByteSpan t) {
    TRSAPrivateFactor x;
    x.R = SecretLimbs(r, 0);
    if (x.R.empty()) return false;
    x.D = SecretLimbs(d, x.R.size());
    s->MR.emplace_back(x.R.data(), x.R.size());
    x.T.resize(x.R.size());
    if (!t.empty()) {
      const SecureLimbs tl = SecretLimbs(t, 0);
      s->MR.back().ToMont(x.T.data(), tl.data(), tl.size());
    }
    s->F.push_back(std::move(x));
    return true;
  };
  s->F.reserve(2 + s->K.Others.size());
  s->MR.reserve(2 + s->K.Others.size());
  if (!add(s->K.Q, s->K.DQ, {}) || !add(s->K.P, s->K.DP, s->K.QInv)) return s;
  for (const TRSAOtherPrime& o : s->K.Others)
    if (!add(o.R, o.D, o.T)) return s;
  s->Mont.emplace(s->n.data(), nn, true);
  s->Before.resize(s->F.size());
  s->Before[1] = s->F[0].R;
  for (size_t i = 2; i < s->F.size(); i++) {
    const SecureLimbs& prev = s->Before[i - 1];
    const SecureLimbs& r = s->F[i - 1].R;
    s->Before[i].resize(prev.size() + r.size());
    mpn::Mul(s->Before[i].data(), prev.data(), prev.size(), r.data(), r.size());
  }
  s->CRT = true;
  s->Broken = false;
  return s;
}

// The CRT private operation on x < n as k bytes; always blinded; the result
// is checked against the public exponent so that a fault never leaks a
// factor. The primes recombine in the order q, p, then the further primes
// of a multi-prime key: y := m_q, then for each next prime r with product
// R of the primes before it, y += R x ((m_r - y) x t_r mod r).
bool PrivateCRT(PLInt X, const TRSAPrivateSetup& S, TElRSAAntiTimingParams* Blinding, size_t k, uint8_t* Out) {
  const SecureLimbs& n = S.n;
  const size_t nn = n.size();
  const mpn::Montgomery& mont = *S.Mont;
  const std::vector<TRSAPrivateFactor>& f = S.F;
  TLIntHolder nl(S.K.N);
  if (!LIntGreater(nl, X)) return false;
  const SecureLimbs x = LimbsOf(X, nn);
  // The pair in Montgomery form: one product applies each value.
  SecureLimbs viR(nn), vfR(nn);
  if (Blinding) {
    if (!Blinding->GetNextBlindingPairMont(n.data(), nn, viR.data(), vfR.data())) return false;
  } else {
    TLIntHolder el(S.K.E), vi, vf;
    uint32_t draws = 0;
    if (!FreshPair(nl, el, vi, vf, draws)) return false;
    mont.ToMont(viR.data(), LimbsOf(vi, nn).data(), nn);
    mont.ToMont(vfR.data(), LimbsOf(vf, nn).data(), nn);
  }
  SecureLimbs xb(nn);
  mont.Mul(xb.data(), x.data(), viR.data());
  // m_r := (xb mod r)^d_r mod r for every prime, p and q side by side.
  std::vector<SecureLimbs> xr, m;
  for (size_t i = 0; i < f.size(); i++) {
    xr.emplace_back(f[i].R.size());
    m.emplace_back(f[i].R.size());
    S.MR[i].Mod(xr.back().data(), xb.data(), nn);
  }
  mpn::SecretModExpPair(S.MR[1], m[1].data(), xr[1].data(), f[1].D.data(), f[1].D.size(), S.MR[0], m[0].data(),
                        xr[0].data(), f[0].D.data(), f[0].D.size());
  for (size_t i = 2; i < f.size(); i++)
    mpn::SecretModExp(S.MR[i], m[i].data(), xr[i].data(), f[i].D.data(), f[i].D.size());
  SecureLimbs y = m[0];  // y < R, of R's width
  for (size_t i = 1; i < f.size(); i++) {
    const size_t rn = f[i].R.size();
    const SecureLimbs& R = S.Before[i];
    SecureLimbs h(rn), fix(rn);
    S.MR[i].Mod(h.data(), y.data(), y.size());
    // h := m_r - (y mod r), plus r where that borrowed.
    const limb borrow = mpn::SubN(h.data(), m[i].data(), h.data(), rn);
    for (size_t j = 0; j < rn; j++) fix[j] = f[i].R[j] & (0 - borrow);
    mpn::AddN(h.data(), h.data(), fix.data(), rn);
    S.MR[i].Mul(h.data(), h.data(), f[i].T.data());  // (m_r - y) x t_r mod r
    SecureLimbs next(R.size() + rn);
    mpn::Mul(next.data(), R.data(), R.size(), h.data(), rn);
    mpn::Add(next.data(), next.data(), next.size(), y.data(), y.size());
    y = std::move(next);
  }
  // y < n for a consistent key; its limbs above n's width are then zero.
  SecureLimbs yb(nn);
  std::memcpy(yb.data(), y.data(), std::min(nn, y.size()) * sizeof(limb));
  mont.Mul(yb.data(), yb.data(), vfR.data());
  // Fault check: y^e must give x back. Only the verdict is public.
  SecureLimbs c(nn);
  mpn::PublicExponentModExp(mont, c.data(), yb.data(), S.e.data(), S.e.size());
  limb same = mpn::EqualMask(c.data(), x.data(), nn);
  CTDeclassify(&same, sizeof same);
  if (!same) return false;
  mpn::StoreBE(Out, k, yb.data(), nn);
  return true;
}

bool DecodeKey(ByteSpan Blob, TRSAKeyComponents& K) {
  return RSADecodePrivateKeyComponents(Blob, K) && ModLen(K.N) > 0 && !ModulusTooWide(K.N);
}

// The set-up of a key blob; null when the blob does not decode. With a
// blinding object the set-up is made once and kept with it for the next
// operations under the same blob.
std::shared_ptr<const TRSAPrivateSetup> KeySetup(ByteSpan Blob, TElRSAAntiTimingParams* Blinding) {
  auto make = [Blob]() -> std::shared_ptr<const TRSAPrivateSetup> {
    TRSAKeyComponents key;
    if (!DecodeKey(Blob, key)) return nullptr;
    return MakeSetup(std::move(key));
  };
  std::shared_ptr<const TRSAPrivateSetup> s = Blinding ? Blinding->PrivateSetup(Blob, make) : make();
  // The widest modulus may have been lowered since the set-up was made.
  if (s && ModulusTooWide(s->K.N)) return nullptr;
  return s;
}

// Private operation with whatever the key offers: CRT when present, else d.
// Out receives the result as k bytes.
bool PrivateWithKey(PLInt X, const TRSAPrivateSetup& S, TElRSAAntiTimingParams* Blinding, ByteArray& Out) {
  const TRSAKeyComponents& K = S.K;
  const size_t k = S.k;
  Out.assign(k, 0);
  if (S.CRT) return PrivateCRT(X, S, Blinding, k, Out.data());
  if (S.Broken) return false;
  TLIntHolder n(K.N);
  if (!LIntGreater(n, X)) return false;
  return Exponentiate(X, K.N, K.D, Blinding, k, Out.data());
}

// x from bytes; false when x >= n (or the bytes are too long to be below n).
// Bytes that are all zero, or none, are the number 0: below n, and a value
// no padding opens, so it ends as an invalid signature or ciphertext.
bool LoadBelow(ByteSpan In, PLInt N, PLInt X) {
  ByteArray s = rsa_der::StripZeros(In);
  if (s.size() > size_t(LIntDigitCount(N)) * 4) return false;
  if (s.empty())
    LIntZero(X);
  else
    LIntFromPointer(X, s.data(), s.size());
  return LIntGreater(N, X);
}

// Opens EM = 00 02 PS 00 M in constant time (apart from the length of M).
bool UnpadType2(const ByteArray& EM, ByteArray& M) {
  size_t k = EM.size();
  if (k < 11) return false;
  uint64_t good = CTMaskIsZero(EM[0]) & CTMaskEqual(EM[1], 2);
  uint64_t found = 0, index = 0;
  for (size_t i = 2; i < k; ++i) {
    uint64_t z = CTMaskIsZero(EM[i]);
    index = CTSelect(~found & z, i, index);
    found |= z;
  }
  good &= found;
  // At least 8 padding bytes: the separator sits at index 10 or later.
  good &= ~CTMaskLess(index, 10);
  if (!good) return false;
  M.assign(EM.begin() + long(index) + 1, EM.end());
  return true;
}

}  // namespace

int32_t RSAGetMaxModulusBits() noexcept { return gMaxModulusBits.load(std::memory_order_relaxed); }
void RSASetMaxModulusBits(int32_t Bits) noexcept { gMaxModulusBits.store(Bits, std::memory_order_relaxed); }

// --- blinding ----------------------------------------------------------------------

TElRSAAntiTimingParams::TElRSAAntiTimingParams() {
  LIntCreate(FVi);
  LIntCreate(FVf);
}

TElRSAAntiTimingParams::~TElRSAAntiTimingParams() {
  SecureZero(FViR.data(), FViR.size() * sizeof(limb));
  SecureZero(FVfR.data(), FVfR.size() * sizeof(limb));
  LIntDestroy(FVi);
  LIntDestroy(FVf);
}

void TElRSAAntiTimingParams::Init(const void* Modulus, int32_t ModulusSize, const void* PublicExponent,
                                  int32_t PublicExponentSize) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FModulus = ToByteArray(Span(Modulus, ModulusSize));
    FPublicExponent = ToByteArray(Span(PublicExponent, PublicExponentSize));
    FInitialized = true;
    FPrepared = false;  // a new key never inherits the old pair
    FMont.reset();
  }
  // After the new modulus is in place: a set-up kept by an operation that
  // ran meanwhile is dropped here, and a later one must be of the new key.
  DropSetup();
}

bool TElRSAAntiTimingParams::KeepsSetupOf(ByteSpan N) {
  std::lock_guard<std::mutex> g(FLock);
  const ByteSpan mine(FModulus.data(), FModulus.size());
  const ByteSpan a = mine.subspan(mine.size() - ModLen(mine)), b = N.subspan(N.size() - ModLen(N));
  return FInitialized && !a.empty() && a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

TElRSAAntiTimingParams::TSetupPtr TElRSAAntiTimingParams::PrivateSetup(ByteSpan Blob,
                                                                      const std::function<TSetupPtr()>& Make) {
  std::lock_guard<std::mutex> g(FSetupLock);
  // Whether this is the blob of the kept set-up is no secret; which of its
  // bytes differ is not looked at.
  bool same = FSetup && FSetupBlob.size() == Blob.size() &&
              ConstantTimeEqual(FSetupBlob.data(), Blob.data(), Blob.size());
  CTDeclassify(&same, sizeof same);
  if (same) return FSetup;
  TSetupPtr s = Make();
  // Only the set-up of this object's own key is kept: a blob of another
  // key, or one given to an object not (or no longer) initialised, leaves
  // no copy of its secrets behind.
  if (s && KeepsSetupOf(s->K.N)) {
    FSetup = s;
    FSetupBlob.assign(Blob.begin(), Blob.end());
  }
  return s;
}

void TElRSAAntiTimingParams::DropSetup() {
  std::lock_guard<std::mutex> g(FSetupLock);
  FSetup.reset();
  SecureBytes().swap(FSetupBlob);  // gives the memory back, wiped
}

void TElRSAAntiTimingParams::Reset() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FInitialized = false;
    FPrepared = false;
    LIntZero(FVi);
    LIntZero(FVf);
    FMont.reset();
    SecureZero(FViR.data(), FViR.size() * sizeof(limb));
    SecureZero(FVfR.data(), FVfR.size() * sizeof(limb));
    FModulus.clear();
    FPublicExponent.clear();
  }
  DropSetup();  // after the key is gone, as in Init
}

bool TElRSAAntiTimingParams::TakePair(const std::function<bool()>& Take) {
  if (!FInitialized) throw ERozozuRazivuzeError(514, "Anti timing attack parameters are not initialized");
  std::lock_guard<std::mutex> g(FLock);
  if (!FInitialized) throw ERozozuRazivuzeError(514, "Anti timing attack parameters are not initialized");
  if (!FPrepared && !Prepare()) return false;
  if (!Take()) return false;
  if (++FUses >= BlindingRefreshUses)
    FPrepared = false;  // the next use draws a fresh pair
  else
    Update();
  return true;
}

bool TElRSAAntiTimingParams::GetNextBlindingPair(PLInt Vi, PLInt Vf) {
  return TakePair([&] {
    if (!FMont) {
      LIntCopy(Vi, FVi);
      LIntCopy(Vf, FVf);
      return true;
    }
    SecureLimbs v(FMont->Size());
    FMont->FromMont(v.data(), FViR.data());
    SetLimbs(Vi, v);
    FMont->FromMont(v.data(), FVfR.data());
    SetLimbs(Vf, v);
    return true;
  });
}

bool TElRSAAntiTimingParams::GetNextBlindingPairMont(const uint64_t* N, size_t Limbs, uint64_t* ViR, uint64_t* VfR) {
  return TakePair([&] {
    if (!FMont || FMont->Size() != Limbs || !std::equal(N, N + Limbs, FMont->Modulus())) return false;
    std::copy(FViR.begin(), FViR.end(), ViR);
    std::copy(FVfR.begin(), FVfR.end(), VfR);
    return true;
  });
}

bool TElRSAAntiTimingParams::Prepare() {
  TLIntHolder n(FModulus), e(FPublicExponent);
  uint32_t draws = 0;
  const bool ok = FreshPair(n, e, FVi, FVf, draws);
  FDraws += draws;
  if (!ok) return false;
  const SecureLimbs m = PublicLimbsOf(n);
  if (!m.empty() && (m[0] & 1)) {
    if (!FMont) FMont = std::make_unique<mpn::Montgomery>(m.data(), m.size(), true);
    FViR.resize(m.size());
    FVfR.resize(m.size());
    FMont->ToMont(FViR.data(), LimbsOf(FVi, m.size()).data(), m.size());
    FMont->ToMont(FVfR.data(), LimbsOf(FVf, m.size()).data(), m.size());
  }
  FPrepared = true;
  FUses = 0;
  return true;
}

void TElRSAAntiTimingParams::Update() {
  if (!FMont) return;  // the pair of an even modulus stays 1 and 1
  // (v R)^2 / R = v^2 R: the square stays in Montgomery form.
  FMont->Mul(FViR.data(), FViR.data(), FViR.data());
  FMont->Mul(FVfR.data(), FVfR.data(), FVfR.data());
}

// --- raw operations ----------------------------------------------------------------

namespace {
// Input^Exponent mod Modulus as k bytes; a public exponent takes the
// variable-time route (nothing secret goes in but the input).
bool ExponentiateBytes(const void* Modulus, int32_t ModulusSize, const void* Exponent, int32_t ExponentSize,
                       const void* Input, int32_t InputSize, void* Output, int32_t& OutputSize,
                       TElRSAAntiTimingParams* Blinding, bool isPublic) {
  ByteSpan ns = Span(Modulus, ModulusSize);
  size_t k = ModLen(ns);
  if (!Output || OutputSize < int32_t(k) || k == 0) {
    OutputSize = int32_t(k);
    return false;
  }
  if (ModulusTooWide(ns)) return false;
  TLIntHolder n(ns), x;
  if (!LoadBelow(Span(Input, InputSize), n, x)) return false;
  if (!isPublic) {
    ByteArray y(k);
    return Exponentiate(x, ns, Span(Exponent, ExponentSize), Blinding, k, y.data()) && Put(y, Output, OutputSize);
  }
  // A public exponent over 64 bits on a modulus over 3,072 bits is no key's
  // (the decoders refuse it too): it would cost a private operation's work.
  if (k > 384 && ModLen(Span(Exponent, ExponentSize)) > 8) return false;
  TLIntHolder d(Span(Exponent, ExponentSize)), y;
  LIntModPowerPublic(x, d, n, y);
  return Put(LIntBytes(y, k), Output, OutputSize);
}

bool PublicExponentiate(const void* Modulus, int32_t ModulusSize, const void* PublicExponent,
                        int32_t PublicExponentSize, const void* Input, int32_t InputSize, void* Output,
                        int32_t& OutputSize) {
  return ExponentiateBytes(Modulus, ModulusSize, PublicExponent, PublicExponentSize, Input, InputSize, Output,
                           OutputSize, nullptr, true);
}
}  // namespace

bool RSAExponentiate(const void* Modulus, int32_t ModulusSize, const void* Exponent, int32_t ExponentSize,
                     const void* Input, int32_t InputSize, void* Output, int32_t& OutputSize,
                     TElRSAAntiTimingParams* Blinding) {
  return ExponentiateBytes(Modulus, ModulusSize, Exponent, ExponentSize, Input, InputSize, Output, OutputSize,
                           Blinding, false);
}

bool RSAPublicOperation(const void* Input, int32_t InputSize, const void* Modulus, int32_t ModulusSize,
                        const void* PublicExponent, int32_t PublicExponentSize, void* Output,
                        int32_t& OutputSize) {
  return PublicExponentiate(Modulus, ModulusSize, PublicExponent, PublicExponentSize, Input, InputSize, Output,
                            OutputSize);
}

bool RSAPrivateOperation(const void* Input, int32_t InputSize, const void* Modulus, int32_t ModulusSize,
                         const void*, int32_t, const void* PrivateExponent, int32_t PrivateExponentSize,
                         void* Output, int32_t& OutputSize, TElRSAAntiTimingParams* Blinding) {
  return RSAExponentiate(Modulus, ModulusSize, PrivateExponent, PrivateExponentSize, Input, InputSize, Output,
                         OutputSize, Blinding);
}

bool RSAPrivateCRT(const void* Blob, int32_t BlobSize, const void* Input, int32_t InputSize, void* Output,
                   int32_t& OutputSize, TElRSAAntiTimingParams* Blinding) {
  const std::shared_ptr<const TRSAPrivateSetup> key = KeySetup(Span(Blob, BlobSize), Blinding);
  if (!key || !key->K.HasCRT()) return false;
  size_t k = key->k;
  if (!Output || OutputSize < int32_t(k)) {
    OutputSize = int32_t(k);
    return false;
  }
  if (!key->CRT) return false;
  TLIntHolder n(key->K.N), x;
  if (!LoadBelow(Span(Input, InputSize), n, x)) return false;
  ByteArray y(k);
  return PrivateCRT(x, *key, Blinding, k, y.data()) && Put(y, Output, OutputSize);
}

// --- PKCS#1 v1.5 -------------------------------------------------------------------

bool RSAEncrypt(const void* Message, int32_t MessageSize, const void* Modulus, int32_t ModulusSize,
                const void* PublicExponent, int32_t PublicExponentSize, void* Output, int32_t& OutputSize) {
  ByteSpan ns = Span(Modulus, ModulusSize);
  size_t k = ModLen(ns);
  ByteSpan m = Span(Message, MessageSize);
  if (k < 11 || m.size() > k - 11) {
    OutputSize = 0;
    return false;
  }
  if (!Output || OutputSize < int32_t(k)) {
    OutputSize = int32_t(k);
    return false;
  }
  ByteArray em(k);
  em[1] = 2;
  size_t ps = k - m.size() - 3;
  for (size_t i = 0; i < ps; ++i) em[2 + i] = uint8_t(RandomInt(255) + 1);
  if (!m.empty()) std::memcpy(em.data() + 3 + ps, m.data(), m.size());
  return PublicExponentiate(Modulus, ModulusSize, PublicExponent, PublicExponentSize, em.data(), int32_t(k), Output,
                            OutputSize);
}

bool RSADecrypt(const void* Input, int32_t InputSize, const void* Modulus, int32_t ModulusSize,
                const void* Exponent, int32_t ExponentSize, void* Output, int32_t& OutputSize,
                TElRSAAntiTimingParams* Blinding) {
  ByteSpan ns = Span(Modulus, ModulusSize);
  size_t k = ModLen(ns);
  if (!Output || OutputSize < int32_t(k) || k == 0) {
    OutputSize = int32_t(k);
    return false;
  }
  if (!FitsModulus(Span(Input, InputSize), k)) return false;
  ByteArray em(k);
  int32_t emSize = int32_t(k);
  if (!RSAExponentiate(Modulus, ModulusSize, Exponent, ExponentSize, Input, InputSize, em.data(), emSize, Blinding))
    return false;
  ByteArray m;
  bool ok = false;
  if (em[0] == 0x60 && em[k - 1] == 0xBC) {
    // The 0x60 ... 0xBC recovery form: zero bytes, nine bytes of header,
    // the data, the trailer.
    size_t i = 1;
    while (i < k && em[i] == 0) ++i;
    if (k - i >= 10) {
      m.assign(em.begin() + long(i) + 9, em.end() - 1);
      ok = true;
    }
  } else if (k >= 11 && em[0] == 0 && em[1] == 1) {
    size_t i = 2;
    while (i < k && em[i] == 0xFF) ++i;
    if (i < k && em[i] == 0 && i >= 10) {
      m.assign(em.begin() + long(i) + 1, em.end());
      ok = true;
    }
  } else {
    ok = UnpadType2(em, m);
  }
  std::fill(em.begin(), em.end(), 0);
  if (!ok) return false;
  return Put(m, Output, OutputSize);
}

bool RSADecryptWithPrivateKeyBlob(const void* Input, int32_t InputSize, const void* Blob, int32_t BlobSize,
                                  void* Output, int32_t& OutputSize, TElRSAAntiTimingParams* Blinding) {
  const std::shared_ptr<const TRSAPrivateSetup> key = KeySetup(Span(Blob, BlobSize), Blinding);
  if (!key) return false;
  size_t k = key->k;
  if (!Output || OutputSize < int32_t(k)) {
    OutputSize = int32_t(k);
    return false;
  }
  TLIntHolder n(key->K.N), x;
  if (!FitsModulus(Span(Input, InputSize), k) || !LoadBelow(Span(Input, InputSize), n, x)) return false;
  ByteArray em;
  if (!PrivateWithKey(x, *key, Blinding, em)) return false;
  ByteArray m;
  bool ok = UnpadType2(em, m);
  std::fill(em.begin(), em.end(), 0);
  if (!ok) return false;
  return Put(m, Output, OutputSize);
}

bool RSASignWithPrivateKeyBlob(const void* Input, int32_t InputSize, const void* Blob, int32_t BlobSize,
                               void* Output, int32_t& OutputSize, TElRSAAntiTimingParams* Blinding) {
  const std::shared_ptr<const TRSAPrivateSetup> key = KeySetup(Span(Blob, BlobSize), Blinding);
  if (!key) return false;
  size_t k = key->k;
  ByteSpan in = Span(Input, InputSize);
  if (!Output || OutputSize < int32_t(k)) {
    OutputSize = int32_t(k);
    return false;
  }
  if (k < 11 || in.size() > k - 11) {
    OutputSize = 0;
    return false;
  }
  ByteArray em(k, 0xFF);
  em[0] = 0;
  em[1] = 1;
  em[k - in.size() - 1] = 0;
  if (!in.empty()) std::memcpy(em.data() + k - in.size(), in.data(), in.size());
  TLIntHolder x;
  LIntFromPointer(x, em.data(), em.size());
  ByteArray y;
  return PrivateWithKey(x, *key, Blinding, y) && PutSignature(y, Output, OutputSize);
}

namespace {
// s^e mod n as k bytes; false when s is not k bytes or s >= n.
bool OpenSignature(ByteSpan n, ByteSpan e, ByteSpan sig, ByteArray& em) {
  size_t k = ModLen(n);
  if (k == 0 || sig.size() != k) return false;
  em.assign(k, 0);
  int32_t size = int32_t(k);
  return PublicExponentiate(n.data(), int32_t(n.size()), e.data(), int32_t(e.size()), sig.data(),
                            int32_t(sig.size()), em.data(), size);
}
}  // namespace

bool RSAVerify(const void* Expected, int32_t ExpectedSize, const void* Modulus, int32_t ModulusSize,
               const void* PublicExponent, int32_t PublicExponentSize, const void* Signature,
               int32_t SignatureSize) {
  ByteSpan n = Span(Modulus, ModulusSize), t = Span(Expected, ExpectedSize);
  size_t k = ModLen(n);
  if (k < 11 || t.size() > k - 11) return false;
  ByteArray em;
  if (!OpenSignature(n, Span(PublicExponent, PublicExponentSize), Span(Signature, SignatureSize), em)) return false;
  // Rebuild the whole expected block and compare every byte of it.
  ByteArray want(k, 0xFF);
  want[0] = 0;
  want[1] = 1;
  want[k - t.size() - 1] = 0;
  if (!t.empty()) std::memcpy(want.data() + k - t.size(), t.data(), t.size());
  return ConstantTimeEqual(ByteSpan(em), ByteSpan(want));
}

bool RSAVerifyWithPrivateKeyBlob(const void* Expected, int32_t ExpectedSize, const void* Blob, int32_t BlobSize,
                                 const void* Signature, int32_t SignatureSize) {
  TRSAKeyComponents key;
  if (!DecodeKey(Span(Blob, BlobSize), key)) return false;
  return RSAVerify(Expected, ExpectedSize, key.N.data(), int32_t(key.N.size()), key.E.data(), int32_t(key.E.size()),
                   Signature, SignatureSize);
}

void RSAExtractSignedData(ByteArray& Result, const void* Modulus, int32_t ModulusSize, const void* PublicExponent,
                          int32_t PublicExponentSize, const void* Signature, int32_t SignatureSize) {
  Result.clear();
  ByteArray em;
  if (!OpenSignature(Span(Modulus, ModulusSize), Span(PublicExponent, PublicExponentSize),
                     Span(Signature, SignatureSize), em))
    return;
  size_t k = em.size();
  if (k < 11 || em[0] != 0 || em[1] != 1) return;
  size_t i = 2;
  while (i < k && em[i] == 0xFF) ++i;
  if (i >= k || em[i] != 0 || i < 10) return;
  Result.assign(em.begin() + long(i) + 1, em.end());
}

// --- MGF1 and OAEP -------------------------------------------------------------------

void MGF1Generate(ByteArray& Result, const void* Seed, int32_t SeedSize, int32_t MaskLength,
                  int32_t DigestAlgorithm) {
  Result.clear();
  int32_t h = RSADigestSize(DigestAlgorithm);
  if (h <= 0 || MaskLength <= 0) return;
  ByteSpan seed = Span(Seed, SeedSize);
  Result.reserve(size_t(MaskLength) + size_t(h));
  for (uint32_t counter = 0; Result.size() < size_t(MaskLength); ++counter) {
    uint8_t c[4] = {uint8_t(counter >> 24), uint8_t(counter >> 16), uint8_t(counter >> 8), uint8_t(counter)};
    ByteArray d = RSAComputeDigest(DigestAlgorithm, {seed, ByteSpan(c, 4)});
    Result.insert(Result.end(), d.begin(), d.end());
  }
  Result.resize(size_t(MaskLength));
}

bool RSAEncryptOAEP(const void* Message, int32_t MessageSize, const void* Modulus, int32_t ModulusSize,
                    const void* PublicExponent, int32_t PublicExponentSize, const void* Label, int32_t LabelSize,
                    int32_t DigestAlgorithm, void* Output, int32_t& OutputSize) {
  int32_t h = RSADigestSize(DigestAlgorithm);
  if (h <= 0) return false;
  size_t hLen = size_t(h);
  size_t k = ModLen(Span(Modulus, ModulusSize));
  ByteSpan m = Span(Message, MessageSize);
  if (k < 2 * hLen + 2 || m.size() > k - 2 * hLen - 2) return false;
  if (!Output || OutputSize < int32_t(k)) {
    OutputSize = int32_t(k);
    return false;
  }
  ByteArray lHash = RSAComputeDigest(DigestAlgorithm, {Span(Label, LabelSize)});
  size_t dbLen = k - hLen - 1;
  ByteArray db(dbLen, 0);
  std::memcpy(db.data(), lHash.data(), hLen);
  db[dbLen - m.size() - 1] = 1;
  if (!m.empty()) std::memcpy(db.data() + dbLen - m.size(), m.data(), m.size());
  ByteArray seed = RandomGenerate(hLen), dbMask, seedMask;
  MGF1Generate(dbMask, seed.data(), int32_t(hLen), int32_t(dbLen), DigestAlgorithm);
  for (size_t i = 0; i < dbLen; ++i) db[i] ^= dbMask[i];
  MGF1Generate(seedMask, db.data(), int32_t(dbLen), int32_t(hLen), DigestAlgorithm);
  for (size_t i = 0; i < hLen; ++i) seed[i] ^= seedMask[i];
  ByteArray em(k, 0);
  std::memcpy(em.data() + 1, seed.data(), hLen);
  std::memcpy(em.data() + 1 + hLen, db.data(), dbLen);
  return PublicExponentiate(Modulus, ModulusSize, PublicExponent, PublicExponentSize, em.data(), int32_t(k), Output,
                            OutputSize);
}

bool EMEOAEPDecode(const ByteArray& EM, const void* Label, int32_t LabelSize, int32_t DigestAlgorithm,
                   ByteArray& Message) {
  int32_t h = RSADigestSize(DigestAlgorithm);
  if (h <= 0) return false;
  size_t hLen = size_t(h), k = EM.size();
  if (k < 2 * hLen + 2) return false;
  const ByteArray& em = EM;
  size_t dbLen = k - hLen - 1;
  ByteArray seed(em.begin() + 1, em.begin() + 1 + long(hLen)), db(em.begin() + 1 + long(hLen), em.end());
  ByteArray mask;
  MGF1Generate(mask, db.data(), int32_t(dbLen), int32_t(hLen), DigestAlgorithm);
  for (size_t i = 0; i < hLen; ++i) seed[i] ^= mask[i];
  MGF1Generate(mask, seed.data(), int32_t(hLen), int32_t(dbLen), DigestAlgorithm);
  for (size_t i = 0; i < dbLen; ++i) db[i] ^= mask[i];
  ByteArray lHash = RSAComputeDigest(DigestAlgorithm, {Span(Label, LabelSize)});
  // One pass over everything, no early exit: the caller learns only yes or no.
  uint64_t good = CTMaskIsZero(em[0]);
  good &= ConstantTimeEqual(lHash.data(), db.data(), hLen) ? ~uint64_t(0) : 0;
  uint64_t found = 0, index = 0, bad = 0;
  for (size_t i = hLen; i < dbLen; ++i) {
    uint64_t isOne = CTMaskEqual(db[i], 1), isZero = CTMaskIsZero(db[i]);
    index = CTSelect(~found & isOne, i, index);
    bad |= ~found & ~isOne & ~isZero;
    found |= isOne;
  }
  good &= found & ~bad;
  bool ok = good != 0;
  if (ok) Message.assign(db.begin() + long(index) + 1, db.end());
  std::fill(db.begin(), db.end(), 0);
  return ok;
}

bool RSADecryptOAEPWithPrivateKeyBlob(const void* Input, int32_t InputSize, const void* Blob, int32_t BlobSize,
                                      const void* Label, int32_t LabelSize, int32_t DigestAlgorithm, void* Output,
                                      int32_t& OutputSize, TElRSAAntiTimingParams* Blinding) {
  int32_t h = RSADigestSize(DigestAlgorithm);
  if (h <= 0) return false;
  size_t hLen = size_t(h);
  const std::shared_ptr<const TRSAPrivateSetup> key = KeySetup(Span(Blob, BlobSize), Blinding);
  if (!key) return false;
  size_t k = key->k;
  if (k < 2 * hLen + 2) return false;
  int32_t maxMsg = int32_t(k - 2 * hLen - 2);
  if (!Output || OutputSize < maxMsg) {
    OutputSize = maxMsg;
    return false;
  }
  TLIntHolder n(key->K.N), x;
  if (!FitsModulus(Span(Input, InputSize), k) || !LoadBelow(Span(Input, InputSize), n, x)) return false;
  ByteArray em;
  if (!PrivateWithKey(x, *key, Blinding, em)) return false;
  ByteArray m;
  bool ok = EMEOAEPDecode(em, Label, LabelSize, DigestAlgorithm, m);
  std::fill(em.begin(), em.end(), 0);
  if (!ok) return false;
  return Put(m, Output, OutputSize);
}

// --- PSS -----------------------------------------------------------------------------

bool EMSAPSSEncode(const void* Hash, int32_t HashSize, int32_t DigestAlgorithm, int32_t SaltSize, int32_t EmBits,
                   void* Output, int32_t& OutputSize, int32_t MGFDigestAlgorithm) {
  int32_t h = RSADigestSize(DigestAlgorithm);
  if (MGFDigestAlgorithm == SB_ALGORITHM_UNKNOWN) MGFDigestAlgorithm = DigestAlgorithm;
  if (h <= 0 || RSADigestSize(MGFDigestAlgorithm) <= 0 || SaltSize < 0 || EmBits <= 0) return false;
  size_t emLen = (size_t(EmBits) + 7) / 8, hLen = size_t(h), sLen = size_t(SaltSize);
  if (!Output || OutputSize < int32_t(emLen)) {
    OutputSize = int32_t(emLen);
    return false;
  }
  if (emLen < hLen + sLen + 2) return false;
  ByteArray salt = RandomGenerate(sLen);
  const uint8_t zeros[8] = {};
  ByteArray H = RSAComputeDigest(DigestAlgorithm, {ByteSpan(zeros, 8), Span(Hash, HashSize), salt});
  size_t dbLen = emLen - hLen - 1;
  ByteArray db(dbLen, 0), mask;
  db[dbLen - sLen - 1] = 1;
  if (sLen) std::memcpy(db.data() + dbLen - sLen, salt.data(), sLen);
  MGF1Generate(mask, H.data(), int32_t(hLen), int32_t(dbLen), MGFDigestAlgorithm);
  for (size_t i = 0; i < dbLen; ++i) db[i] ^= mask[i];
  db[0] &= uint8_t(0xFF >> (8 * emLen - size_t(EmBits)));
  ByteArray em = db;
  em.insert(em.end(), H.begin(), H.end());
  em.push_back(0xBC);
  return Put(em, Output, OutputSize);
}

namespace {
bool SignPSS(ByteSpan Hash, int32_t DigestAlgorithm, int32_t SaltSize, const TRSAPrivateSetup& key, void* Output,
             int32_t& OutputSize, TElRSAAntiTimingParams* Blinding, int32_t MGFDigestAlgorithm) {
  size_t k = key.k;
  if (k == 0) {
    OutputSize = 0;
    return false;
  }
  if (!Output || OutputSize < int32_t(k)) {
    OutputSize = int32_t(k);
    return false;
  }
  TLIntHolder n(key.K.N), x;
  int32_t modBits = LIntBitCount(n);
  ByteArray em(k);
  int32_t emSize = int32_t(k);
  if (!EMSAPSSEncode(Hash.data(), int32_t(Hash.size()), DigestAlgorithm, SaltSize, modBits - 1, em.data(), emSize,
                     MGFDigestAlgorithm))
    return false;
  LIntFromPointer(x, em.data(), size_t(emSize));
  ByteArray y;
  return PrivateWithKey(x, key, Blinding, y) && PutSignature(y, Output, OutputSize);
}
}  // namespace

bool RSASignPSS(const void* Hash, int32_t HashSize, int32_t DigestAlgorithm, int32_t SaltSize, const void* Modulus,
                int32_t ModulusSize, const void* PublicExponent, int32_t PublicExponentSize,
                const void* PrivateExponent, int32_t PrivateExponentSize, void* Output, int32_t& OutputSize,
                TElRSAAntiTimingParams* Blinding, int32_t MGFDigestAlgorithm) {
  TRSAKeyComponents key;
  key.N = ToByteArray(Span(Modulus, ModulusSize));
  key.E = ToByteArray(Span(PublicExponent, PublicExponentSize));
  key.D = ToByteArray(Span(PrivateExponent, PrivateExponentSize));
  if (ModulusTooWide(key.N)) return false;
  return SignPSS(Span(Hash, HashSize), DigestAlgorithm, SaltSize, *MakeSetup(std::move(key)), Output, OutputSize,
                 Blinding, MGFDigestAlgorithm);
}

bool RSASignPSSWithPrivateKeyBlob(const void* Hash, int32_t HashSize, int32_t DigestAlgorithm, int32_t SaltSize,
                                  const void* Blob, int32_t BlobSize, void* Output, int32_t& OutputSize,
                                  TElRSAAntiTimingParams* Blinding, int32_t MGFDigestAlgorithm) {
  const std::shared_ptr<const TRSAPrivateSetup> key = KeySetup(Span(Blob, BlobSize), Blinding);
  if (!key) return false;
  return SignPSS(Span(Hash, HashSize), DigestAlgorithm, SaltSize, *key, Output, OutputSize, Blinding,
                 MGFDigestAlgorithm);
}

bool RSAVerifyPSS(const void* Hash, int32_t HashSize, int32_t DigestAlgorithm, int32_t SaltSize, const void* Modulus,
                  int32_t ModulusSize, const void* PublicExponent, int32_t PublicExponentSize, const void* Signature,
                  int32_t SignatureSize, int32_t MGFDigestAlgorithm) {
  int32_t h = RSADigestSize(DigestAlgorithm);
  if (MGFDigestAlgorithm == SB_ALGORITHM_UNKNOWN) MGFDigestAlgorithm = DigestAlgorithm;
  if (h <= 0 || HashSize != h || RSADigestSize(MGFDigestAlgorithm) <= 0 || SaltSize < 0) return false;
  ByteSpan n = Span(Modulus, ModulusSize);
  ByteArray full;
  if (!OpenSignature(n, Span(PublicExponent, PublicExponentSize), Span(Signature, SignatureSize), full)) return false;
  TLIntHolder nl(n);
  size_t modBits = size_t(LIntBitCount(nl)), emBits = modBits - 1, emLen = (emBits + 7) / 8;
  size_t k = full.size();
  // When emBits is a multiple of 8 the block is one byte shorter than k.
  if (k > emLen) {
    if (full[0] != 0) return false;
    full.erase(full.begin());
  }
  size_t hLen = size_t(h), sLen = size_t(SaltSize);
  if (emLen < hLen + sLen + 2 || full.back() != 0xBC) return false;
  size_t dbLen = emLen - hLen - 1;
  ByteArray db(full.begin(), full.begin() + long(dbLen)), H(full.begin() + long(dbLen), full.end() - 1), mask;
  uint8_t topMask = uint8_t(0xFF << (8 - (8 * emLen - emBits)));
  if (8 * emLen - emBits > 0 && (db[0] & topMask)) return false;
  MGF1Generate(mask, H.data(), int32_t(hLen), int32_t(dbLen), MGFDigestAlgorithm);
  for (size_t i = 0; i < dbLen; ++i) db[i] ^= mask[i];
  db[0] &= uint8_t(0xFF >> (8 * emLen - emBits));
  size_t zeros = dbLen - sLen - 1;
  for (size_t i = 0; i < zeros; ++i)
    if (db[i] != 0) return false;
  if (db[zeros] != 1) return false;
  const uint8_t z8[8] = {};
  ByteArray H2 = RSAComputeDigest(DigestAlgorithm,
                                  {ByteSpan(z8, 8), Span(Hash, HashSize), ByteSpan(db).subspan(zeros + 1, sLen)});
  return H2 == H;
}

// --- PKCS#1 v1.5 over a digest -----------------------------------------------------------

ByteArray RSASignDigestPKCS1(int32_t DigestAlgorithm, ByteSpan Digest, ByteSpan KeyBlob,
                             TElRSAAntiTimingParams* Blinding) {
  if (IsRefusedSignatureDigest(DigestAlgorithm)) return {};
  ByteArray info = RSAEncodeDigestInfo(DigestAlgorithm, Digest);
  if (info.empty()) return {};
  int32_t size = 0;
  RSASignWithPrivateKeyBlob(info.data(), int32_t(info.size()), KeyBlob.data(), int32_t(KeyBlob.size()), nullptr,
                            size, Blinding);
  if (size <= 0) return {};
  ByteArray out(static_cast<size_t>(size));
  if (!RSASignWithPrivateKeyBlob(info.data(), int32_t(info.size()), KeyBlob.data(), int32_t(KeyBlob.size()),
                                 out.data(), size, Blinding))
    return {};
  out.resize(size_t(size));
  return out;
}

bool RSAVerifyDigestPKCS1(int32_t DigestAlgorithm, ByteSpan Digest, ByteSpan Modulus, ByteSpan PublicExponent,
                          ByteSpan Signature, int32_t* FoundAlgorithm, bool* Weak) {
  if (FoundAlgorithm) *FoundAlgorithm = SB_ALGORITHM_UNKNOWN;
  if (Weak) *Weak = false;
  int32_t alg = DigestAlgorithm;
  if (alg == SB_ALGORITHM_UNKNOWN) {
    // Take the digest id from the signature, but only from a DigestInfo
    // that is exactly DER; the full block is compared below in any case.
    ByteArray data, digest;
    RSAExtractSignedData(data, Modulus.data(), int32_t(Modulus.size()), PublicExponent.data(),
                         int32_t(PublicExponent.size()), Signature.data(), int32_t(Signature.size()));
    if (!RSAParseDigestInfo(data, alg, digest)) return false;
  }
  // Both DER forms of the DigestInfo (NULL parameters or none) are
  // rebuilt in full and compared with the whole block.
  bool ok = false;
  for (bool withNull : {true, false}) {
    ByteArray info = RSAEncodeDigestInfo(alg, Digest, withNull);
    if (info.empty()) return false;
    ok = ok || RSAVerify(info.data(), int32_t(info.size()), Modulus.data(), int32_t(Modulus.size()),
                         PublicExponent.data(), int32_t(PublicExponent.size()), Signature.data(),
                         int32_t(Signature.size()));
  }
  if (ok) {
    if (FoundAlgorithm) *FoundAlgorithm = alg;
    if (Weak) *Weak = IsWeakSignatureDigest(alg);
  }
  return ok;
}

}  // namespace ovik
