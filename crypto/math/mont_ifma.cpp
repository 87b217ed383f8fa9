#include "crypto/math/mont_ifma.h"

#include <cstring>

#include "rtl/cpu.h"

namespace ovik::mpn {

namespace ifma {

void To52(uint64_t* w, size_t words, const limb* a, size_t n) {
  for (size_t j = 0; j < words; j++) {
    const size_t bit = 52 * j, i = bit / 64, s = bit % 64;
    uint64_t v = i < n ? a[i] >> s : 0;
    if (s > 12 && i + 1 < n) v |= a[i + 1] << (64 - s);
    w[j] = v & kMask52;
  }
}

void From52(limb* a, size_t n, const uint64_t* w, size_t words) {
  std::memset(a, 0, n * sizeof(limb));
  for (size_t j = 0; j < words; j++) {
    const size_t bit = 52 * j, i = bit / 64, s = bit % 64;
    if (i < n) a[i] |= w[j] << s;
    if (s > 12 && i + 1 < n) a[i + 1] |= w[j] >> (64 - s);
  }
}

}  // namespace ifma

namespace {

using ifma::From52;
using ifma::To52;

using ifma::kMask52;
using ifma::kMaxWords;

constexpr size_t kMaxLimbs64 = (52 * kMaxWords + 63) / 64;

// What one modulus needs in radix 2^52: its words, k0 = -m^-1 mod 2^52,
// R^2 mod m and R mod m for R = 2^(208 K).
struct Modulus52 {
  size_t K, words;
  uint64_t m[kMaxWords], rr[kMaxWords], one[kMaxWords];
  uint64_t k0;

  explicit Modulus52(const Montgomery& mont) {
    const size_t n = mont.Size();
    K = ifma::VectorsFor(64 * n);  // the width: the modulus may be a secret prime
    words = 4 * K;
    To52(m, words, mont.Modulus(), n);
    k0 = NegInverse64(mont.Modulus()[0]) & kMask52;
    // R^2 = 2^(416 K) mod m by the 64-bit context, whose Montgomery form
    // multiplies by 2^(64 n): no division on a possibly secret modulus.
    limb pow[2 * kMaxLimbs64 + 1] = {}, r[kMaxLimbs64];
    WipeOnExit wipeR(r, n);
    const size_t bit = 2 * 52 * words - 64 * n;
    pow[bit / 64] = limb(1) << (bit % 64);
    mont.ToMont(r, pow, bit / 64 + 1);
    To52(rr, words, r, n);
    uint64_t unit[kMaxWords] = {1};
    ifma::AlmostMontMul(one, rr, unit, m, k0, K);
  }
  Modulus52(const Modulus52&) = delete;
  Modulus52& operator=(const Modulus52&) = delete;
  ~Modulus52() {
    // The modulus may be a secret prime.
    SecureZero(m, sizeof m);
    SecureZero(rr, sizeof rr);
    SecureZero(one, sizeof one);
  }

  // x (n limbs, below m) into the Montgomery form of radix 2^52.
  void Enter(uint64_t* w, const limb* x, size_t n) const {
    To52(w, words, x, n);
    ifma::AlmostMontMul(w, w, rr, m, k0, K);
  }

  // Back to n limbs, fully reduced. The product by 1 is at most m, equal
  // only for a multiple of m, which one masked subtraction takes to 0.
  void Leave(limb* out, const uint64_t* w, const Montgomery& mont) const {
    const size_t n = mont.Size();
    uint64_t unit[kMaxWords] = {1}, v[kMaxWords];
    WipeOnExit wipeV(v, words);
    ifma::AlmostMontMul(v, w, unit, m, k0, K);
    limb r[kMaxLimbs64], d[kMaxLimbs64];
    WipeOnExit wipeR(r, n), wipeD(d, n);
    From52(r, n, v, words);
    limb borrow = SubN(d, r, mont.Modulus(), n);
    CondCopy(0 - (borrow ^ 1), r, d, n);
    std::memcpy(out, r, n * sizeof(limb));
  }
};

}  // namespace

// Here rather than in the kernel's source: it is asked before the CPU is.
size_t ifma::VectorsFor(size_t bits) {
  // 4m < 2^(208 K) keeps almost-reduced values below 2m.
  if (bits < 2) return 0;
  if (bits <= 208 * 5 - 2) return 5;
  if (bits <= 208 * 8 - 2) return 8;
  if (bits <= 208 * 10 - 2) return 10;
  return 0;
}

bool IfmaModExpFits(size_t bits) {
  return bits >= kIfmaMinBits && bits <= kIfmaMaxBits && CpuHas(cfAVX512IFMA) && CpuHas(cfAVX512VL) &&
         CpuHas(cfAVX512F);
}

bool IfmaSameSize(size_t bitsP, size_t bitsQ) { return ifma::VectorsFor(bitsP) == ifma::VectorsFor(bitsQ); }

bool IfmaModExp(const Montgomery& mont, limb* out, const limb* x, const uint32_t* e32, int32_t eLen, int32_t ebits,
                IfmaProceed proceed, void* ctx) {
  const Modulus52 md(mont);
  uint64_t xm[kMaxWords], acc[kMaxWords], sel[kMaxWords];
  SecureLimbs table(ifma::TableWords(md.K));
  WipeOnExit wipeX(xm, md.words), wipeAcc(acc, md.words), wipeSel(sel, md.words);
  md.Enter(xm, x, mont.Size());
  if (!ifma::ModExp(acc, xm, md.one, e32, eLen, ebits, md.m, md.k0, md.K, table.data(), sel, proceed, ctx))
    return false;
  md.Leave(out, acc, mont);
  return true;
}

void IfmaModExpPair(const Montgomery& montP, limb* outP, const limb* xp, const uint32_t* ep, int32_t epLen,
                    const Montgomery& montQ, limb* outQ, const limb* xq, const uint32_t* eq, int32_t eqLen) {
  const Modulus52 mp(montP), mq(montQ);
  uint64_t xpm[kMaxWords], xqm[kMaxWords], accP[kMaxWords], accQ[kMaxWords], sel[2 * kMaxWords];
  SecureLimbs table(2 * ifma::TableWords(mp.K));
  WipeOnExit wipeXp(xpm, mp.words), wipeXq(xqm, mq.words), wipeP(accP, mp.words), wipeQ(accQ, mq.words),
      wipeSel(sel, 2 * mp.words);
  mp.Enter(xpm, xp, montP.Size());
  mq.Enter(xqm, xq, montQ.Size());
  ifma::ModExpPair(accP, xpm, mp.one, ep, epLen, mp.m, mp.k0, accQ, xqm, mq.one, eq, eqLen, mq.m, mq.k0, mp.K,
                   table.data(), sel);
  mp.Leave(outP, accP, montP);
  mq.Leave(outQ, accQ, montQ);
}

}  // namespace ovik::mpn
