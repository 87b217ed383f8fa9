// P-256 field kernels.
#include "crypto/pubkey/ec_p256_field.h"

#include "rtl/intrinsics.h"

#include <cstring>

#include "rtl/bytes.h"
#include "rtl/cpu.h"

namespace ovik {

namespace {

using u128 = unsigned __int128;
// The carry intrinsics take unsigned long long: locals use that type so that
// nothing is read through a pointer of another type.
using limb = unsigned long long;

#define P256_INLINE inline __attribute__((always_inline))

// r = t - p unless that borrows, for t = t0..t3 + top 2^256 below 2p; by mask.
P256_INLINE void CondSubtract(uint64_t* r, limb t0, limb t1, limb t2, limb t3, limb top) {
  limb d[4], spill;
  unsigned char bo = _subborrow_u64(0, t0, kP256Prime[0], &d[0]);
  bo = _subborrow_u64(bo, t1, kP256Prime[1], &d[1]);
  bo = _subborrow_u64(bo, t2, kP256Prime[2], &d[2]);
  bo = _subborrow_u64(bo, t3, kP256Prime[3], &d[3]);
  bo = _subborrow_u64(bo, top, 0, &spill);
  const limb keep = limb(0) - bo;  // all ones: t was already below p
  r[0] = (t0 & keep) | (d[0] & ~keep);
  r[1] = (t1 & keep) | (d[1] & ~keep);
  r[2] = (t2 & keep) | (d[2] & ~keep);
  r[3] = (t3 & keep) | (d[3] & ~keep);
}

// Montgomery product with the reduction interleaved: after each row a b[i]
// is added, one reduction step clears the low limb, so the running value
// stays within six limbs and every carry chain is short.
P256_INLINE void MulBody(uint64_t* r, const uint64_t* a, const uint64_t* b) {
  limb t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const uint64_t bi = b[i];
    u128 s = u128(a[0]) * bi + t0;
    t0 = limb(s);
    s = u128(a[1]) * bi + t1 + limb(s >> 64);
    t1 = limb(s);
    s = u128(a[2]) * bi + t2 + limb(s >> 64);
    t2 = limb(s);
    s = u128(a[3]) * bi + t3 + limb(s >> 64);
    t3 = limb(s);
    unsigned char c = _addcarry_u64(0, t4, limb(s >> 64), &t4);
    t5 = c;
    const limb m = t0;
    const u128 q = u128(m) * kP256Prime[3];
    c = _addcarry_u64(0, t1, m << 32, &t0);
    c = _addcarry_u64(c, t2, m >> 32, &t1);
    c = _addcarry_u64(c, t3, limb(q), &t2);
    c = _addcarry_u64(c, t4, limb(q >> 64), &t3);
    t4 = t5 + c;
  }
  CondSubtract(r, t0, t1, t2, t3, t4);
}

// Square, then four reduction steps on the low half alone (each keeps it
// within four limbs) and the high half added at the end: below 2p.
P256_INLINE void SqrBody(uint64_t* r, const uint64_t* a) {
  limb t[8];
  P256WideSquare(t, a);
  limb l0 = t[0], l1 = t[1], l2 = t[2], l3 = t[3];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const limb m = l0;
    const u128 q = u128(m) * kP256Prime[3];
    unsigned char c = _addcarry_u64(0, l1, m << 32, &l0);
    c = _addcarry_u64(c, l2, m >> 32, &l1);
    c = _addcarry_u64(c, l3, limb(q), &l2);
    l3 = limb(q >> 64) + c;
  }
  limb top;
  unsigned char c = _addcarry_u64(0, l0, t[4], &l0);
  c = _addcarry_u64(c, l1, t[5], &l1);
  c = _addcarry_u64(c, l2, t[6], &l2);
  c = _addcarry_u64(c, l3, t[7], &l3);
  top = c;
  CondSubtract(r, l0, l1, l2, l3, top);
}

}  // namespace

