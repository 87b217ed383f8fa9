#include "crypto/math/pow_public.h"

#include <cstring>
#include <vector>

namespace ovik::mpn {

namespace {

using ifma::kMask52;
using ifma::kMaxWords;

constexpr size_t kLimbs52 = (52 * kMaxWords + 63) / 64;

using ifma::From52;
using ifma::To52;

// A public modulus in radix 2^52: its words, k0 = -m^-1 mod 2^52 and
// R^2 mod m for R = 2^(208 K), the square by one division.
struct PublicModulus52 {
  std::vector<limb> key;  // the modulus it was made for
  size_t K = 0, words = 0;
  uint64_t m[kMaxWords] = {}, rr[kMaxWords] = {};
  uint64_t k0 = 0;

  void Make(const limb* mod, size_t n) {
    key.assign(mod, mod + n);
    K = ifma::VectorsFor(BitLength(mod, n));
    words = 4 * K;
    To52(m, words, mod, n);
    k0 = NegInverse64(mod[0]) & kMask52;
    const size_t bit = 2 * 52 * words, pn = bit / 64 + 1;
    limb pow[2 * kLimbs52 + 1] = {}, r[kLimbs52];
    pow[bit / 64] = limb(1) << (bit % 64);
    DivRem(nullptr, r, pow, pn, mod, n);
    To52(rr, words, r, n);
  }
};

// Checking many signatures under one key repeats the setup, so each thread
// keeps that of the last modulus it saw.
const PublicModulus52& Prepared(const limb* m, size_t n) {
  thread_local PublicModulus52 last;
  if (last.key.size() != n || !std::equal(m, m + n, last.key.begin())) last.Make(m, n);
  return last;
}

inline bool Bit(const uint32_t* e32, int32_t i) { return (e32[i / 32] >> (i % 32)) & 1; }

}  // namespace

bool PublicModExpIfmaFits(size_t bits) { return IfmaModExpFits(bits); }

bool PublicModExpIfma(limb* out, const limb* x, size_t xn, const limb* m, size_t n, const uint32_t* e32,
                      int32_t ebits, IfmaProceed proceed, void* ctx) {
  const PublicModulus52& md = Prepared(m, n);
  const size_t K = md.K, words = md.words;
  // The base may be a secret blinding value: the temporaries are wiped and
  // the last subtraction is masked.
  uint64_t xw[kMaxWords], xm[kMaxWords], acc[kMaxWords];
  WipeOnExit wipeXw(xw, words), wipeXm(xm, words), wipeAcc(acc, words);
  To52(xw, words, x, xn);
  ifma::AlmostMontMul(xm, xw, md.rr, md.m, md.k0, K);
  std::memcpy(acc, xm, words * sizeof(uint64_t));
  for (int32_t i = ebits - 2; i >= 0; i--) {
    if (proceed && !proceed(ctx)) return false;
    ifma::AlmostMontMul(acc, acc, acc, md.m, md.k0, K);
    if (i > 0 && Bit(e32, i)) ifma::AlmostMontMul(acc, acc, xm, md.m, md.k0, K);
  }
  // The last product takes the base as it is when the exponent is odd, one
  // otherwise: either leaves the Montgomery form. The result is below 2m
  // (below m + 1 for one), so it fits n + 1 limbs and one subtraction
  // reduces it: kept when r has a top limb or no borrow.
  uint64_t unit[kMaxWords] = {1};
  ifma::AlmostMontMul(acc, acc, ebits >= 2 && Bit(e32, 0) ? xw : unit, md.m, md.k0, K);
  limb r[kLimbs52 + 1], d[kLimbs52];
  WipeOnExit wipeR(r, n + 1), wipeD(d, n);
  From52(r, n + 1, acc, words);
  const limb borrow = SubN(d, r, m, n);
  CondCopy(0 - ((borrow ^ 1) | limb(r[n] != 0)), r, d, n);
  std::memcpy(out, r, n * sizeof(limb));
  return true;
}

}  // namespace ovik::mpn
