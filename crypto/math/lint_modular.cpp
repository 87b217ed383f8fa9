// Modular exponentiation, Montgomery products, the extended GCD, primality
// tests and prime generation.
#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/math/fixed_width.h"
#include "crypto/math/lint.h"
#include "crypto/math/lint_internal.h"
#include "crypto/math/mont_ifma.h"
#include "crypto/math/pow_public.h"
#include "crypto/math/small_primes.h"
#include "crypto/random/random.h"

namespace ovik {

using mpn::limb;
using namespace lint_detail;

namespace {

// Asks the progress callback; true to go on.
inline bool Proceed(const LIntProgressCallback* cb, void* data) { return !cb || !*cb || (*cb)(data); }

// The callback as the kernels ask it, through a context pointer.
struct Progress {
  const LIntProgressCallback* cb;
  void* data;
};
bool AskProgress(void* p) {
  auto* g = static_cast<Progress*>(p);
  return Proceed(g->cb, g->data);
}

// Bit i of a digit array of len digits (0 above).
inline uint32_t ExpBit(const TLInt* e, int32_t i) {
  return i / 32 < e->Length ? (e->Digits[i / 32] >> (i % 32)) & 1 : 0;
}

// out := base^e mod m for an odd m > 1 (Montgomery form inside). Returns false
// when the callback cancelled. Exponents above 64 bits are processed as
// 32 x (stored digits) bits in fixed windows with masked table reads, so the
// running time does not depend on the exponent's value.
bool ModPowOdd(const limb* base, size_t bn, const TLInt* e, const limb* m, size_t mn, limb* out,
               const LIntProgressCallback* cb, void* data, bool isPublic) {
  const int32_t eb = LIntBitCount(const_cast<TLInt*>(e));
  Progress progress{cb, data};
  // The public routes below take the base as it is when it is below m (a
  // blinding value is secret, so the test runs in time that depends on
  // the sizes only).
  limb plain[kMaxLimbs];
  WipeOnExit wipePlain(plain, mn);
  bool baseBelow = false;
  if (isPublic && bn <= mn) {
    std::memset(plain, 0, mn * sizeof(limb));
    std::memcpy(plain, base, bn * sizeof(limb));
    limb diff[kMaxLimbs];
    WipeOnExit wipeDiff(diff, mn);
    baseBelow = mpn::SubN(diff, plain, m, mn) != 0;
  }
  if (baseBelow && m[mn - 1] != 0 && mpn::PublicModExpIfmaFits(mpn::BitLength(m, mn)))
    return mpn::PublicModExpIfma(out, plain, mn, m, mn, e->Digits, eb, AskProgress, &progress);
  mpn::Montgomery mont(m, mn, isPublic);
  SecureLimbs x(mn), acc(mn);
  mont.ToMont(x.data(), base, bn);
  if (eb <= 64 || isPublic) {
    // Short exponents are public values (3, 65537, ...).
    acc = x;
    // A public odd exponent takes the last product with the base as it is,
    // below m: acc x base / R is then the power itself, out of the
    // Montgomery form without a reduction of its own.
    const bool plainLast = baseBelow && eb >= 2 && ExpBit(e, 0);
    for (int32_t i = eb - 2; i >= 0; i--) {
      if (!Proceed(cb, data)) return false;
      mont.AlmostSqr(acc.data(), acc.data());
      if (i == 0 && plainLast) {
        mont.Mul(out, acc.data(), plain);
        return true;
      }
      if (ExpBit(e, i)) mont.AlmostMul(acc.data(), acc.data(), x.data());
    }
  } else {
    mont.FromMont(acc.data(), x.data());  // the base reduced mod m
    return mpn::WindowModExp(mont, out, acc.data(), e->Digits, e->Length, eb, AskProgress, &progress);
  }
  mont.FromMont(out, acc.data());
  return true;
}

// out := a x b mod m on limbs (sizes mn); generic division.
void MulMod(limb* out, const limb* a, const limb* b, const limb* m, size_t mn) {
  SecureLimbs t(2 * mn);
  mpn::Mul(t.data(), a, mn, b, mn);
  size_t tn = mpn::Normalized(t.data(), 2 * mn);
  SecureLimbs q(2 * mn + 1);
  if (mpn::Cmp(t.data(), tn, m, mn) < 0) {
    std::memset(out, 0, mn * sizeof(limb));
    std::memcpy(out, t.data(), tn * sizeof(limb));
  } else {
    mpn::DivRem(q.data(), out, t.data(), tn, m, mn);
  }
}

// out := base^e mod m for any m > 1 by plain square-and-multiply with
// division (even moduli).
bool ModPowGeneric(const limb* base, size_t bn, const TLInt* e, const limb* m, size_t mn, limb* out,
                   const LIntProgressCallback* cb, void* data) {
  SecureLimbs b(mn, 0), acc(mn, 0);
  if (mpn::Cmp(base, bn, m, mn) < 0) {
    std::memcpy(b.data(), base, std::min(bn, mn) * sizeof(limb));
  } else {
    SecureLimbs q(bn - mn + 1);
    mpn::DivRem(q.data(), b.data(), base, bn, m, mn);
  }
  const int32_t eb = LIntBitCount(const_cast<TLInt*>(e));
  acc = b;
  for (int32_t i = eb - 2; i >= 0; i--) {
    if (!Proceed(cb, data)) return false;
    MulMod(acc.data(), acc.data(), acc.data(), m, mn);
    if (ExpBit(e, i)) MulMod(acc.data(), acc.data(), b.data(), m, mn);
  }
  std::memcpy(out, acc.data(), mn * sizeof(limb));
  return true;
}

// Result := Base^Exponent mod Modulus; false when cancelled (Result untouched).
bool ModPower(PLInt Base, PLInt Exponent, PLInt Modulus, PLInt Result, const LIntProgressCallback* cb,
              void* data, bool isPublic = false) {
  Check(Base);
  Check(Exponent);
  Check(Modulus);
  limb b[kMaxLimbs], m[kMaxLimbs], r[kMaxLimbs] = {};
  WipeOnExit wipeB(b, LimbsOf(Base)), wipeM(m, LimbsOf(Modulus)), wipeR(r, LimbsOf(Modulus));
  size_t bn = ToLimbs(Base, b), mn = ToLimbs(Modulus, m);
  if (mn == 0) DivisionByZero();
  if (mn == 1 && m[0] == 1) {
    // Everything is 0 modulo 1.
  } else if (LIntBitCount(Exponent) == 0) {
    r[0] = 1;
  } else if (m[0] & 1) {
    if (!ModPowOdd(b, bn, Exponent, m, mn, r, cb, data, isPublic)) return false;
  } else {
    if (!ModPowGeneric(b, bn, Exponent, m, mn, r, cb, data)) return false;
  }
  FromLimbs(Result, r, mn);
  Result->Sign = 1;
  return true;
}

// --- primes ----------------------------------------------------------------------

enum class Verdict { Composite, ProbablePrime, Canceled };

// RAII owner of temporary records.
struct Temp {
  PLInt p = nullptr;
  Temp() { LIntCreate(p); }
  ~Temp() {
    try {
      LIntDestroy(p);
    } catch (...) {
    }
  }
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
  operator PLInt() const { return p; }
  PLInt operator->() const { return p; }
};

Verdict MillerRabinVariable(PLInt n, const LIntProgressCallback* cb, void* data);

// A round on an odd n of two digits or more, a prime candidate whose bits
// are secret: its width and parity are public, and the round's verdict.
Verdict MillerRabin(PLInt n, const LIntProgressCallback* cb, void* data) {
  Check(n);
  uint64_t digits = 0, odd = n->Length > 0 ? n->Digits[0] & 1 : 0;
  for (int32_t i = 0; i < n->Length; i++) digits = CTSelect(CTMaskNonZero(n->Digits[i]), uint64_t(i) + 1, digits);
  CTDeclassify(&digits, sizeof digits);
  CTDeclassify(&odd, sizeof odd);
  if (digits < 2 || !odd) return MillerRabinVariable(n, cb, data);
  const size_t nl = (size_t(digits) + 1) / 2;
  const mpn::SecureLimbs m = mpn::LimbsOf(n, nl);
  const mpn::Montgomery mont(m.data(), nl);
  Temp a;
  // A random base of digits - 1 digits, at least 2 (0 and 1 prove nothing).
  do {
    LIntGenerateRandom(a, int32_t(digits) - 1);
  } while (Significant(a) == 0 || (Significant(a) == 1 && a->Digits[0] < 2));
  Progress progress{cb, data};
  limb pass = 0;
  if (!mpn::MillerRabinRound(mont, mpn::LimbsOf(a, nl).data(), pass, AskProgress, &progress))
    return Verdict::Canceled;
  CTDeclassify(&pass, sizeof pass);
  return pass ? Verdict::ProbablePrime : Verdict::Composite;
}

// Small or even numbers: plain arithmetic.
Verdict MillerRabinVariable(PLInt n, const LIntProgressCallback* cb, void* data) {
  int32_t k = Significant(n);
  if (k == 0 || (k == 1 && n->Digits[0] <= 1)) return Verdict::Composite;
  Temp nm1, d, a, x;
  LIntCopy(nm1, n);
  nm1->Sign = 1;
  LIntNormalize(nm1);
  LIntSubWord(nm1, 1, nm1);
  int32_t s = 0;
  while (!LIntTestBit(nm1, s)) s++;
  LIntShrTo(nm1, d, s);
  if (k == 1) {
    uint32_t v = n->Digits[0];
    uint32_t av = v - 1 - RandomInt(v - 1);
    if (av == 0) av = v - 1;
    LIntZero(a);
    a->Digits[0] = av;
  } else {
    // A random base of k - 1 digits, at least 2 (0 and 1 prove nothing).
    do {
      LIntGenerateRandom(a, k - 1);
    } while (Significant(a) == 0 || (Significant(a) == 1 && a->Digits[0] < 2));
  }
  if (!ModPower(a, d, n, x, cb, data)) return Verdict::Canceled;
  if (LIntIsOne(x) || LIntCompare(x, nm1) == 0) return Verdict::ProbablePrime;
  for (int32_t i = 1; i < s; i++) {
    Temp sq;
    LIntMult(x, x, sq);
    LIntMod(sq, n, x);
    if (LIntCompare(x, nm1) == 0) return Verdict::ProbablePrime;
    if (LIntIsOne(x)) return Verdict::Composite;
  }
  return Verdict::Composite;
}

// Miller-Rabin rounds for a random candidate of the given size, at least the
// counts of FIPS 186-4 (tables C.2 and C.3) for that size.
int32_t RoundsForBits(int32_t bits) {
  if (bits >= 1536) return 4;
  if (bits >= 1024) return 5;
  if (bits >= 512) return 7;
  return 40;
}

// Runs rounds until one says composite.
Verdict MillerRabinRounds(PLInt n, int32_t rounds, const LIntProgressCallback* cb, void* data) {
  for (int32_t i = 0; i < rounds; i++) {
    Verdict v = MillerRabin(n, cb, data);
    if (v != Verdict::ProbablePrime) return v;
  }
  return Verdict::ProbablePrime;
}

// Handles a failure inside a prime generator: a cancellation raises when
// asked to or ends quietly; any other failure passes on, so that a
// half-tested candidate is never handed out as a prime.
void GeneratorCanceled(bool raiseOnCancel) {
  if (raiseOnCancel) Canceled();
}

void GeneratorFailed(bool raiseOnCancel) {
  try {
    throw;
  } catch (const std::exception& e) {
    if (IsFatalException(e) || !raiseOnCancel) throw;
  }
  Canceled();
}

struct Sieve {
  std::vector<uint32_t> primes;
  std::vector<uint32_t, ZeroingAllocator<uint32_t>> residues;  // tell about the candidate
  Sieve(PLInt p, size_t first, size_t count) {
    primes.assign(kSmallPrimes + first, kSmallPrimes + first + count);
    residues.resize(count);
    for (size_t i = 0; i < count; i++) LIntModWord(p, primes[i], residues[i]);
  }
  // True when a small prime divides the candidate (and is not the candidate).
  bool HasFactor(PLInt p) const {
    for (size_t i = 0; i < primes.size(); i++) {
      if (residues[i] == 0) {
        if (Significant(p) == 1 && p->Digits[0] == primes[i]) continue;
        return true;
      }
    }
    return false;
  }
  void AddTwo() {
    for (size_t i = 0; i < primes.size(); i++) {
      uint32_t r = residues[i] + 2;
      if (r >= primes[i]) r -= primes[i];
      residues[i] = r;
    }
  }
};

}  // namespace

void LIntModPowerMontgomery(PLInt Base, PLInt Exponent, PLInt Modulus, PLInt Result,
                            const LIntProgressCallback& Callback, void* Data, bool RaiseOnCancel) {
  if (!ModPower(Base, Exponent, Modulus, Result, &Callback, Data) && RaiseOnCancel) Canceled();
}

void LIntModPowerPair(PLInt B1, PLInt E1, PLInt M1, PLInt R1, PLInt B2, PLInt E2, PLInt M2, PLInt R2) {
  for (PLInt v : {B1, E1, M1, B2, E2, M2}) Check(v);
  limb b1[kMaxLimbs], m1[kMaxLimbs], r1[kMaxLimbs], b2[kMaxLimbs], m2[kMaxLimbs], r2[kMaxLimbs];
  WipeOnExit wipeB1(b1, LimbsOf(B1)), wipeM1(m1, LimbsOf(M1)), wipeR1(r1, LimbsOf(M1)), wipeB2(b2, LimbsOf(B2)),
      wipeM2(m2, LimbsOf(M2)), wipeR2(r2, LimbsOf(M2));
  const size_t bn1 = ToLimbs(B1, b1), mn1 = ToLimbs(M1, m1), bn2 = ToLimbs(B2, b2), mn2 = ToLimbs(M2, m2);
  const size_t bits1 = 64 * mn1, bits2 = 64 * mn2;
  // Only the constant-time window path pairs; everything else as before.
  if (mn1 == 0 || mn2 == 0 || !(m1[0] & m2[0] & 1) || LIntBitCount(E1) <= 64 || LIntBitCount(E2) <= 64 ||
      !mpn::IfmaModExpFits(bits1) || !mpn::IfmaModExpFits(bits2) || !mpn::IfmaSameSize(bits1, bits2)) {
    LIntModPowerMontgomery(B1, E1, M1, R1);
    LIntModPowerMontgomery(B2, E2, M2, R2);
    return;
  }
  mpn::Montgomery mont1(m1, mn1), mont2(m2, mn2);
  limb x1[kMaxLimbs], x2[kMaxLimbs];  // the bases reduced
  WipeOnExit wipeX1(x1, mn1), wipeX2(x2, mn2);
  mont1.ToMont(r1, b1, bn1);
  mont1.FromMont(x1, r1);
  mont2.ToMont(r2, b2, bn2);
  mont2.FromMont(x2, r2);
  mpn::IfmaModExpPair(mont1, r1, x1, E1->Digits, E1->Length, mont2, r2, x2, E2->Digits, E2->Length);
  FromLimbs(R1, r1, mn1);
  R1->Sign = 1;
  FromLimbs(R2, r2, mn2);
  R2->Sign = 1;
}

void LIntModPowerPublic(PLInt Base, PLInt Exponent, PLInt Modulus, PLInt Result) {
  ModPower(Base, Exponent, Modulus, Result, nullptr, nullptr, true);
}

void LIntMontgomeryMult(PLInt A, PLInt B, PLInt M, PLInt T, uint32_t MPrime, int32_t K) {
  if (K > LIntMaxDigits - 1 || K < 1) TooLarge();
  Check(A);
  Check(B);
  Check(M);
  if (Significant(M) == 0) DivisionByZero();
  auto digit = [](const TLInt* x, int32_t i) -> uint64_t { return i < x->Length ? x->Digits[i] : 0; };
  std::vector<uint32_t, ZeroingAllocator<uint32_t>> t(size_t(K) + 2, 0);
  for (int32_t i = 0; i < K; i++) {
    uint64_t ai = digit(A, i), c = 0;
    for (int32_t j = 0; j < K; j++) {
      uint64_t s = t[j] + ai * digit(B, j) + c;
      t[j] = uint32_t(s);
      c = s >> 32;
    }
    uint64_t s = uint64_t(t[K]) + c;
    t[K] = uint32_t(s);
    t[K + 1] = uint32_t(s >> 32);
    uint64_t u = uint32_t(t[0] * MPrime);
    c = (t[0] + u * digit(M, 0)) >> 32;
    for (int32_t j = 1; j < K; j++) {
      s = t[j] + u * digit(M, j) + c;
      t[j - 1] = uint32_t(s);
      c = s >> 32;
    }
    s = uint64_t(t[K]) + c;
    t[K - 1] = uint32_t(s);
    t[K] = t[K + 1] + uint32_t(s >> 32);
  }
  // One subtraction of M when the K + 1 digit value is not below it.
  std::vector<uint32_t, ZeroingAllocator<uint32_t>> mm(size_t(K) + 1);
  for (int32_t j = 0; j <= K; j++) mm[j] = uint32_t(digit(M, j));
  bool geq = true;
  for (int32_t j = K; j >= 0; j--) {
    if (t[j] != mm[j]) {
      geq = t[j] > mm[j];
      break;
    }
  }
  if (geq) {
    int64_t borrow = 0;
    for (int32_t j = 0; j <= K; j++) {
      int64_t d = int64_t(t[j]) - int64_t(mm[j]) - borrow;
      borrow = d < 0;
      t[j] = uint32_t(d);
    }
  }
  std::memcpy(T->Digits, t.data(), size_t(K) * 4);
  T->Length = K;
}

void LIntExtendedGCD(PLInt A, PLInt B, PLInt G, PLInt X) {
  Check(A);
  Check(B);
  limb al[kMaxLimbs], bl[kMaxLimbs];
  WipeOnExit wipeA(al, LimbsOf(A)), wipeB(bl, LimbsOf(B));
  size_t an = ToLimbs(A, al), bn = ToLimbs(B, bl);
  if (an == 0 || bn == 0) DivisionByZero();
  // Binary extended Euclid. The coefficients are kept in two's complement
  // at a width that holds every intermediate value.
  const size_t W = std::max(an, bn) + 2;
  using V = SecureLimbs;
  V x(W, 0), y(W, 0), u, v, a(W, 0), b(W, 0), c(W, 0), d(W, 0);
  std::memcpy(x.data(), bl, bn * sizeof(limb));
  std::memcpy(y.data(), al, an * sizeof(limb));
  auto even = [](const V& z) { return (z[0] & 1) == 0; };
  // z := (z + s x p) / 2 for s in {0, +1, -1}, arithmetic, in one pass.
  auto halve = [W](V& z, const V& p, int s) {
    limb* zz = z.data();
    const limb* pp = p.data();
    limb top;
    if (s == 0) {
      top = zz[W - 1];
      for (size_t i = 0; i + 1 < W; i++) zz[i] = (zz[i] >> 1) | (zz[i + 1] << 63);
    } else {
      limb carry = 0, prev = 0;
      for (size_t i = 0; i < W; i++) {
        mpn::dlimb t = s > 0 ? mpn::dlimb(zz[i]) + pp[i] + carry : mpn::dlimb(zz[i]) - pp[i] - carry;
        limb cur = limb(t);
        carry = limb(t >> 64) & 1;
        if (i > 0) zz[i - 1] = (prev >> 1) | (cur << 63);
        prev = cur;
      }
      top = prev;
    }
    zz[W - 1] = (top >> 1) | (top & (limb(1) << 63));
  };
  // Logical right shift of the first n limbs by k < 64 bits.
  auto shiftDown = [](V& z, size_t n, int k) {
    for (size_t i = 0; i + 1 < n; i++) z[i] = (z[i] >> k) | (z[i + 1] << (64 - k));
    z[n - 1] >>= k;
  };
  auto sub = [](V& r, const V& q, size_t n) { mpn::SubN(r.data(), r.data(), q.data(), n); };
  size_t g = 0;
  while (even(x) && even(y)) {
    shiftDown(x, W, 1);
    shiftDown(y, W, 1);
    g++;
  }
  u = x;
  v = y;
  a[0] = 1;
  d[0] = 1;
  // u and v only shrink: their operations run over their current size.
  size_t un = mpn::Normalized(u.data(), W), vn = mpn::Normalized(v.data(), W);
  do {
    while (even(u)) {
      shiftDown(u, un, 1);
      if (u[un - 1] == 0 && un > 1) un--;
      if (even(a) && even(b)) {
        halve(a, y, 0);
        halve(b, x, 0);
      } else {
        halve(a, y, 1);
        halve(b, x, -1);
      }
    }
    while (even(v)) {
      shiftDown(v, vn, 1);
      if (v[vn - 1] == 0 && vn > 1) vn--;
      if (even(c) && even(d)) {
        halve(c, y, 0);
        halve(d, x, 0);
      } else {
        halve(c, y, 1);
        halve(d, x, -1);
      }
    }
    size_t n = std::max(un, vn);
    if (mpn::CmpN(v.data(), u.data(), n) > 0) {
      sub(v, u, n);
      vn = std::max<size_t>(mpn::Normalized(v.data(), n), 1);
      sub(c, a, W);
      sub(d, b, W);
    } else {
      sub(u, v, n);
      un = std::max<size_t>(mpn::Normalized(u.data(), n), 1);
      sub(a, c, W);
      sub(b, d, W);
    }
  } while (mpn::Normalized(u.data(), un) != 0);
  auto add = [W](V& r, const V& q) { mpn::AddN(r.data(), r.data(), q.data(), W); };
  // G := 2^g x v.
  V gv(W + g / 64 + 2, 0);
  for (size_t i = 0; i < W; i++) {
    size_t pos = i * 64 + g;
    gv[pos / 64] |= v[i] << (pos % 64);
    if (pos % 64) gv[pos / 64 + 1] |= v[i] >> (64 - pos % 64);
  }
  // X := d made non-negative by adding B, and reduced below B.
  V borig(W, 0);
  std::memcpy(borig.data(), bl, bn * sizeof(limb));
  while (d[W - 1] >> 63) add(d, borig);
  size_t dn = mpn::Normalized(d.data(), W);
  V xr(bn, 0);
  if (mpn::Cmp(d.data(), dn, bl, bn) < 0) {
    std::memcpy(xr.data(), d.data(), dn * sizeof(limb));
  } else {
    V q(dn - bn + 1);
    mpn::DivRem(q.data(), xr.data(), d.data(), dn, bl, bn);
  }
  FromLimbs(G, gv.data(), gv.size());
  G->Sign = 1;
  FromLimbs(X, xr.data(), bn);
  X->Sign = 1;
}

bool LIntMillerRabinRound(PLInt A, const LIntProgressCallback& Callback, void* Data, bool RaiseOnCancel) {
  Check(A);
  Verdict v;
  try {
    v = MillerRabin(A, &Callback, Data);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    v = Verdict::Canceled;
  }
  if (v == Verdict::Canceled && RaiseOnCancel) Canceled();
  return v == Verdict::ProbablePrime;
}

bool LIntIsPrime(PLInt A, const LIntProgressCallback& Callback, void* Data, bool RaiseOnCancel) {
  Check(A);
  int32_t k = Significant(A);
  if (k == 0 || (k == 1 && A->Digits[0] < 2)) return false;
  for (size_t i = 0; i < 512; i++) {
    uint32_t p = kSmallPrimes[i], rem;
    if (k == 1 && A->Digits[0] == p) return true;  // a prime of the table itself
    LIntModWord(A, p, rem);
    if (rem == 0) return false;
  }
  for (int i = 0; i < 8; i++) {
    if (!LIntMillerRabinRound(A, Callback, Data, RaiseOnCancel)) return false;
  }
  return true;
}

void LIntGeneratePrime(PLInt P, int32_t Digits, bool TopTwoBits, const LIntProgressCallback& Callback,
                       void* Data, bool RaiseOnCancel) {
  Check(P);
  if (Digits < 1) throw EElMathException("Invalid prime size");
  const int32_t bits = 32 * Digits;
  static const uint32_t kFermatBases[] = {3, 5, 7, 11, 13};
  for (;;) {
    RandomGenerateLInt(P, 4 * Digits);
    P->Sign = 1;
    LIntSetLowBit(P);
    P->Digits[Digits - 1] |= 0x80000000u;
    if (TopTwoBits) P->Digits[Digits - 1] |= 0x40000000u;
    Sieve sieve(P, 1, 300);  // odd primes 3 .. 1993
    for (;;) {
      if (!sieve.HasFactor(P)) {
        try {
          Temp pm1, base, y;
          LIntCopy(pm1, P);
          LIntSubWord(pm1, 1, pm1);
          bool passed = true;
          for (uint32_t b : kFermatBases) {
            LIntZero(base);
            base->Digits[0] = b;
            if (!ModPower(base, pm1, P, y, &Callback, Data)) {
              GeneratorCanceled(RaiseOnCancel);
              return;
            }
            if (!LIntIsOne(y)) {
              passed = false;
              break;
            }
          }
          if (passed) {
            Verdict v = MillerRabinRounds(P, RoundsForBits(bits), &Callback, Data);
            if (v == Verdict::Canceled) {
              GeneratorCanceled(RaiseOnCancel);
              return;
            }
            if (v == Verdict::ProbablePrime) return;
          }
        } catch (const std::exception&) {
          GeneratorFailed(RaiseOnCancel);
        }
      }
      LIntAddWord(P, 2, P);
      sieve.AddTwo();
      // A candidate that outgrew the asked size starts over.
      if (LIntBitCount(P) > bits) break;
    }
  }
}

void LIntGeneratePrimeBits(PLInt P, int32_t Bits, bool TopTwoBits, const LIntProgressCallback& Callback,
                           void* Data, bool RaiseOnCancel) {
  Check(P);
  if (Bits < 2) throw EElMathException("Invalid prime size");
  const int32_t t = Bits % 32;
  const uint32_t mask = t ? (1u << t) - 1 : 0xFFFFFFFFu;
  for (;;) {
    RandomGenerateLInt(P, (Bits + 7) / 8);
    P->Sign = 1;
    int32_t top = P->Length - 1;
    P->Digits[top] &= mask;
    LIntSetLowBit(P);
    P->Digits[top] |= 1u << ((t + 31) % 32);
    if (TopTwoBits) {
      if (t >= 2) {
        P->Digits[top] |= 1u << (t - 2);
      } else if (t == 0) {
        P->Digits[top] |= 1u << 30;
      } else {
        P->Digits[top - 1] |= 1u << 31;
      }
    }
    Sieve sieve(P, 1, 2047);  // odd primes 3 .. 17863
    for (int32_t candidate = 0; candidate < 10000; candidate++) {
      bool factor = sieve.HasFactor(P);
      if (!Proceed(&Callback, Data)) {
        GeneratorCanceled(RaiseOnCancel);
        return;
      }
      if (!factor) {
        try {
          Verdict v = MillerRabinRounds(P, std::max(5, RoundsForBits(Bits)), &Callback, Data);
          if (v == Verdict::Canceled) {
            GeneratorCanceled(RaiseOnCancel);
            return;
          }
          if (v == Verdict::ProbablePrime) return;
        } catch (const std::exception&) {
          GeneratorFailed(RaiseOnCancel);
        }
      }
      LIntAddWord(P, 2, P);
      sieve.AddTwo();
      if (LIntBitCount(P) > Bits) break;
    }
  }
}

}  // namespace ovik