void P256MulPortable(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept { MulBody(r, a, b); }
void P256SqrPortable(uint64_t* r, const uint64_t* a) noexcept { SqrBody(r, a); }
// p - 2: above its top 32 ones it reads (from the top) 31 zeros and a one,
// 96 zeros, 94 ones, a zero and a one. Register k holds a^(2^m - 1) for m =
// 1, 2, 3, 6, 12, 15, 30, 32; the last holds the running power.
const P256ChainStep kP256InvSteps[12] = {
    {1, 0, 1, 0},  {2, 1, 1, 0},    {3, 2, 3, 2},   {4, 3, 6, 3},   {5, 4, 3, 2},   {6, 5, 15, 5},
    {7, 6, 2, 1},  {8, 7, 32, 0},  // 32 ones, 31 zeros, a one
    {8, 8, 128, 7},                 // 96 zeros, 32 ones
    {8, 8, 32, 7}, {8, 8, 30, 6},   {8, 8, 2, 0},  // "01"
};

namespace {
template <class K>
void Invert(uint64_t* r, const uint64_t* a) noexcept {
  uint64_t reg[kP256InvRegs][4];
  std::memcpy(reg[0], a, sizeof reg[0]);
  P256ChainRun<K>{kP256InvSteps, 12, reg}.Run();
  std::memcpy(r, reg[kP256InvResult], sizeof reg[0]);
  SecureZero(reg, sizeof reg);
}
}  // namespace

void P256InvPortable(uint64_t* r, const uint64_t* a) noexcept { Invert<P256FieldPortableK>(r, a); }

void P256MulFast(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept { P256MulFastInline(r, a, b); }
void P256SqrFast(uint64_t* r, const uint64_t* a) noexcept { P256SqrFastInline(r, a); }

void P256InvFast(uint64_t* r, const uint64_t* a) noexcept { Invert<P256FieldFastK>(r, a); }

// ---- inversion by division steps ----
//
// The inverse as the extended binary GCD of p and a run as a fixed number
// of branch-free division steps: 59 at a time on the low limbs of f and g,
// which gives a 2x2 matrix of signed factors (scaled by 2^62) that is then
// applied to the whole of f and g and to the cofactors d and e, the latter
// kept modulo p by adding the multiple of p that clears their low 62 bits.
// Values are five signed limbs of 62 bits. Ten rounds (590 steps) bring
// g to zero for any 256-bit input, so the running time depends on nothing.

namespace {

using s128 = __int128;
constexpr uint64_t kM62 = ~uint64_t(0) >> 2;

struct S62 {
  int64_t v[5];
};

constexpr S62 ToS62(const uint64_t* a) {
  S62 r{};
  for (int i = 0; i < 5; ++i) {
    const int bit = 62 * i, w = bit >> 6, s = bit & 63;
    uint64_t x = a[w] >> s;
    if (s > 2 && w + 1 < 4) x |= a[w + 1] << (64 - s);
    r.v[i] = int64_t(x & kM62);
  }
  return r;
}

constexpr S62 kPrime62 = ToS62(kP256Prime);
// p^-1 mod 2^62: p is -1 modulo 2^64.
constexpr uint64_t kPrimeInv62 = kM62;
static_assert(((kP256Prime[0] * kPrimeInv62) & kM62) == 1, "p^-1 mod 2^62");

struct Matrix {
  int64_t u, v, q, r;
};

// 59 steps on the low bits of f (odd) and g: zeta is -(delta + 1/2); the
// factors start at 8 so that after 59 halvings they stand scaled by 2^62.
int64_t Divsteps59(int64_t zeta, uint64_t f, uint64_t g, Matrix& t) noexcept {
  uint64_t u = 8, v = 0, q = 0, r = 8;
  for (int i = 3; i < 62; ++i) {
    uint64_t m1 = uint64_t(zeta >> 63);  // delta > 0: swap and negate
    const uint64_t m2 = uint64_t(0) - (g & 1);
    const uint64_t x = (f ^ m1) - m1, y = (u ^ m1) - m1, z = (v ^ m1) - m1;
    g += x & m2;
    q += y & m2;
    r += z & m2;
    m1 &= m2;
    zeta = (zeta ^ int64_t(m1)) - 1;
    f += g & m1;
    u += q & m1;
    v += r & m1;
    g >>= 1;
    u <<= 1;
    v <<= 1;
  }
  t = {int64_t(u), int64_t(v), int64_t(q), int64_t(r)};
  return zeta;
}

// (d, e) := t (d, e) / 2^62. Modular: modulo p, for d and e in (-2p, p),
// and the result stays in that range (p added to a negative input's share
// and then the multiple of p that clears the low 62 bits). Otherwise exact,
// for f and g.
template <bool Modular>
void ApplyMatrix(S62& d, S62& e, const Matrix& t) noexcept {
  s128 cd = s128(t.u) * d.v[0] + s128(t.v) * e.v[0];
  s128 ce = s128(t.q) * d.v[0] + s128(t.r) * e.v[0];
  int64_t md = 0, me = 0;
  if constexpr (Modular) {
    const int64_t sd = d.v[4] >> 63, se = e.v[4] >> 63;
    md = (t.u & sd) + (t.v & se);
    me = (t.q & sd) + (t.r & se);
    md -= int64_t((kPrimeInv62 * uint64_t(cd) + uint64_t(md)) & kM62);
    me -= int64_t((kPrimeInv62 * uint64_t(ce) + uint64_t(me)) & kM62);
    cd += s128(kPrime62.v[0]) * md;
    ce += s128(kPrime62.v[0]) * me;
  }
  cd >>= 62;
  ce >>= 62;
  for (int i = 1; i < 5; ++i) {
    cd += s128(t.u) * d.v[i] + s128(t.v) * e.v[i];
    ce += s128(t.q) * d.v[i] + s128(t.r) * e.v[i];
    if constexpr (Modular) {
      cd += s128(kPrime62.v[i]) * md;
      ce += s128(kPrime62.v[i]) * me;
    }
    d.v[i - 1] = int64_t(uint64_t(cd) & kM62);
    e.v[i - 1] = int64_t(uint64_t(ce) & kM62);
    cd >>= 62;
    ce >>= 62;
  }
  d.v[4] = int64_t(cd);
  e.v[4] = int64_t(ce);
}

// d in (-2p, p) into [0, p), negated first when f (+-1) is negative.
void Normalize(S62& d, int64_t fSign) noexcept {
  int64_t* r = d.v;
  int64_t add = r[4] >> 63;
  for (int i = 0; i < 5; ++i) r[i] += kPrime62.v[i] & add;
  const int64_t neg = fSign >> 63;
  for (int i = 0; i < 5; ++i) r[i] = (r[i] ^ neg) - neg;
  for (int i = 0; i < 4; ++i) {
    r[i + 1] += r[i] >> 62;
    r[i] &= int64_t(kM62);
  }
  add = r[4] >> 63;
  for (int i = 0; i < 5; ++i) r[i] += kPrime62.v[i] & add;
  for (int i = 0; i < 4; ++i) {
    r[i + 1] += r[i] >> 62;
    r[i] &= int64_t(kM62);
  }
}

}  // namespace

void P256InvPlain(uint64_t* r, const uint64_t* a) noexcept {
  S62 d{}, e{{1, 0, 0, 0, 0}}, f = kPrime62, g = ToS62(a);
  Matrix t;
  int64_t zeta = -1;
  for (int i = 0; i < 10; ++i) {
    zeta = Divsteps59(zeta, uint64_t(f.v[0]), uint64_t(g.v[0]), t);
    ApplyMatrix<true>(d, e, t);
    ApplyMatrix<false>(f, g, t);
  }
  Normalize(d, f.v[4]);
  const uint64_t* x = reinterpret_cast<const uint64_t*>(d.v);
  r[0] = x[0] | (x[1] << 62);
  r[1] = (x[1] >> 2) | (x[2] << 60);
  r[2] = (x[2] >> 4) | (x[3] << 58);
  r[3] = (x[3] >> 6) | (x[4] << 56);
  SecureZero(&d, sizeof d);
  SecureZero(&e, sizeof e);
  SecureZero(&f, sizeof f);
  SecureZero(&g, sizeof g);
  SecureZero(&t, sizeof t);
}

bool P256FastKernels() noexcept { return CpuHas(cfBMI2) && CpuHas(cfADX); }

}  // namespace ovik
