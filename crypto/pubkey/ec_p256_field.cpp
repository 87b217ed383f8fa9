// P-256 field kernels.
#include "crypto/pubkey/ec_p256_field.h"

#include "rtl/intrinsics.h"

#include <cstring>

#include "crypto/pubkey/divsteps_inverse.h"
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

void P256InvPlain(uint64_t* r, const uint64_t* a) noexcept { DivstepsInverse(r, a, kP256Prime); }

bool P256FastKernels() noexcept { return CpuHas(cfBMI2) && CpuHas(cfADX); }

}  // namespace ovik
